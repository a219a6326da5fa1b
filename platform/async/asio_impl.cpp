// The one translation unit that holds Asio's compiled sources.
#include <boost/asio/impl/src.hpp>
