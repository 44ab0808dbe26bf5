// Asio and Beast compiled once for the whole program (their separate
// compilation), so that the translation units that use them stay quick.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
