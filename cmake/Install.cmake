# Install rules and the Debian package. `make install` runs `cmake --install` with PREFIX (default
# /usr/local) and DESTDIR; `make package` runs CPack's DEB generator on the same rules, with the
# prefix /usr. What is installed, below the prefix:
#   bin/brolt                                     the program
#   share/man/man1/brolt.1                        the manual page, built from docs/brolt.1.scd
#                                                 (not hyphenated: cmake/ManPage.cmake)
#   share/bash-completion/completions/brolt       the scripts `brolt completions SHELL` prints,
#   share/zsh/site-functions/_brolt               written at build time by the brolt just built
#   share/fish/vendor_completions.d/brolt.fish
#   share/doc/brolt/README.md, share/doc/brolt/copyright  (COPYRIGHT, then the licence, LICENSE)
# The package's own layout (compressed manual page, the zsh script in Debian's folder, its
# changelog) is made in CPack's staging folder by DebianLayout.cmake.

include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/PackageOf.cmake)

set(brolt_generated ${CMAKE_BINARY_DIR}/share)

# The completion scripts, from the brolt just built.
set(brolt_completions)
foreach(shell bash zsh fish)
  set(out ${brolt_generated}/completions/brolt.${shell})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${brolt_generated}/completions
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/Capture.cmake --
            $<TARGET_FILE:brolt> completions ${shell}
    DEPENDS brolt
    COMMENT "Writing the ${shell} completion script")
  list(APPEND brolt_completions ${out})
endforeach()

# The manual page, from its scdoc source.
find_program(BROLT_SCDOC scdoc)
set(brolt_man ${brolt_generated}/man/brolt.1)
if(BROLT_SCDOC)
  add_custom_command(
    OUTPUT ${brolt_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${brolt_generated}/man
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${brolt_man} -DINPUT=${PROJECT_SOURCE_DIR}/docs/brolt.1.scd
            -P ${PROJECT_SOURCE_DIR}/cmake/Capture.cmake -- ${BROLT_SCDOC}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${brolt_man} -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/brolt.1.scd ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Writing the manual page brolt(1)")
else()
  message(WARNING "scdoc was not found (scripts/install-deps installs it): the manual page is "
                  "not built, and the install and the package leave it out")
  set(brolt_man)
endif()
# The copyright file: the notice and the list of libraries, then the licence's text.
set(brolt_copyright ${brolt_generated}/copyright)
add_custom_command(
  OUTPUT ${brolt_copyright}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${brolt_copyright} -P ${PROJECT_SOURCE_DIR}/cmake/Capture.cmake
          -- ${CMAKE_COMMAND} -E cat ${PROJECT_SOURCE_DIR}/COPYRIGHT ${PROJECT_SOURCE_DIR}/LICENSE
  DEPENDS ${PROJECT_SOURCE_DIR}/COPYRIGHT ${PROJECT_SOURCE_DIR}/LICENSE
  COMMENT "Writing the copyright file")
add_custom_target(brolt_docs ALL DEPENDS ${brolt_completions} ${brolt_man} ${brolt_copyright})

install(TARGETS brolt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(brolt_man)
  install(FILES ${brolt_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${brolt_generated}/completions/brolt.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME brolt)
install(FILES ${brolt_generated}/completions/brolt.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
install(FILES ${brolt_generated}/completions/brolt.zsh
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions RENAME _brolt)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/brolt)
install(FILES ${brolt_copyright} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/brolt)

# The Debian package: build/brolt_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brolt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
# The project has no mailing address yet: set BROLT_PACKAGE_MAINTAINER when building a package to
# hand out.
set(BROLT_PACKAGE_MAINTAINER "brolt developers <maintainers@brolt.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")
# A build folder configured before the project named itself this way keeps the earlier default.
if(BROLT_PACKAGE_MAINTAINER STREQUAL "The brolt developers <maintainers@brolt.invalid>")
  set_property(CACHE BROLT_PACKAGE_MAINTAINER PROPERTY VALUE
               "brolt developers <maintainers@brolt.invalid>")
endif()
set(CPACK_PACKAGE_CONTACT "${BROLT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BROLT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cast prompt files (grimoires) to language models")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "brolt keeps a library of prompts, each a Markdown file with a system prompt\n"
       "and a user prompt, and sends them with the words you type or pipe in to a\n"
       "language model: an Ollama server, the GigaChat service, any server that\n"
       "speaks the chat-completions protocol (OpenAI, Ollama's /v1, the llama.cpp\n"
       "server, vLLM, ...) or the Anthropic Messages API. It prints the answer\n"
       "whole or as it streams in.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# md4c is opened at run time (render/src/parser.cpp), out of shlibdeps' sight, yet a rendered
# answer needs it: the package that ships it is required by name.
brolt_package_of(${MD4C_LIBRARY} brolt_md4c_package)
if(brolt_md4c_package)
  list(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ${brolt_md4c_package})
endif()
# OpenSSL, where the program loads it when an https request first needs it (net/src/tls_lazy.cpp),
# is out of shlibdeps' sight too: the shared libssl of the version built against.
if(BROLT_LAZY_TLS)
  string(REGEX MATCH "^[0-9]+" brolt_openssl_major "${OPENSSL_VERSION}")
  get_filename_component(brolt_openssl_dir "${OPENSSL_SSL_LIBRARY}" DIRECTORY)
  brolt_package_of("${brolt_openssl_dir}/libssl.so.${brolt_openssl_major}" brolt_libssl_package)
  if(brolt_libssl_package)
    list(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ${brolt_libssl_package})
  endif()
endif()
# ICU's converters are opened at run time (gigachat/src/converters.cpp), out of shlibdeps' sight,
# and only for an answer in a character set other than UTF-8: brolt runs without them. HTTPS needs
# the system's certificate authorities unless the settings name a CA file.
string(REGEX MATCH "^[0-9]+" brolt_icu_major "${ICU_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libicu${brolt_icu_major}, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianLayout.cmake)
# The packages required by name, collected above as a list (shlibdeps adds what brolt links).
list(JOIN CPACK_DEBIAN_PACKAGE_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
