# One INTERFACE target that every first-party target links: warnings, and the sanitizers when asked.
add_library(brolt_standard INTERFACE)
target_compile_options(brolt_standard INTERFACE -Wall -Wextra -Wpedantic)
if(BROLT_SANITIZE)
  target_compile_options(brolt_standard INTERFACE -fsanitize=${BROLT_SANITIZE} -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=all)
  target_link_options(brolt_standard INTERFACE -fsanitize=${BROLT_SANITIZE})
endif()
# clang 14 cannot emit UBSan's "function" check in coroutines (the assembler stops with "Cannot
# represent a difference across sections"), so a clang build leaves that one check out.
if(BROLT_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(brolt_standard INTERFACE -fno-sanitize=function)
endif()
