#include <windows.h>

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/folder_events.h"
#include "platform/windows_text.h"

namespace tarv::platform {

namespace {

// What changes the entries of a tree: names come and go, files are written,
// their times or attributes change.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                          FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_ATTRIBUTES;

// The notifications' buffer: its size does not matter, since only the
// completion counts (an overflow completes with nothing, and counts too);
// 64 KB is the most a network share takes.
constexpr DWORD kBufferBytes = 64 * 1024;

std::string systemText(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

}  // namespace

struct FolderEvents::Impl {
  struct Tree {
    std::filesystem::path root;
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE done = nullptr;  // the overlapped read's event
    OVERLAPPED overlapped{};
    std::vector<DWORD> buffer = std::vector<DWORD>(kBufferBytes / sizeof(DWORD));
    bool reading = false;  // a read is under way

    ~Tree() {
      if (reading) {
        // The read must end before its buffer and OVERLAPPED go away.
        ::CancelIoEx(folder, &overlapped);
        DWORD ignored = 0;
        ::GetOverlappedResult(folder, &overlapped, &ignored, TRUE);
      }
      if (folder != INVALID_HANDLE_VALUE) ::CloseHandle(folder);
      if (done != nullptr) ::CloseHandle(done);
    }

    // Starts the next read of changes. Returns ERROR_SUCCESS, or why it
    // cannot.
    DWORD read() {
      overlapped = OVERLAPPED{};
      overlapped.hEvent = done;
      ::ResetEvent(done);
      reading = ::ReadDirectoryChangesW(folder, buffer.data(), kBufferBytes, TRUE, kFilter, nullptr,
                                        &overlapped, nullptr) != FALSE;
      return reading ? ERROR_SUCCESS : ::GetLastError();
    }
  };

  HANDLE wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  int nextTree = 0;
  std::map<int, std::unique_ptr<Tree>> trees;

  ~Impl() {
    trees.clear();
    if (wake != nullptr) ::CloseHandle(wake);
  }

  // Whether the `bytes` of notifications in the tree's buffer tell only of
  // unwatched entries. None (an overflow) may have told of anything.
  static bool onlyUnwatched(const Tree& tree, DWORD bytes) {
    if (bytes == 0) return false;
    const auto* base = reinterpret_cast<const std::byte*>(tree.buffer.data());
    for (DWORD at = 0;;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
      const std::wstring name(record->FileName, record->FileNameLength / sizeof(WCHAR));
      if (!Unwatched(Narrow(name))) return false;
      if (record->NextEntryOffset == 0) return true;
      at += record->NextEntryOffset;
    }
  }

  // Looks at a tree whose event may have fired: changed, lost or still
  // waiting.
  void check(int id, Tree& tree, Events& out) {
    DWORD bytes = 0;
    if (!::GetOverlappedResult(tree.folder, &tree.overlapped, &bytes, FALSE)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_IO_INCOMPLETE) return;
      tree.reading = false;
      if (error != ERROR_NOTIFY_ENUM_DIR) {
        out.lost.push_back(id);  // the folder went away, or its share
        return;
      }
    }
    tree.reading = false;
    if (!onlyUnwatched(tree, bytes)) out.changed.push_back(id);
    // A folder being removed still completes reads until the last handle
    // closes; ours must not keep it from going.
    std::error_code ec;
    if (!std::filesystem::is_directory(tree.root, ec) || tree.read() != ERROR_SUCCESS) {
      out.lost.push_back(id);
    }
  }
};

FolderEvents::FolderEvents() : impl_(std::make_unique<Impl>()) {}

FolderEvents::~FolderEvents() = default;

Result<int> FolderEvents::Watch(const std::filesystem::path& root, int) {
  // One wait takes at most MAXIMUM_WAIT_OBJECTS handles, the wake event one of them.
  if (impl_->wake == nullptr || impl_->trees.size() + 1 >= MAXIMUM_WAIT_OBJECTS) {
    return Error::New("no more folders can be watched");
  }
  auto tree = std::make_unique<Impl::Tree>();
  tree->root = root;
  tree->folder = ::CreateFileW(
      root.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (tree->folder == INVALID_HANDLE_VALUE) {
    return Error::New(Narrow(root.wstring()) + ": " + systemText(::GetLastError()));
  }
  tree->done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (tree->done == nullptr)
    return Error::New(Narrow(root.wstring()) + ": " + systemText(::GetLastError()));
  // A file system without notifications (some network shares) fails here.
  if (const DWORD error = tree->read(); error != ERROR_SUCCESS) {
    return Error::New(Narrow(root.wstring()) + ": " + systemText(error));
  }
  const int id = impl_->nextTree++;
  impl_->trees[id] = std::move(tree);
  return id;
}

void FolderEvents::Unwatch(int id) { impl_->trees.erase(id); }

FolderEvents::Events FolderEvents::Wait(std::chrono::milliseconds timeout) {
  Events out;
  std::vector<HANDLE> handles = {impl_->wake};
  for (const auto& [id, tree] : impl_->trees) handles.push_back(tree->done);
  const DWORD waited = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                FALSE, static_cast<DWORD>(timeout.count()));
  if (waited == WAIT_TIMEOUT || waited == WAIT_FAILED) return out;
  // Every tree, not only the one that woke the wait: several may be done.
  for (const auto& [id, tree] : impl_->trees) impl_->check(id, *tree, out);
  return out;
}

void FolderEvents::Wake() { ::SetEvent(impl_->wake); }

}  // namespace tarv::platform
