// The console banner: the logo, name and version, the local URLs and how to
// stop the server. Written once at start through the banner logger.
#pragma once

#include <string>
#include <string_view>

namespace tarv::app {

inline constexpr std::string_view kDisplayName = "TARV-Server";
inline constexpr std::string_view kVersion = "5.0.0";

// The logo: eight lines joined by CR LF, no line end after the last.
extern const std::string_view kLogo;

std::string getServerAddress(int port);  // "127.0.0.1:<port>"
std::string getBaseURL(int port);
std::string getControllerURL(int port);
std::string getOverlayURL(int port);
std::string getImagesURL(int port);
std::string getStateAPIURL(int port);
std::string getAccessInfoURL(int port);
std::string getWebSocketURL(int port);

// The banner's text, piece by piece as the banner logger writes it. A
// non-empty `accessNote` (who may reach the server from the network) stands
// below the URLs.
std::string BannerText(int port, std::string_view accessNote = {});

// Writes the banner to standard output.
void printStartupBanner(int port, std::string_view accessNote = {});

}  // namespace tarv::app
