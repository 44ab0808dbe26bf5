// Boost.URL compiled for builds that have no Boost.URL library to link (the
// Windows cross build).
#include <boost/url/src.hpp>
