// The compiled part of Beast, built once for the whole program
// (BOOST_BEAST_SEPARATE_COMPILATION is a public definition of this library).
#include <boost/beast/src.hpp>
