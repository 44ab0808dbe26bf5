// The assets' rules on any bytes. Input: a first byte that picks a type and
// a cut, then the bytes, read both as a name and as a file. Whatever they
// are: a name that the rules take is valid UTF-8 of at most 200 bytes that
// holds none of the characters that file names may not hold, its folder
// and file parts taken alike; checking a text in two pieces, cut anywhere,
// says what checking it whole says; a type known by its magic bytes is the
// type of every file that begins with them; and reading a pixel size reads
// only inside the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "assets/content.h"
#include "assets/names.h"
#include "json/utf8.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

void checkName(std::string_view name, bool inFolder) {
  if (!tarv::assets::NameProblem(name, inFolder).empty()) return;
  require(!name.empty() && name.size() <= tarv::assets::kMaxNameBytes);
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const auto* end = p + name.size();
  std::size_t slashes = 0;
  while (p < end) {
    const std::size_t length = tarv::json::utf8::SequenceLength(p, end);
    require(length != 0);
    if (length == 1) {
      require(*p >= 0x20 && *p != 0x7F);
      require(std::strchr("\\:*?\"<>|", *p) == nullptr || *p == 0);
      if (*p == '/') ++slashes;
    }
    p += length;
  }
  require(slashes == (inFolder ? 1u : 0u));
  require(name.front() != '.' && name.back() != '.' && name.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  checkName(bytes, false);
  checkName(bytes, true);

  const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  tarv::assets::TextCheck whole;
  const bool wholeText = whole.Feed(bytes) && whole.Whole();
  tarv::assets::TextCheck pieces;
  const bool first = pieces.Feed(bytes.substr(0, cut));
  const bool second = pieces.Feed(bytes.substr(cut));
  require(wholeText == (first && second && pieces.Whole()));

  // A type known by its magic bytes stays known whatever follows them.
  using tarv::assets::Type;
  const Type head = tarv::assets::Sniff(bytes.substr(0, cut));
  if (head != Type::kCSV && head != Type::kNone && head != Type::kSVG) {
    require(tarv::assets::Sniff(bytes) == head);
  }

  // PNG to BMP, or WebM.
  const auto asked = data[0] % 7 == 6 ? Type::kWebM : static_cast<tarv::assets::Type>(data[0] % 7);
  tarv::assets::ImageSize(
      asked,
      [bytes](std::uint64_t offset, char* out, std::size_t length) -> std::optional<std::size_t> {
        if (offset >= bytes.size()) return 0;
        const std::size_t n = std::min<std::size_t>(length, bytes.size() - offset);
        std::memcpy(out, bytes.data() + offset, n);
        return n;
      });
  return 0;
}
