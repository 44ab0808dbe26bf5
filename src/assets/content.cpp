#include "assets/content.h"

#include <array>
#include <cstring>
#include <vector>

namespace tarv::assets {

namespace {

// The cast keeps bytes from 0x80 up from turning negative where char is signed. There is no bounds
// check: callers test the size first.
std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// At most four bytes fit the result. The bytes 00 00 01 02 give 258.
std::uint32_t bigEndian(std::string_view s, std::size_t i, int bytes) {
  std::uint32_t value = 0;
  for (int k = 0; k < bytes; ++k) value = (value << 8) | at(s, i + static_cast<std::size_t>(k));
  return value;
}

// Starts at the last byte, the most significant one: 28 00 00 00 gives 40.
std::uint32_t littleEndian(std::string_view s, std::size_t i, int bytes) {
  std::uint32_t value = 0;
  for (int k = bytes - 1; k >= 0; --k)
    value = (value << 8) | at(s, i + static_cast<std::size_t>(k));
  return value;
}

bool startsWith(std::string_view s, std::string_view prefix, std::size_t from = 0) {
  // The size test comes first because compare throws when `from` lies past the end.
  return s.size() >= from + prefix.size() && s.compare(from, prefix.size(), prefix) == 0;
}

// An ISO base media file whose brands name AVIF.
bool isAVIF(std::string_view head) {
  if (head.size() < 16 || !startsWith(head, "ftyp", 4)) return false;
  // The file type box is small: a size that is not (a BMP's "BM" read as
  // one) makes no AVIF, however many bytes follow.
  const std::uint32_t boxSize = bigEndian(head, 0, 4);
  if (boxSize < 16 || boxSize > 4096) return false;
  const std::size_t boxEnd = std::min<std::size_t>(boxSize, head.size());
  for (std::size_t i = 8; i + 4 <= boxEnd; i += 4) {
    // The major brand, the minor version (never a brand), then the compatible brands.
    if (i == 12) continue;
    const std::string_view brand = head.substr(i, 4);
    if (brand == "avif" || brand == "avis") return true;
  }
  return false;
}

bool isBMP(std::string_view head) {
  // Two letters are a weak signature, as a text may begin with "BM" too. The info header's size at
  // byte 14 must therefore also be one of the known sizes.
  if (head.size() < 18 || !startsWith(head, "BM")) return false;
  const std::uint32_t infoSize = littleEndian(head, 14, 4);
  return infoSize == 12 || infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 ||
         infoSize == 108 || infoSize == 124;
}

// Skips what may come before an XML document's root: a byte order mark,
// white space, the declaration, processing instructions, comments and a
// document type declaration. Returns where the root's "<" is, or npos.
std::size_t rootStart(std::string_view text) {
  std::size_t i = startsWith(text, "\xEF\xBB\xBF") ? 3 : 0;
  // Each pass skips white space and then one construct. Anything else ends the loop, and a
  // construct that does not end within the text gives npos.
  for (;;) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
      ++i;
    }
    if (startsWith(text, "<?", i)) {
      // The search starts after the opening, so that the "?" of "<?>" is not taken for the end as
      // well.
      const std::size_t end = text.find("?>", i + 2);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 2;
    } else if (startsWith(text, "<!--", i)) {
      const std::size_t end = text.find("-->", i + 4);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 3;
    } else if (startsWith(text, "<!DOCTYPE", i)) {
      // An internal subset in brackets may hold ">".
      const std::size_t close = text.find('>', i);
      const std::size_t open = text.find('[', i);
      // A "[" counts only before the first ">"; a later one belongs to the content. A missing "["
      // is npos, which is never less than `close`.
      const std::size_t end = open < close ? text.find("]>", open) : close;
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + (open < close ? 2 : 1);
    } else {
      return i < text.size() && text[i] == '<' ? i : std::string_view::npos;
    }
  }
}

// An EBML number at `i` of `s`: an element's ID with its length marker kept
// (at most 4 bytes), or a size with it taken off (at most 8 bytes; all
// ones means the size is not known).
struct Vint {
  std::uint64_t value = 0;
  std::size_t length = 0;
  bool unknown = false;
};

std::optional<Vint> readVint(std::string_view s, std::size_t i, bool isID) {
  if (i >= s.size() || at(s, i) == 0) return std::nullopt;
  const std::uint8_t first = at(s, i);
  std::size_t length = 1;
  while ((first & (0x80 >> (length - 1))) == 0) ++length;
  if (length > (isID ? 4u : 8u) || i + length > s.size()) return std::nullopt;
  Vint v;
  v.length = length;
  const std::uint8_t marker = static_cast<std::uint8_t>(0x80 >> (length - 1));
  v.value = isID ? first : (first & (marker - 1));
  bool allOnes = (first & (marker - 1)) == marker - 1;
  for (std::size_t k = 1; k < length; ++k) {
    v.value = (v.value << 8) | at(s, i + k);
    allOnes = allOnes && at(s, i + k) == 0xFF;
  }
  v.unknown = !isID && allOnes;
  return v;
}

constexpr std::uint64_t kEBML = 0x1A45DFA3;
constexpr std::uint64_t kDocType = 0x4282;

// An EBML header whose DocType is "webm" (Matroska files say "matroska").
bool isWebM(std::string_view head) {
  if (!startsWith(head, "\x1A\x45\xDF\xA3")) return false;
  const auto size = readVint(head, 4, false);
  if (!size || size->unknown) return false;
  std::size_t i = 4 + size->length;
  const std::size_t end = std::min<std::uint64_t>(head.size(), i + size->value);
  while (i < end) {
    const auto id = readVint(head, i, true);
    if (!id) return false;
    const auto length = readVint(head, i + id->length, false);
    if (!length || length->unknown) return false;
    const std::size_t data = i + id->length + length->length;
    if (length->value > end - std::min(data, end)) return false;
    if (id->value == kDocType) {
      std::string_view docType = head.substr(data, static_cast<std::size_t>(length->value));
      // A string element may be padded with NUL bytes.
      while (!docType.empty() && docType.back() == '\0') docType.remove_suffix(1);
      return docType == "webm";
    }
    i = data + static_cast<std::size_t>(length->value);
  }
  return false;
}

bool isSVG(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return false;
  const std::size_t root = rootStart(head);
  if (root == std::string_view::npos || !startsWith(head, "<svg", root)) return false;
  // The name must be seen to end: "<svgx" is another element, and a head cut right after "<svg" is
  // not accepted.
  if (head.size() <= root + 4) return false;
  const char after = head[root + 4];
  return after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '>' ||
         after == '/';
}

}  // namespace

Type TypeOfExtension(std::string_view extension) {
  static constexpr std::pair<std::string_view, Type> kTable[] = {
      {".png", Type::kPNG},  {".jpg", Type::kJPEG},  {".jpeg", Type::kJPEG},
      {".gif", Type::kGIF},  {".webp", Type::kWebP}, {".avif", Type::kAVIF},
      {".bmp", Type::kBMP},  {".svg", Type::kSVG},   {".ttf", Type::kSFNT},
      {".otf", Type::kSFNT}, {".woff", Type::kWOFF}, {".woff2", Type::kWOFF2},
      {".csv", Type::kCSV},  {".webm", Type::kWebM},
  };
  for (const auto& [name, type] : kTable) {
    if (name == extension) return type;
  }
  return Type::kNone;
}

std::string_view Describe(Type type) {
  switch (type) {
    case Type::kPNG:
      return "a PNG image";
    case Type::kJPEG:
      return "a JPEG image";
    case Type::kGIF:
      return "a GIF image";
    case Type::kWebP:
      return "a WebP image";
    case Type::kAVIF:
      return "an AVIF image";
    case Type::kBMP:
      return "a BMP image";
    case Type::kSVG:
      return "an SVG image";
    case Type::kSFNT:
      return "a font (TrueType or OpenType)";
    case Type::kWOFF:
      return "a WOFF font";
    case Type::kWOFF2:
      return "a WOFF2 font";
    case Type::kCSV:
      return "CSV text (UTF-8)";
    case Type::kWebM:
      return "a WebM video";
    case Type::kNone:
      break;
  }
  return "data of no known type";
}

Type Sniff(std::string_view head) {
  if (startsWith(head, "\x89PNG\r\n\x1A\n")) return Type::kPNG;
  if (startsWith(head, "\xFF\xD8\xFF")) return Type::kJPEG;
  if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a")) return Type::kGIF;
  if (startsWith(head, "RIFF") && startsWith(head, "WEBP", 8)) return Type::kWebP;
  if (isBMP(head)) return Type::kBMP;
  if (startsWith(head, std::string_view("\0\1\0\0", 4)) || startsWith(head, "true") ||
      startsWith(head, "OTTO")) {
    return Type::kSFNT;
  }
  if (startsWith(head, "wOFF")) return Type::kWOFF;
  if (startsWith(head, "wOF2")) return Type::kWOFF2;
  // Whether an EBML file is WebM may only show many bytes in, so a head that
  // begins with the EBML signature is WebM or nothing: never the AVIF or the
  // text that its first bytes might also pass for.
  if (startsWith(head, "\x1A\x45\xDF\xA3")) return isWebM(head) ? Type::kWebM : Type::kNone;
  // Its signature begins at the fourth byte: after every one that begins at the first.
  if (isAVIF(head)) return Type::kAVIF;
  if (isSVG(head)) return Type::kSVG;
  // A head cut in the middle of a character is still text.
  TextCheck text;
  if (text.Feed(head) && !head.empty()) return Type::kCSV;
  return Type::kNone;
}

// A lead byte sets how many bytes must follow and the least value that length may encode; each
// further byte adds six bits. E2 82 AC gives 2, 130, then 8364 (U+20AC), which is above 0x800.
// After one bad byte the result stays false. True does not mean that the last character is
// complete.
bool TextCheck::Feed(std::string_view piece) {
  for (std::size_t i = 0; good_ && i < piece.size(); ++i) {
    const std::uint8_t byte = at(piece, i);
    if (pending_ > 0) {
      if ((byte & 0xC0) != 0x80) {
        good_ = false;
        break;
      }
      partial_ = (partial_ << 6) | (byte & 0x3F);
      // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates (ED A0 80 gives 0xD800)
      // and values past Unicode's end (F4 90 80 80 gives 0x110000).
      if (--pending_ == 0 && (partial_ < least_ || (partial_ >= 0xD800 && partial_ <= 0xDFFF) ||
                              partial_ > 0x10FFFF)) {
        good_ = false;
      }
      continue;
    }
    if (byte == 0) {
      good_ = false;
    } else if (byte < 0x80) {
      continue;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      pending_ = 1, least_ = 0x80, partial_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      pending_ = 2, least_ = 0x800, partial_ = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      pending_ = 3, least_ = 0x10000, partial_ = byte & 0x07;
    } else {
      // A continuation byte with no lead, C0 or C1, which could only start overlong forms, or F5
      // and above.
      good_ = false;
    }
  }
  return good_;
}

namespace {

// A read past the end gives a shorter string, not nullopt, so callers must check the size before
// they index.
std::optional<std::string> readSome(const ReadAt& read, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  const auto got = read(offset, bytes.data(), size);
  if (!got) return std::nullopt;
  bytes.resize(*got);
  return bytes;
}

std::optional<PixelSize> pixelSize(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  return PixelSize{width, height};
}

// Walks the segments before the first frame header (SOFn) and reads the
// size there. Segments are skipped by their lengths, never read whole.
std::optional<PixelSize> jpegSize(const ReadAt& read) {
  // Starts behind the two-byte start marker. The cap on passes, fill bytes included, bounds the
  // number of reads on a damaged file.
  std::uint64_t offset = 2;
  for (int segments = 0; segments < 1024; ++segments) {
    const auto marker = readSome(read, offset, 9);
    if (!marker || marker->size() < 4 || at(*marker, 0) != 0xFF) return std::nullopt;
    const std::uint8_t code = at(*marker, 1);
    if (code == 0xFF) {  // fill bytes
      ++offset;
      continue;
    }
    // C4, C8 and CC lie in the frame range but are not frames: Huffman tables, a reserved code and
    // arithmetic coding conditions.
    const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frame) {
      if (marker->size() < 9) return std::nullopt;
      // The height is stored before the width.
      return pixelSize(bigEndian(*marker, 7, 2), bigEndian(*marker, 5, 2));
    }
    if (code == 0xD9 || code == 0xDA) return std::nullopt;  // end, or data with no frame before
    // The length counts its own two bytes but not the marker's: a length of 16 moves from offset 2
    // to 20.
    offset += 2 + bigEndian(*marker, 2, 2);
  }
  return std::nullopt;
}

std::optional<PixelSize> webpSize(std::string_view h) {
  if (h.size() < 25) return std::nullopt;
  const std::string_view chunk = h.substr(12, 4);
  if (chunk == "VP8L" && at(h, 20) == 0x2F) {
    const std::uint32_t bits = littleEndian(h, 21, 4);
    // Lossless files pack both sizes, each less one, into 14 bits: a stored 639 means 640.
    return pixelSize((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (h.size() < 30) return std::nullopt;
  if (chunk == "VP8 " && at(h, 23) == 0x9D && at(h, 24) == 0x01 && at(h, 25) == 0x2A) {
    // The upper two bits of each field are a scaling hint, not part of the size.
    return pixelSize(littleEndian(h, 26, 2) & 0x3FFF, littleEndian(h, 28, 2) & 0x3FFF);
  }
  if (chunk == "VP8X") {
    return pixelSize(littleEndian(h, 24, 3) + 1, littleEndian(h, 27, 3) + 1);
  }
  return std::nullopt;
}

std::optional<PixelSize> bmpSize(std::string_view h) {
  if (h.size() < 26) return std::nullopt;
  // The 12-byte header holds 16-bit sizes, the longer ones 32-bit.
  if (littleEndian(h, 14, 4) == 12)
    return pixelSize(littleEndian(h, 18, 2), littleEndian(h, 20, 2));
  // A negative height is a top-down bitmap.
  const auto height = static_cast<std::int32_t>(littleEndian(h, 22, 4));
  // Negated in 64 bits, since the lowest 32-bit value has no positive counterpart: -2147483648
  // gives 2147483648.
  return pixelSize(
      littleEndian(h, 18, 4),
      static_cast<std::uint32_t>(height < 0 ? -static_cast<std::int64_t>(height) : height));
}

// The heads of a WebM file's elements, read one at a time: enough to walk
// to its first video track without reading what lies between.
class EBMLWalk {
 public:
  explicit EBMLWalk(const ReadAt& read) : read_(read) {}

  struct Element {
    std::uint64_t id = 0;
    std::uint64_t data = 0;  // where its content begins
    std::uint64_t end = 0;   // where it ends; kUnknownEnd when its size is not known
  };
  static constexpr std::uint64_t kUnknownEnd = ~std::uint64_t{0};

  // The element that begins at `offset`, if its head can be read.
  std::optional<Element> at(std::uint64_t offset) {
    if (++heads_ > kMaxHeads) return std::nullopt;
    const auto head = readSome(read_, offset, 12);
    if (!head) return std::nullopt;
    const auto id = readVint(*head, 0, true);
    if (!id) return std::nullopt;
    const auto size = readVint(*head, id->length, false);
    if (!size) return std::nullopt;
    Element element;
    element.id = id->value;
    element.data = offset + id->length + size->length;
    if (size->unknown) {
      element.end = kUnknownEnd;
    } else if (size->value > kUnknownEnd - 1 - element.data) {
      return std::nullopt;
    } else {
      element.end = element.data + size->value;
    }
    return element;
  }

  // The first child with `id` inside `parent`, up to a child with `stop`.
  std::optional<Element> child(const Element& parent, std::uint64_t id, std::uint64_t stop = 0) {
    for (std::uint64_t offset = parent.data; offset < parent.end;) {
      const auto element = at(offset);
      if (!element || element->id == stop) return std::nullopt;
      if (element->id == id) return element;
      if (element->end == kUnknownEnd) return std::nullopt;
      offset = element->end;
    }
    return std::nullopt;
  }

  // An unsigned number element's value.
  std::optional<std::uint64_t> number(const Element& element) {
    if (element.end == kUnknownEnd || element.end - element.data > 8) return std::nullopt;
    const auto bytes =
        readSome(read_, element.data, static_cast<std::size_t>(element.end - element.data));
    if (!bytes || bytes->size() != element.end - element.data) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : *bytes) value = (value << 8) | static_cast<std::uint8_t>(c);
    return value;
  }

 private:
  static constexpr int kMaxHeads = 1024;
  const ReadAt& read_;
  int heads_ = 0;
};

std::optional<PixelSize> webmSize(const ReadAt& read) {
  constexpr std::uint64_t kSegment = 0x18538067, kTracks = 0x1654AE6B, kCluster = 0x1F43B675,
                          kTrackEntry = 0xAE, kVideo = 0xE0, kPixelWidth = 0xB0,
                          kPixelHeight = 0xBA;
  EBMLWalk walk(read);
  const auto header = walk.at(0);
  if (!header || header->id != kEBML || header->end == EBMLWalk::kUnknownEnd) return std::nullopt;
  const auto segment = walk.at(header->end);
  if (!segment || segment->id != kSegment) return std::nullopt;
  const auto tracks = walk.child(*segment, kTracks, kCluster);
  if (!tracks) return std::nullopt;
  for (std::uint64_t offset = tracks->data; offset < tracks->end;) {
    const auto entry = walk.at(offset);
    if (!entry || entry->end == EBMLWalk::kUnknownEnd) return std::nullopt;
    offset = entry->end;
    if (entry->id != kTrackEntry) continue;
    const auto video = walk.child(*entry, kVideo);
    if (!video) continue;
    const auto width = walk.child(*video, kPixelWidth);
    const auto height = walk.child(*video, kPixelHeight);
    if (!width || !height) return std::nullopt;
    const auto w = walk.number(*width);
    const auto h = walk.number(*height);
    if (!w || !h || *w > 0xFFFFFFFF || *h > 0xFFFFFFFF) return std::nullopt;
    return pixelSize(static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h));
  }
  return std::nullopt;
}

}  // namespace

std::optional<PixelSize> ImageSize(Type type, const ReadAt& read) {
  if (type == Type::kJPEG) return jpegSize(read);
  if (type == Type::kWebM) return webmSize(read);
  const auto head = readSome(read, 0, 32);
  if (!head) return std::nullopt;
  const std::string_view h = *head;
  switch (type) {
    case Type::kPNG:
      if (h.size() < 24 || !startsWith(h, "IHDR", 12)) return std::nullopt;
      return pixelSize(bigEndian(h, 16, 4), bigEndian(h, 20, 4));
    case Type::kGIF:
      if (h.size() < 10) return std::nullopt;
      return pixelSize(littleEndian(h, 6, 2), littleEndian(h, 8, 2));
    case Type::kWebP:
      return webpSize(h);
    case Type::kBMP:
      return bmpSize(h);
    default:
      return std::nullopt;
  }
}

}  // namespace tarv::assets
