#include "watch/folder_watch.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace tarv::watch {

namespace {

// FNV-1a, 64 bits.
class Hash {
 public:
  void Add(std::string_view bytes) {
    for (const char ch : bytes) {
      value_ ^= static_cast<unsigned char>(ch);
      value_ *= 0x100000001b3ULL;
    }
  }
  void Add(std::uint64_t n) {
    for (int i = 0; i < 8; ++i) {
      value_ ^= (n >> (8 * i)) & 0xFF;
      value_ *= 0x100000001b3ULL;
    }
  }
  std::uint64_t Value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::uint64_t FolderSignature(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // Entries are summed, not chained, so that the order of the walk does not count.
  std::uint64_t sum = 0;
  std::size_t count = 0;
  for (; !ec && it != fs::recursive_directory_iterator() && count < kMaxEntries;
       it.increment(ec), ++count) {
    const fs::directory_entry& entry = *it;
    Hash hash;
    const auto relative = entry.path().lexically_relative(folder).generic_u8string();
    hash.Add(std::string_view(reinterpret_cast<const char*>(relative.data()), relative.size()));
    std::error_code entryError;
    const fs::file_status status = entry.symlink_status(entryError);
    hash.Add(static_cast<std::uint64_t>(status.type()));
    if (status.type() == fs::file_type::regular) {
      hash.Add(static_cast<std::uint64_t>(entry.file_size(entryError)));
      hash.Add(
          static_cast<std::uint64_t>(entry.last_write_time(entryError).time_since_epoch().count()));
    } else if (status.type() == fs::file_type::directory && it.depth() >= kMaxDepth - 1) {
      it.disable_recursion_pending();
    }
    sum += hash.Value();
  }
  Hash total;
  total.Add(sum);
  total.Add(static_cast<std::uint64_t>(count));
  return total.Value();
}

FolderWatch::FolderWatch(std::vector<Folder> folders) {
  folders_.reserve(folders.size());
  for (Folder& folder : folders) {
    const std::uint64_t signature = FolderSignature(folder.path);
    folders_.push_back({std::move(folder), signature});
  }
}

void FolderWatch::Scan(const Changed& changed) {
  for (Watched& watched : folders_) {
    const std::uint64_t signature = FolderSignature(watched.folder.path);
    if (signature == watched.signature) continue;
    watched.signature = signature;
    lastVersion_ = std::max(lastVersion_ + 1, nowMillis());
    changed(watched.folder.name, lastVersion_);
  }
}

}  // namespace tarv::watch
