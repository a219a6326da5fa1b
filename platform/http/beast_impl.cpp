// The one translation unit that holds Beast's and Asio SSL's compiled sources.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
