/*
 * Builds the start-up banner as a list of pieces and hands them either to the banner logger, one
 * call per piece, or to a single string. Both outputs take the same list from one helper, so they
 * cannot drift apart. The URLs are composed in layers from the loopback address and the port,
 * which means they work on this machine only.
 */
#include "app/banner.h"

#include <vector>

#include "util/log.h"

namespace tarv::app {

const std::string_view kLogo =
    " _____    ___    ______ __     __\r\n"
    "|_   _|  / _ \\  |  __  \\\\ \\   / /\r\n"
    "  | |   / /_\\ \\ | |__| | \\ \\ / / \r\n"
    "  | |  |  ___  ||  _  /   \\ V / \r\n"
    "  | |  | |   | || | \\ \\    \\_/  \r\n"
    "  |_|  |_|   |_||_|  \\_\\        \r\n"
    "<___________         ___________>\r\n"
    "               TARV";

namespace {

constexpr const char* kLoopback = "127.0.0.1";

std::vector<std::string> bannerPieces(int port, std::string_view accessNote) {
  // Parentheses matter: braces would make a string of two characters.
  const std::string rule(60, '-');
  std::vector<std::string> pieces{
      "",
      std::string(kLogo),
      "",
      std::string(kDisplayName) + "  v" + std::string(kVersion) + "\n",
      rule,
      "Controller : " + getControllerURL(port),
      "Overlay    : " + getOverlayURL(port),
      "Images     : " + getImagesURL(port),
      "State API  : " + getStateAPIURL(port),
      "Access Info: " + getAccessInfoURL(port),
      "WebSocket  : " + getWebSocketURL(port),
  };
  if (!accessNote.empty()) pieces.push_back("LAN access : " + std::string(accessNote));
  // The members of an initializer list are const, so each is copied into `piece`, and that copy is
  // moved.
  for (std::string piece :
       {rule, std::string(), "Press Ctrl+C to stop " + std::string(kDisplayName) + ".",
        std::string()}) {
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

std::string getServerAddress(int port) {
  return std::string(kLoopback) + ":" + std::to_string(port);
}
std::string getBaseURL(int port) { return "http://" + getServerAddress(port); }
std::string getControllerURL(int port) { return getBaseURL(port) + "/controller/"; }
std::string getOverlayURL(int port) { return getBaseURL(port) + "/overlay/"; }
std::string getImagesURL(int port) { return getBaseURL(port) + "/imgs/"; }
std::string getStateAPIURL(int port) { return getBaseURL(port) + "/api/state"; }
std::string getAccessInfoURL(int port) { return getBaseURL(port) + "/api/access-info"; }
std::string getWebSocketURL(int port) { return "ws://" + getServerAddress(port) + "/ws"; }

std::string BannerText(int port, std::string_view accessNote) {
  std::string text;
  for (const auto& piece : bannerPieces(port, accessNote)) {
    text += piece;
    // The name and version piece brings its own line end and gets no second one. The empty test
    // must come first, since back() on an empty string is undefined.
    if (piece.empty() || piece.back() != '\n') text += '\n';
  }
  return text;
}

void printStartupBanner(int port, std::string_view accessNote) {
  for (const auto& piece : bannerPieces(port, accessNote)) log::Banner(piece);
}

}  // namespace tarv::app
