// The update-information URL of this build, from the build setting
// TARV_UPDATE_URL (see CMakeLists.txt).
#include "app/app.h"

#ifndef TARV_UPDATE_URL
#error "TARV_UPDATE_URL must be defined by the build"
#endif

namespace tarv::app {

std::string_view UpdateInfoURL() { return TARV_UPDATE_URL; }

}  // namespace tarv::app
