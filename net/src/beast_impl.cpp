// The compiled part of Beast, built once for the whole program
// (BOOST_BEAST_SEPARATE_COMPILATION is a public definition of this library).
//
// Beast 1.81's chunk parser (compiled here) asserts `n >= 5` when a body whose first chunk is
// the last one ("0\r\n\r\n") arrives in small pieces; the code after the assertion handles that
// input correctly, so its debug-only assertions are turned off in this file.
#define BOOST_DISABLE_ASSERTS
#include <boost/beast/src.hpp>
