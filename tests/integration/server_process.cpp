/*
 * Runs a private copy of the server as a child process in a temporary folder and watches it
 * through files. Configuration and the choice of user and limits come before Start, which builds
 * the environment and command line and sends the output to text files under `base_`. Waiting means
 * polling those files and the child's state. A positive `pid_` stands for a child not yet reaped;
 * reaped, WaitForExit and the signalling methods all depend on that.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tarv::testing {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the output can be polled before it
// exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file; its folder must exist already, which is why the callers below create
// theirs first.
void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

ServerProcess::ServerProcess() : ServerProcess(TARV_SERVER_BINARY) {}

ServerProcess::ServerProcess(const fs::path& binary) {
  std::string pattern = (fs::temp_directory_path() / "tarv-it-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in `pattern`, which is then the folder's real
  // path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  base_ = pattern;
  // A blank and non-ASCII letters in the folder name: they must survive.
  root_ = base_ / "Show Desk \xC3\xA9";
  fs::create_directories(root_);
  fs::copy_file(binary, root_ / "tarv-server");
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(base_, ec);
}

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;

}  // namespace

// Only sets a flag, so it must come before Start. True without root, where the server has no root
// rights to give up; false when root lacks setpriv.
bool ServerProcess::RunUnprivileged() {
  if (::geteuid() != 0) return true;
  if (::access(kSetpriv, X_OK) != 0) return false;
  unprivileged_ = true;
  return true;
}

void ServerProcess::Start(const std::map<std::string, std::string>& env) {
  // Later assignments win: the inherited environment, then the browser switch, then the caller's
  // `env`, which can thus override both. The map leaves one entry for each name.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  merged["TARV_NO_BROWSER"] = "1";
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> entries;
  for (const auto& [k, v] : merged) entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into the strings of `entries`, which must stay unchanged until the spawn.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string out = (base_ / "stdout.txt").string();
  const std::string err = (base_ / "stderr.txt").string();
  // Truncating means that after a second Start, WaitForStderr does not find the text of the run
  // before.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Started from another folder: the binary must find its data beside itself.
  posix_spawn_file_actions_addchdir_np(&actions, base_.c_str());
  const std::string binary = (root_ / "tarv-server").string();
  std::vector<std::string> args = {binary};
  if (unprivileged_) {
    // The installation becomes nobody's, as if nobody had unpacked it.
    for (const auto& entry : fs::recursive_directory_iterator(base_)) {
      ::lchown(entry.path().c_str(), kNobody, kNobody);
    }
    ::lchown(base_.c_str(), kNobody, kNobody);
    // setpriv replaces itself with the binary, keeping the process id, so `pid_` is the server's
    // own for signals and memory readings.
    args = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--", binary};
  }
  if (openFileLimit_ > 0) {
    const std::string limit = std::to_string(openFileLimit_);
    // prlimit goes in front of setpriv when both are used, and it too replaces itself with what
    // follows `--`. Soft and hard limit are equal, so an unprivileged server cannot raise its own.
    args.insert(args.begin(), {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, "--"});
  }
  // Collected only after the insertion above, which may move the strings.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
}

namespace {

// A field of /proc/<pid>/status in bytes ("VmRSS:"), 0 when missing.
std::size_t statusBytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoull skips the blanks and stops at the unit: "VmRSS:   1234 kB" gives 1234 * 1024 =
    // 1263616.
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;  // in kB
  }
  return 0;
}

}  // namespace

std::size_t ServerProcess::ResidentBytes() const { return statusBytes(pid_, "VmRSS:"); }

std::size_t ServerProcess::PeakResidentBytes() const { return statusBytes(pid_, "VmHWM:"); }

bool ServerProcess::reaped() {
  if (pid_ <= 0) return true;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  // Once reaped, the number may go to another process; clearing it keeps Signal and the destructor
  // from hitting that one.
  pid_ = -1;
  // Death by a signal is reported as shells do: SIGKILL, number 9, gives 137.
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// Returns the exit status, or -1 after killing a child that outlived `limit`; no real status is
// negative.
int ServerProcess::WaitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reaped()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exitStatus_;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays 0 from the initialization, which asks the kernel for a free one; getsockname
  // then reads back its choice.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Writes the whole app-config.json, so a test with settings of its own must write its version,
// with this port, afterwards.
int ServerProcess::UseFreePort() {
  port_ = FreePort();
  fs::create_directories(root_ / "data" / "json");
  WriteFile(root_ / "data" / "json" / "app-config.json",
            "{\"server\":{\"port\":" + std::to_string(port_) + "}}");
  return port_;
}

void ServerProcess::SkipUpdateCheck() {
  fs::create_directories(root_ / "data" / "json");
  WriteFile(root_ / "data" / "json" / "controller-config.json", R"({"confirmUpdate":"manual"})");
}

// False when the line does not appear in time or the server ends without writing it.
bool ServerProcess::StartServing(const std::map<std::string, std::string>& env) {
  Start(env);
  return WaitForStderr("TARV-Server listening on");
}

bool ServerProcess::WaitForStderr(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Stderr().find(text) != std::string::npos) return true;
    // Reads once more after the exit, since the text may have been written between the check above
    // and the end. The status is kept for a later WaitForExit.
    if (reaped()) return Stderr().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void ServerProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

// If the child was already reaped while waiting for its output, no signal is sent and its stored
// status is returned.
int ServerProcess::Stop() {
  Signal(SIGINT);
  return WaitForExit();
}

std::string ServerProcess::Stdout() const { return ReadFile(base_ / "stdout.txt"); }
std::string ServerProcess::Stderr() const { return ReadFile(base_ / "stderr.txt"); }

}  // namespace tarv::testing
