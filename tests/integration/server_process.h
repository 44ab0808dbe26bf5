// Runs the real tarv-server binary from a fresh folder of its own, the way an
// operator installs it: the binary copied into an empty folder, its data tree
// made beside it on first start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace tarv::testing {

class ServerProcess {
 public:
  // Makes an empty installation folder (below a fresh temporary folder) and
  // copies the binary into it. The process is not started yet.
  ServerProcess();
  ~ServerProcess();  // kills a process still running, removes the folders
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data(const std::filesystem::path& relative) const {
    return root_ / "data" / relative;
  }

  // Starts the binary with TARV_NO_BROWSER=1 and `env` added, its standard
  // output and error going to files, its working directory elsewhere.
  void Start(const std::map<std::string, std::string>& env = {});

  // Waits for the process to end; returns its exit status, or -1 when it
  // was still running after `limit` (it is then killed).
  int WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Starts the binary and waits for it to end.
  int RunToExit() {
    Start();
    return WaitForExit();
  }

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
  pid_t pid_ = -1;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view text);

}  // namespace tarv::testing
