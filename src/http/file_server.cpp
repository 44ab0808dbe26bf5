/*
 * Maps a URL path to a path on disk, opens what is there and fills the response with a file, a
 * folder listing, a redirect or an error. The handle whose status was read moves through
 * serveContent into a FileBody, so headers and bytes come from the same open file. serveContent
 * settles validators, preconditions, content type and ranges in that order, then describes the
 * body as segments that are read from disk when the body is pulled. The recency map at the end
 * stands apart and has its own mutex.
 */
#include "http/file_server.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "http/file_rules.h"
#include "http/path.h"
#include "platform/file.h"

namespace tarv::http {

namespace {

// One stretch of a body: `text`, then `length` bytes of the file from `offset`.
struct Segment {
  std::string text;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class FileBody final : public BodySource {
 public:
  FileBody(platform::ReadOnlyFile file, std::vector<Segment> segments)
      : file_(std::move(file)), segments_(std::move(segments)) {
    for (const auto& s : segments_) size_ += s.text.size() + s.length;
  }

  std::uint64_t Size() const override { return size_; }

  FileStretch WholeFile() const override {
    // Multipart bodies carry text between the file stretches and so must go through Read. The
    // pointer handed out is to file_ and holds only while this object lives.
    if (segments_.size() != 1 || !segments_[0].text.empty()) return {};
    return {&file_, segments_[0].offset, segments_[0].length};
  }

  Result<std::size_t> Read(char* data, std::size_t size) override {
    std::size_t done = 0;
    // Fills the buffer across segment borders: with 80 bytes of text, 1000 of file and room for
    // 500, one call copies 80 and then 420. A return of 0 for a nonzero size means that the body
    // has ended.
    while (done < size && index_ < segments_.size()) {
      const Segment& s = segments_[index_];
      if (textDone_ < s.text.size()) {
        const std::size_t n = std::min(size - done, s.text.size() - textDone_);
        std::memcpy(data + done, s.text.data() + textDone_, n);
        textDone_ += n;
        done += n;
      } else if (fileDone_ < s.length) {
        // The minimum is taken in 64 bits before narrowing, so a large remainder is not truncated
        // where size_t has 32 bits.
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, s.length - fileDone_));
        Result<std::size_t> got = file_.ReadAt(s.offset + fileDone_, data + done, want);
        if (!got) return got.error();
        // Size() has already counted the missing bytes, and trying again at the same offset could
        // loop without end.
        if (got.value() == 0) return Error::New("read: the file was cut short");
        fileDone_ += got.value();
        done += got.value();
      } else {
        // Both counters are per segment, so they must restart together with the move to the next
        // one.
        ++index_;
        textDone_ = fileDone_ = 0;
      }
    }
    return done;
  }

 private:
  platform::ReadOnlyFile file_;
  std::vector<Segment> segments_;
  std::uint64_t size_ = 0;
  std::size_t index_ = 0;
  std::size_t textDone_ = 0;
  std::uint64_t fileDone_ = 0;
};

void writeStatusError(Response& w, int status) {
  switch (status) {
    case 404:
      WriteError(w, "404 page not found", 404);
      return;
    default:
      WriteError(w, std::to_string(status) + " " + std::string(StatusText(status)), status);
  }
}

void writeOpenFailure(Response& w, platform::OpenFailure failure) {
  writeStatusError(w, failure == platform::OpenFailure::kNotFound ? 404
                      : failure == platform::OpenFailure::kDenied ? 403
                                                                  : 500);
}

// A redirect relative to the request's URL, the query kept.
void redirectRelative(const Request& r, Response& w, std::string location) {
  if (!r.query.empty()) location += "?" + r.query;
  Redirect(r, w, location, 301);
}

// The last element of a URL path, without a trailing slash.
std::string_view baseName(std::string_view urlPath) {
  while (urlPath.size() > 1 && urlPath.back() == '/') urlPath.remove_suffix(1);
  // "/a/b/" gives "b", and "/" gives an empty name, since the loop above leaves a lone slash in
  // place.
  const std::size_t slash = urlPath.find_last_of('/');
  return slash == std::string_view::npos ? urlPath : urlPath.substr(slash + 1);
}

// Appends a file name as the first element of a relative URL: escaped, and
// behind "./" when a colon would make it read as a scheme.
void appendRelativeReference(std::string& out, std::string_view name) {
  if (name.find(':') != std::string_view::npos) out += "./";
  AppendEscapedPath(out, name);
}

// Two 64-bit draws, each written as 16 hex digits with the lowest first, give 32 characters. Each
// thread seeds its own generator on first use, so no lock is needed.
std::string boundary() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t bits = random();
    for (int j = 0; j < 16; ++j, bits >>= 4) text += kHex[bits & 0xF];
  }
  return text;
}

std::string contentRange(const ByteRange& range, std::uint64_t size) {
  // The header names the last byte, not one past it: start 0 and length 500 of 1200 bytes give
  // "bytes 0-499/1200". The length must be at least 1.
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

void serveContent(const Request& r, Response& w, platform::ReadOnlyFile file,
                  const platform::FileStatus& status, std::string_view name) {
  const Validators validators{EntityTag(status.modified, status.size, status.version),
                              status.modified};
  // Set before the preconditions are weighed, so that the 304, 412 and 416 answers carry them too.
  w.headers.Set("Last-Modified", FormatHTTPDate(status.modified));
  w.headers.Set("ETag", validators.etag);

  switch (EvaluatePreconditions(r, validators)) {
    case Precondition::kNotModified:
      w.headers.Remove("Content-Type");
      w.status = 304;
      return;
    case Precondition::kFailed:
      writeStatusError(w, 412);
      return;
    case Precondition::kProceed:
      break;
  }

  std::string type;
  // The caller's type wins, then the extension; the file is read here only when both give nothing.
  // A failed read is no error at this point: an empty head is sniffed instead.
  if (const std::string* preset = w.headers.Get("Content-Type")) {
    type = *preset;
  } else if (std::string_view known = ContentTypeByExtension(name); !known.empty()) {
    type = known;
  } else {
    char head[512];
    Result<std::size_t> got = file.ReadAt(0, head, sizeof head);
    type = SniffContentType(std::string_view(head, got ? got.value() : 0));
  }
  w.headers.Set("Accept-Ranges", "bytes");

  const RangeSelection selection = SelectRanges(r, validators, status.size);
  std::vector<Segment> segments;
  switch (selection.outcome) {
    case RangeSelection::kUnsatisfiable:
      w.headers.Set("Content-Range", "bytes */" + std::to_string(status.size));
      writeStatusError(w, 416);
      return;
    case RangeSelection::kWhole:
      w.headers.Set("Content-Type", type);
      segments.push_back({{}, 0, status.size});
      break;
    case RangeSelection::kRanges:
      w.status = 206;
      if (selection.ranges.size() == 1) {
        const ByteRange& range = selection.ranges.front();
        w.headers.Set("Content-Type", type);
        w.headers.Set("Content-Range", contentRange(range, status.size));
        segments.push_back({{}, range.start, range.length});
        break;
      }
      const std::string mark = boundary();
      w.headers.Set("Content-Type", "multipart/byteranges; boundary=" + mark);
      for (const ByteRange& range : selection.ranges) {
        // The line break before a delimiter belongs to the delimiter, not to the part's bytes; the
        // first one opens the body and has none.
        std::string text = segments.empty() ? "--" : "\r\n--";
        text += mark + "\r\nContent-Type: " + type +
                "\r\nContent-Range: " + contentRange(range, status.size) + "\r\n\r\n";
        segments.push_back({std::move(text), range.start, range.length});
      }
      // Text alone: with length 0, Read passes over the file.
      segments.push_back({"\r\n--" + mark + "--\r\n", 0, 0});
      break;
  }
  w.source = std::make_shared<FileBody>(std::move(file), std::move(segments));
}

void listFolder(Response& w, const std::filesystem::path& folder, std::string_view urlPath) {
  struct Entry {
    std::string name;
    bool folder;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  // Errors in opening or advancing arrive in ec instead of being thrown. They end the loop, and
  // the entries gathered so far are dropped for a 500.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeError;
    // With an error code of its own, an entry whose type cannot be read is listed as a non-folder
    // and does not end the listing.
    entries.push_back({platform::PathText(it->path().filename()), it->is_directory(typeError)});
  }
  if (ec) {
    WriteError(w, "Error reading directory", 500);
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  const std::string title = HTMLEscape(urlPath);
  std::string page =
      "<!doctype html>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n<title>" +
      title + "</title>\n<h1>" + title + "</h1>\n<pre>\n";
  // Built in place: a folder may hold a hundred thousand entries.
  std::string link;
  for (const Entry& e : entries) {
    link.clear();
    // The name is escaped as a URL first and then as HTML for the attribute; the visible text
    // needs the second step alone.
    appendRelativeReference(link, e.name);
    page += "<a href=\"";
    AppendHTMLEscaped(page, link);
    if (e.folder) page += '/';
    page += "\">";
    AppendHTMLEscaped(page, e.name);
    if (e.folder) page += '/';
    page += "</a>\n";
  }
  page += "</pre>\n";
  w.headers.Set("Content-Type", "text/html; charset=utf-8");
  w.status = 200;
  w.body = std::move(page);
}

// A file opened with its status read; on failure the answer is written and
// nothing is returned.
struct OpenedFile {
  platform::ReadOnlyFile file;
  platform::FileStatus status;
};

std::optional<OpenedFile> openFile(Response& w, const std::filesystem::path& path) {
  platform::OpenFailure failure;
  platform::ReadOnlyFile file = platform::ReadOnlyFile::Open(path, failure);
  if (!file.IsOpen()) {
    writeOpenFailure(w, failure);
    return std::nullopt;
  }
  Result<platform::FileStatus> status = file.Status();
  if (!status) {
    writeStatusError(w, 500);
    return std::nullopt;
  }
  return OpenedFile{std::move(file), status.value()};
}

}  // namespace

FileServer::FileServer(std::filesystem::path root) : root_(std::move(root)) {}

void FileServer::Serve(const Request& r, Response& w) const {
  std::string urlPath = r.path;
  if (urlPath.empty() || urlPath.front() != '/') urlPath.insert(0, "/");
  // "/docs/index.html" is sent to "./", which the client resolves to "/docs/". This is decided
  // before the disk is touched, whether or not the file exists.
  if (urlPath.ends_with("/index.html")) {
    redirectRelative(r, w, "./");
    return;
  }
  const std::optional<std::string> inFolder = PathInFolder(urlPath, kWindowsPaths);
  if (!inFolder) {
    writeStatusError(w, 404);
    return;
  }
  // Joining an empty path would add a trailing separator to root_.
  const std::filesystem::path target =
      inFolder->empty() ? root_ : root_ / platform::PathFromText(*inFolder);

  std::optional<OpenedFile> opened = openFile(w, target);
  if (!opened) return;
  const bool slashed = urlPath.back() == '/';
  if (opened->status.directory) {
    // Relative links resolve against the last slash, so on "/docs" the listing's "a.txt" would
    // mean "/a.txt". The redirect to "docs/" leads to "/docs/", where they resolve correctly.
    if (!slashed) {
      std::string location;
      appendRelativeReference(location, baseName(urlPath));
      redirectRelative(r, w, location + "/");
      return;
    }
    platform::OpenFailure failure;
    // An index that cannot be opened or is not a regular file is no error; the listing follows. A
    // usable one goes straight to serveContent and so does not meet the index.html redirect above.
    platform::ReadOnlyFile index = platform::ReadOnlyFile::Open(target / "index.html", failure);
    if (index.IsOpen()) {
      Result<platform::FileStatus> indexStatus = index.Status();
      if (indexStatus && indexStatus.value().regular) {
        serveContent(r, w, std::move(index), indexStatus.value(), "index.html");
        return;
      }
    }
    listFolder(w, target, urlPath);
    return;
  }
  if (!opened->status.regular) {
    writeStatusError(w, 404);
    return;
  }
  if (slashed) {
    // "/a.txt/" is sent to "../a.txt", which resolves to "/a.txt". The leading "../" also keeps a
    // colon in the name from reading as a scheme.
    redirectRelative(r, w, "../" + EscapePath(baseName(urlPath)));
    return;
  }
  serveContent(r, w, std::move(opened->file), opened->status, baseName(*inFolder));
}

void ServeFile(const Request& r, Response& w, const std::filesystem::path& file) {
  std::optional<OpenedFile> opened = openFile(w, file);
  if (!opened) return;
  if (!opened->status.regular) {
    writeStatusError(w, 404);
    return;
  }
  serveContent(r, w, std::move(opened->file), opened->status, platform::PathText(file.filename()));
}

bool RecentFiles::Recent(const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto found = served_.find(path);
  // The bound is strict: by default 9 seconds ago counts, exactly 10 does not. Asking does not
  // renew the entry.
  return found != served_.end() && std::chrono::steady_clock::now() - found->second < within_;
}

void RecentFiles::Served(const std::string& path) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  // A known path just gets a new time; a new one at the limit first sweeps out the expired
  // entries. If all are still fresh, the whole map is emptied, which costs no more than Recent
  // answering false for those paths until they are served again.
  if (served_.size() >= most_ && !served_.contains(path)) {
    std::erase_if(served_, [&](const auto& entry) { return now - entry.second >= within_; });
    if (served_.size() >= most_) served_.clear();
  }
  served_.insert_or_assign(path, now);
}

}  // namespace tarv::http
