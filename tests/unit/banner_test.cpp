/*
 * Pins the start-up banner byte by byte: first the shape of the logo, then the whole text for one
 * port and the URL helpers for others.
 */
#include "app/banner.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarv::app {
namespace {

// Returns one part more than there are separators, so empty text gives one empty part. The
// separator must not be empty, or the search would stay at `start` forever.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos;
       start = at + separator.size()) {
    parts.emplace_back(text.substr(start, at - start));
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

TEST(Banner, LogoShape) {
  EXPECT_EQ(kLogo.size(), 261u);
  const auto lines = split(kLogo, "\r\n");
  // Fatal, because the checks below index up to lines[7].
  ASSERT_EQ(lines.size(), 8u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(lines[i].size() == 32 || lines[i].size() == 33);
  }
  EXPECT_EQ(lines[6].size(), 33u);
  EXPECT_EQ(lines[6].front(), '<');
  EXPECT_EQ(lines[6].back(), '>');
  EXPECT_EQ(lines[7], std::string(15, ' ') + "TARV");
  // The name stands in the rule's gap.
  EXPECT_EQ(lines[6].substr(15, 4), "    ");
  // Where char is signed, a byte from 0x80 up is negative and would pass without the cast.
  for (char c : kLogo) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST(Banner, TextForAPort) {
  const std::string text = BannerText(14597);
  // The logo keeps its \r\n inside, while the text around it uses \n alone. The version is spelled
  // out, so this text has to change along with it.
  const std::string expected = "\n" + std::string(kLogo) +
                               "\n"
                               "\n"
                               "TARV-Server  v5.0.0\n" +
                               std::string(60, '-') +
                               "\n"
                               "Controller : http://127.0.0.1:14597/controller/\n"
                               "Overlay    : http://127.0.0.1:14597/overlay/\n"
                               "Images     : http://127.0.0.1:14597/imgs/\n"
                               "State API  : http://127.0.0.1:14597/api/state\n"
                               "Access Info: http://127.0.0.1:14597/api/access-info\n"
                               "WebSocket  : ws://127.0.0.1:14597/ws\n" +
                               std::string(60, '-') +
                               "\n"
                               "\n"
                               "Press Ctrl+C to stop TARV-Server.\n"
                               "\n";
  EXPECT_EQ(text, expected);
  // Other ports than above, to show that the number is not fixed in the helpers.
  EXPECT_EQ(getControllerURL(8080), "http://127.0.0.1:8080/controller/");
  EXPECT_EQ(getWebSocketURL(1), "ws://127.0.0.1:1/ws");
}

}  // namespace
}  // namespace tarv::app
