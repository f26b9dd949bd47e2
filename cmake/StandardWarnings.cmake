# One INTERFACE target that every first-party target links: warnings, and the sanitizers when asked.
add_library(brolt_standard INTERFACE)
target_compile_options(brolt_standard INTERFACE -Wall -Wextra -Wpedantic)
# g++ 12 reports Asio's coroutine frames (their own operator new/delete pair) as mismatched, and
# its string code as overlapping memcpy: both are false positives inside library headers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(brolt_standard INTERFACE -Wno-mismatched-new-delete -Wno-restrict)
endif()
if(BROLT_SANITIZE)
  target_compile_options(brolt_standard INTERFACE -fsanitize=${BROLT_SANITIZE} -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=all)
  target_link_options(brolt_standard INTERFACE -fsanitize=${BROLT_SANITIZE})
  # An AddressSanitizer build is for the tests, which start the program thousands of times. Built
  # position-dependent, a start no longer relocates the tables the instrumentation adds (UBSan's
  # type descriptors, ASan's globals): 7,200 pages touched by `brolt -V` instead of 17,800. The
  # optimised build, the one installed, stays position-independent.
  if(BROLT_SANITIZE MATCHES "address")
    target_compile_options(brolt_standard INTERFACE -fno-pie)
    target_link_options(brolt_standard INTERFACE -no-pie)
  endif()
  # g++ warns that ThreadSanitizer does not model atomic_thread_fence, which <atomic> uses for
  # Asio; the warning is about the standard headers, not our code.
  if(BROLT_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(brolt_standard INTERFACE -Wno-tsan)
  endif()
  # With the sanitizers' instrumentation g++ 12 loses track of what <regex> and <functional>
  # initialise and reports "may be used uninitialized" inside them; the plain build keeps it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(brolt_standard INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()
# clang 14 cannot emit UBSan's "function" check in coroutines (the assembler stops with "Cannot
# represent a difference across sections"), so a clang build leaves that one check out.
if(BROLT_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(brolt_standard INTERFACE -fno-sanitize=function)
endif()
