#pragma once
// FUZZ_CHECK(condition): a property of a target; when it does not hold, the condition and its
// place go to stderr and the process aborts, which libFuzzer reports as a crash with the input.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)
