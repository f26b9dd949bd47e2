// The compiled part of Asio and Asio SSL, built once for the whole program
// (BOOST_ASIO_SEPARATE_COMPILATION is a public definition of this library).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
