# brolt_package_of(<library file> <out var>): the Debian package that ships a shared library, for
# the libraries brolt opens at run time, which dpkg-shlibdeps cannot see. The file is followed
# through its symbolic links first: the unversioned link belongs to the -dev package, the file
# itself to the run-time one. Sets <out var> to the package's name (without its architecture), or
# to nothing, with a message, where dpkg is absent or does not know the file.
function(brolt_package_of library out)
  set(${out} "" PARENT_SCOPE)
  find_program(BROLT_DPKG dpkg)
  mark_as_advanced(BROLT_DPKG)
  if(NOT BROLT_DPKG)
    message(STATUS "dpkg was not found: the package cannot name the one that ships ${library}")
    return()
  endif()
  file(REAL_PATH "${library}" resolved)
  # A merged /usr: dpkg may know the file by the path it was installed at, below /lib.
  set(candidates "${resolved}")
  if(resolved MATCHES "^/usr(/lib.*)$")
    list(APPEND candidates "${CMAKE_MATCH_1}")
  endif()
  foreach(path IN LISTS candidates)
    execute_process(COMMAND ${BROLT_DPKG} -S "${path}" OUTPUT_VARIABLE owners ERROR_QUIET
                    RESULT_VARIABLE failed)
    # "libmd4c0:amd64: /usr/lib/x86_64-linux-gnu/libmd4c.so.0.4.8"
    if(NOT failed AND owners MATCHES "^([a-z0-9][a-z0-9+.-]+)(:[a-z0-9-]+)?: ")
      set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(STATUS "dpkg does not know ${resolved}: the package cannot name the one that ships it")
endfunction()
