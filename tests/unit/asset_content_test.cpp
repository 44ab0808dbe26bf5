/*
 * Builds small image, video and text files as strings, byte by byte, and checks what the asset
 * content code makes of them. The helpers write numbers in the byte order of each format, along
 * with the lengths a parser needs to step from one part to the next. The tests then compare the
 * type found in the bytes, the type an extension stands for, the verdict on text fed in pieces,
 * and the pixel size read from a header. sizeOf joins the two sides by serving a string through
 * the read callback that ImageSize takes. The tests share no state and touch no disk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/content.h"

namespace tarv::assets {
namespace {

using namespace std::string_literals;

// `bytes` may be at most 4, as shifting a 32-bit value by 32 or more is undefined. Higher bytes
// that don't fit are dropped. bigEndian(1920, 2) gives 07 80, since 1920 is 0x780.
std::string bigEndian(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Has the same limits as bigEndian but puts the low byte first: littleEndian(1920, 2) gives 80 07.
std::string littleEndian(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Only the signature and the IHDR chunk, with the width at bytes 16 to 19 and the height at 20 to
// 23. "crc!" merely fills the place of the checksum, so these files suit only readers that don't
// verify it. The `s` suffix keeps the zero bytes, at which a plain C string would end.
std::string png(std::uint32_t w, std::uint32_t h) {
  return "\x89PNG\r\n\x1A\n"s + bigEndian(13, 4) + "IHDR" + bigEndian(w, 4) + bigEndian(h, 4) +
         "\x08\x06\0\0\0"s + "crc!";
}

// A JPEG with an APP0 and a large APP1 before its frame header.
std::string jpeg(std::uint32_t w, std::uint32_t h) {
  std::string out = "\xFF\xD8"s;
  // A segment's length counts its own two bytes but not the marker: 2 + 5 for "JFIF" and its NUL +
  // 9 = 16.
  out += "\xFF\xE0"s + bigEndian(16, 2) + "JFIF\0"s + std::string(9, '\0');
  out += "\xFF\xE1"s + bigEndian(40002, 2) + std::string(40000, 'x');
  // The extra FF is a fill byte, which may precede any marker, and C2 starts a progressive frame.
  // The length is 2 + 1 + 4 + 10 = 17, and the height comes before the width.
  out += "\xFF\xFF\xC2"s + bigEndian(17, 2) + "\x08"s + bigEndian(h, 2) + bigEndian(w, 2) +
         std::string(10, '\0');
  return out + "\xFF\xD9"s;
}

std::string gif(std::uint32_t w, std::uint32_t h) {
  return "GIF89a"s + littleEndian(w, 2) + littleEndian(h, 2) + "\0\0\0"s;
}

std::string webp(std::string_view chunk, std::string body) {
  // The RIFF size covers what follows it: "WEBP", the chunk's name and the chunk's size, 4 bytes
  // each, hence 12 more than the body.
  return "RIFF"s + littleEndian(static_cast<std::uint32_t>(body.size() + 12), 4) + "WEBP" +
         std::string(chunk) + littleEndian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

std::string bmp(std::uint32_t w, std::int32_t h) {
  // The pixel offset 54 is the 14-byte file header plus the 40-byte info header, whose last 28
  // bytes are left zero. A negative height, which means rows stored top-down, goes in as its two's
  // complement.
  return "BM"s + littleEndian(0, 4) + littleEndian(0, 4) + littleEndian(54, 4) +
         littleEndian(40, 4) + littleEndian(w, 4) + littleEndian(static_cast<std::uint32_t>(h), 4) +
         std::string(28, '\0');
}

// An EBML element: its ID's bytes, a size of `sizeBytes` bytes (0: the
// shortest) and its content.
std::string ebml(std::string_view id, const std::string& content, int sizeBytes = 0) {
  const std::uint64_t size = content.size();
  // One byte holds sizes up to 0x7E, because 0x7F with the marker bit set would be FF, which EBML
  // reserves for an unknown size. Anything longer takes eight bytes, not the fewest possible.
  if (sizeBytes == 0) sizeBytes = size < 0x7F ? 1 : 8;
  std::string out(id);
  for (int i = sizeBytes - 1; i >= 0; --i) {
    std::uint8_t byte = static_cast<std::uint8_t>((size >> (8 * i)) & 0xFF);
    // The position of the first set bit tells a reader how many bytes the size has. A size of 4 in
    // one byte becomes 84; 300 in eight bytes becomes 01 00 00 00 00 00 01 2C.
    if (i == sizeBytes - 1) byte |= static_cast<std::uint8_t>(0x80 >> (sizeBytes - 1));
    out += static_cast<char>(byte);
  }
  return out + content;
}

std::string ebmlHeader(std::string_view docType) {
  // The doctype sits between two other elements, so a reader has to step over the first to reach
  // it.
  return ebml(
      "\x1A\x45\xDF\xA3",
      ebml("\x42\x86", "\x01") + ebml("\x42\x82", std::string(docType)) + ebml("\x42\x87", "\x02"));
}

// A WebM file as a muxer writes one: its header, then a segment (of a size
// written in eight bytes) with its information, an audio track before the
// video track, and a cluster; `clusterFirst` puts the cluster before the tracks.
std::string webm(std::uint32_t w, std::uint32_t h, bool clusterFirst = false) {
  const std::string video =
      ebml("\xE0", ebml("\xB0", bigEndian(w, 2)) + ebml("\xBA", bigEndian(h, 2)));
  // Only the second track entry holds pixel sizes, so a reader that stops at the first finds none.
  const std::string tracks =
      ebml("\x16\x54\xAE\x6B", ebml("\xAE", ebml("\xD7", "\x01") + ebml("\xE1", "\x9F\x81\x02")) +
                                   ebml("\xAE", ebml("\xD7", "\x02") + video));
  const std::string info = ebml("\x15\x49\xA9\x66", ebml("\x2A\xD7\xB1", bigEndian(1000000, 3)));
  const std::string cluster =
      ebml("\x1F\x43\xB6\x75", ebml("\xE7", "\x00") + std::string(300, 'c'));
  const std::string body = clusterFirst ? info + cluster + tracks : info + tracks + cluster;
  return ebmlHeader("webm") + ebml("\x18\x53\x80\x67", body, 8);
}

// The major brand is mif1 and avif appears only among the compatible brands, so looking at the
// major brand alone would miss it. The box is 4 + 8 + 4 + 12 = 28 bytes long.
std::string avif() { return bigEndian(28, 4) + "ftypmif1" + bigEndian(0, 4) + "mif1avifmiaf"; }

std::optional<PixelSize> sizeOf(Type type, const std::string& file) {
  return ImageSize(
      type,
      [&file](std::uint64_t offset, char* data, std::size_t size) -> std::optional<std::size_t> {
        // This comes before the subtraction below, which would wrap around for an offset past the
        // end. Zero bytes read means the end of the file; the callback never returns nullopt, so
        // failed reads are not covered here.
        if (offset >= file.size()) return 0;
        const std::size_t n = std::min<std::size_t>(size, file.size() - offset);
        std::memcpy(data, file.data() + offset, n);
        return n;
      });
}

TEST(AssetContent, EveryTypeIsKnownByItsBytesAndNoOther) {
  // Text that is not SVG is expected as kCSV, even HTML, while a NUL or broken UTF-8 gives kNone.
  // Literals with zero bytes inside need the `s` suffix. The EBML header cut to 9 bytes ends just
  // before its doctype: 4 for the ID, 1 for the size and 4 for the first element.
  const struct {
    const char* name;
    std::string bytes;
    Type type;
  } cases[] = {
      {"png", png(1, 1), Type::kPNG},
      {"jpeg", jpeg(1, 1), Type::kJPEG},
      {"gif87", "GIF87a\1\0\1\0", Type::kGIF},
      {"gif89", gif(1, 1), Type::kGIF},
      {"webp", webp("VP8L", "\x2F\0\0\0\0"), Type::kWebP},
      {"avif", avif(), Type::kAVIF},
      {"bmp", bmp(1, 1), Type::kBMP},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", Type::kSVG},
      {"svg after a prolog",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<!DOCTYPE svg [ <!ENTITY a "
       "\"<b>\"> ]>\n<svg>\n</svg>",
       Type::kSVG},
      {"truetype", "\0\1\0\0\0\x0A"s, Type::kSFNT},
      {"opentype", "OTTO\0\x0A"s, Type::kSFNT},
      {"woff", "wOFF\0\1\0\0"s, Type::kWOFF},
      {"woff2", "wOF2\0\1\0\0"s, Type::kWOFF2},
      {"webm", webm(1920, 1080), Type::kWebM},
      {"webm with its doctype padded", ebmlHeader("webm\0\0"s), Type::kWebM},
      {"matroska is no webm", ebmlHeader("matroska"), Type::kNone},
      {"an ebml header without a doctype", ebml("\x1A\x45\xDF\xA3", ebml("\x42\x86", "\x01")),
       Type::kNone},
      {"an ebml header cut short", ebmlHeader("webm").substr(0, 9), Type::kNone},
      {"an ebml header whose first bytes read as an ftyp box of AVIF",
       "\x1A\x45\xDF\xA3"
       "ftyp"
       "avif" +
           bigEndian(0, 4) + "avif",
       Type::kNone},
      {"csv", "name,team\n\xE5\xA4\xAA\xE9\x83\x8E,Blue\n", Type::kCSV},
      {"html is text, not SVG", "<!DOCTYPE html><html><svg></svg></html>", Type::kCSV},
      {"a name that begins with svg", "<svgx/>", Type::kCSV},
      {"an unclosed comment", "<!-- <svg>", Type::kCSV},
      {"an svg with NUL", "<svg>\0</svg>"s, Type::kNone},
      {"a RIFF that is no WebP", "RIFF\0\0\0\0WAVEfmt "s, Type::kNone},
      {"BM without a header size", "BM\0\0\0\0\0\0\0\0\0\0\0\0\x99\0\0\0"s, Type::kNone},
      {"an ftyp that is no AVIF", bigEndian(20, 4) + "ftypisom" + bigEndian(0, 4) + "mp41",
       Type::kNone},
      {"binary", "\x01\x02\xFE\xFF"s, Type::kNone},
      {"empty", "", Type::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sniff(c.bytes), c.type);
  }
}

TEST(AssetContent, ExtensionsAskForTheirTypes) {
  const struct {
    const char* extension;
    Type type;
  } cases[] = {
      {".png", Type::kPNG},  {".jpg", Type::kJPEG},  {".jpeg", Type::kJPEG},
      {".gif", Type::kGIF},  {".webp", Type::kWebP}, {".avif", Type::kAVIF},
      {".bmp", Type::kBMP},  {".svg", Type::kSVG},   {".ttf", Type::kSFNT},
      {".otf", Type::kSFNT}, {".woff", Type::kWOFF}, {".woff2", Type::kWOFF2},
      {".csv", Type::kCSV},  {".webm", Type::kWebM}, {".exe", Type::kNone},
      {"", Type::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(TypeOfExtension(c.extension), c.type);
  }
}

TEST(AssetContent, TextIsCheckedAcrossPieces) {
  // The text has 10 bytes, so the loop tries 11 cuts, with an empty piece at either end. A cut at
  // 3 leaves E6 alone in the first piece: Feed has to accept it and remember that two more bytes
  // are due.
  const std::string text = "a,\xE6\x97\xA5\xF0\x9F\x98\x80\n";  // 日 and an emoji
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    TextCheck check;
    EXPECT_TRUE(check.Feed(text.substr(0, cut)));
    EXPECT_TRUE(check.Feed(text.substr(cut)));
    EXPECT_TRUE(check.Whole());
  }
  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"NUL", "a\0b"s},
      {"a lone continuation byte", "a\x80"},
      {"overlong", "\xC0\xAF"},
      {"a surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    TextCheck check;
    // Either call may refuse: Feed as soon as it sees a bad byte, or Whole at the end. The test
    // doesn't fix which.
    EXPECT_FALSE(check.Feed(c.text) && check.Whole());
  }
  TextCheck cut;
  EXPECT_TRUE(cut.Feed("a\xE6\x97"));
  EXPECT_FALSE(cut.Whole());  // ends in the middle of a character
}

TEST(AssetContent, PixelSizesFromHeaders) {
  // Lossless and extended WebP store each side less one: 99 in the low 14 bits and 49 in the next
  // 14 mean 100 by 50, and 1919 by 1079 means 1920 by 1080. The PNG cut to 20 bytes keeps its
  // width but loses its height. The last WebM ends after the height's ID, its size and the first
  // of its two bytes, and half a number must not pass as a size.
  const struct {
    const char* name;
    Type type;
    std::string file;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  } cases[] = {
      {"png", Type::kPNG, png(512, 256), std::pair{512u, 256u}},
      {"jpeg past a 40 KB segment", Type::kJPEG, jpeg(1920, 1080), std::pair{1920u, 1080u}},
      {"gif", Type::kGIF, gif(300, 20), std::pair{300u, 20u}},
      {"webp lossy", Type::kWebP,
       webp("VP8 ", "\0\0\0\x9D\x01\x2A"s + littleEndian(640, 2) + littleEndian(480, 2)),
       std::pair{640u, 480u}},
      {"webp lossless", Type::kWebP, webp("VP8L", "\x2F"s + littleEndian((99u) | (49u << 14), 4)),
       std::pair{100u, 50u}},
      {"webp extended", Type::kWebP,
       webp("VP8X", std::string(4, '\0') + littleEndian(1919, 3) + littleEndian(1079, 3)),
       std::pair{1920u, 1080u}},
      {"bmp", Type::kBMP, bmp(64, 32), std::pair{64u, 32u}},
      {"bmp top-down", Type::kBMP, bmp(64, -32), std::pair{64u, 32u}},
      {"a png cut short", Type::kPNG, png(1, 1).substr(0, 20), std::nullopt},
      {"a jpeg without a frame", Type::kJPEG, "\xFF\xD8\xFF\xD9"s, std::nullopt},
      {"svg", Type::kSVG, "<svg width=\"10\"/>", std::nullopt},
      {"webm, its video track second", Type::kWebM, webm(1920, 1080), std::pair{1920u, 1080u}},
      {"webm whose tracks come after a cluster", Type::kWebM, webm(64, 36, true), std::nullopt},
      {"webm cut in its pixel height", Type::kWebM,
       webm(64, 36).substr(0, webm(64, 36).find('\xBA') + 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = sizeOf(c.type, c.file);
    // An ASSERT, because the comparison below dereferences c.size on the strength of `size` alone.
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (size) {
      EXPECT_EQ(std::pair(size->width, size->height), *c.size);
    }
  }
}

}  // namespace
}  // namespace tarv::assets
