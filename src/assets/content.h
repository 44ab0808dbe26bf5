// What the bytes of a file are, as pure functions: the type that a file's
// first bytes show (image formats by their magic bytes, SVG as XML text with
// an svg root, fonts by their signatures, WebM as an EBML header whose
// DocType is "webm", CSV as UTF-8 text without NUL), the type that an
// extension asks for, and the pixel size that an image's header (or a
// video's first video track) gives. Nothing here reads a file; callers give
// the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::assets {

enum class Type {
  kPNG,
  kJPEG,
  kGIF,
  kWebP,
  kAVIF,
  kBMP,
  kSVG,
  kSFNT,
  kWOFF,
  kWOFF2,
  kCSV,
  kWebM,
  kNone
};

// The type that a file named with extension `extension` (".png", lower case)
// must have; kNone for an extension that no asset takes.
Type TypeOfExtension(std::string_view extension);

// The type in words, for messages: "a PNG image", "a font (TrueType or
// OpenType)", "CSV text".
std::string_view Describe(Type type);

// How many first bytes Sniff may need to decide; fewer do when the file is
// shorter.
inline constexpr std::size_t kSniffBytes = 64 * 1024;

// The type that `head`, a file's first bytes (all of them when the file is
// shorter than kSniffBytes), shows. Text that is no SVG is kCSV when it is
// UTF-8 without NUL bytes in `head`; kNone when nothing fits.
Type Sniff(std::string_view head);

// Checks that every byte of a text is UTF-8 without NUL bytes, a piece at a
// time as the text arrives: a character may be split between two pieces.
class TextCheck {
 public:
  // Takes the next piece; false once the text is not such.
  bool Feed(std::string_view piece);
  // Whether the whole text, ended now, is such.
  bool Whole() const { return good_ && pending_ == 0; }

 private:
  bool good_ = true;
  int pending_ = 0;       // continuation bytes still due
  char32_t least_ = 0;    // the least code point of the character begun
  char32_t partial_ = 0;  // what the character begun holds so far
};

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads up to `size` bytes at `offset` of a file into `data`; returns how
// many (fewer only at its end), or nullopt when the file cannot be read.
using ReadAt =
    std::function<std::optional<std::size_t>(std::uint64_t offset, char* data, std::size_t size)>;

// The pixel size that the header of a PNG, JPEG, GIF, WebP or BMP file
// gives, or the first video track of a WebM file; nullopt for other types,
// or when the header does not say. Reads only the header (for JPEG, the
// segments before its frame; for WebM, the heads of the elements before
// its first cluster).
std::optional<PixelSize> ImageSize(Type type, const ReadAt& read);

}  // namespace tarv::assets
