# Run by CPack after it has installed brolt into its staging folder and before it builds the .deb
# (CPACK_PRE_BUILD_SCRIPTS): what a Debian package holds beyond the plain install. The manual
# page is compressed, the zsh script moves to the folder Debian's zsh reads
# (share/zsh/vendor-completions), and the package gets its changelog.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man1/brolt.1")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page}: ${status}")
  endif()
endforeach()

file(GLOB_RECURSE zsh_scripts "${CPACK_TEMPORARY_DIRECTORY}/*/share/zsh/site-functions/_brolt")
foreach(script IN LISTS zsh_scripts)
  get_filename_component(site "${script}" DIRECTORY)
  get_filename_component(zsh "${site}" DIRECTORY)
  file(MAKE_DIRECTORY "${zsh}/vendor-completions")
  file(RENAME "${script}" "${zsh}/vendor-completions/_brolt")
  file(GLOB left "${site}/*")
  if(NOT left)
    file(REMOVE_RECURSE "${site}")
  endif()
endforeach()

file(GLOB_RECURSE copyrights "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/brolt/copyright")
foreach(copyright IN LISTS copyrights)
  get_filename_component(doc "${copyright}" DIRECTORY)
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE "${doc}/changelog"
       "brolt (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
       " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
  execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${doc}/changelog: ${status}")
  endif()
endforeach()
