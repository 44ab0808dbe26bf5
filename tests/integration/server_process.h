// Runs the real tarv-server binary from a fresh folder of its own, the way an
// operator installs it: the binary copied into an empty folder, its data tree
// made beside it on first start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

namespace tarv::testing {

class ServerProcess {
 public:
  // Makes an empty installation folder (below a fresh temporary folder) and
  // copies the binary (by default the tarv-server of this build) into it.
  // The process is not started yet.
  ServerProcess();
  explicit ServerProcess(const std::filesystem::path& binary);
  ~ServerProcess();  // kills a process still running, removes the folders
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data(const std::filesystem::path& relative) const {
    return root_ / "data" / relative;
  }

  // Makes Start run the binary as the unprivileged user "nobody" when the
  // tests run as root, so that file permissions bind it as they bind an
  // operator. Returns whether they bind it.
  bool RunUnprivileged();

  // Makes Start run the binary with at most `n` open descriptors (soft and
  // hard limit), through prlimit.
  void LimitOpenFiles(int n) { openFileLimit_ = n; }

  // Starts the binary with TARV_NO_BROWSER=1 and `env` added, its standard
  // output and error going to files, its working directory elsewhere.
  void Start(const std::map<std::string, std::string>& env = {});

  // Waits for the process to end; returns its exit status, or -1 when it
  // was still running after `limit` (it is then killed).
  int WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Writes an application config that names a free port; returns it.
  int UseFreePort();

  // Writes a controller config that turns the start-up update check off, so
  // that its broadcast cannot fall among the messages a test counts.
  void SkipUpdateCheck();

  // Starts the binary and waits until it listens (or has ended). Returns
  // whether it listens.
  bool StartServing(const std::map<std::string, std::string>& env = {});

  // Waits until standard error holds `text`.
  bool WaitForStderr(std::string_view text,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

  void Signal(int signal);

  // Stops a serving process with SIGINT and returns its exit status.
  int Stop();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The process's resident memory (VmRSS) in bytes; 0 when it cannot be read.
  std::size_t ResidentBytes() const;
  // The most the process has had resident since it started (VmHWM).
  std::size_t PeakResidentBytes() const;

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
  // Whether the process has ended; its status is then in exitStatus_.
  bool reaped();

  bool unprivileged_ = false;
  int openFileLimit_ = 0;  // none when 0
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  int port_ = 14597;
};

// A TCP port that nothing listens on just now.
int FreePort();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view text);

}  // namespace tarv::testing
