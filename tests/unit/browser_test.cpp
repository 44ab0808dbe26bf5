/*
 * Tests how the server opens a browser, from building a Windows command line to starting a
 * detached program. The quoting tests work on strings and run on every platform: one compares
 * exact output, the other splits the line again and expects the same arguments. Elsewhere than on
 * Windows, a fixture points PATH at a private folder, either empty or holding a fake opener
 * script. The script reports its arguments, streams and sockets in a log, which the test waits for
 * because the opener runs on its own.
 */
#include "util/browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"

#if !defined(_WIN32)
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#endif

namespace tarv {
namespace {

// Quotes go around an argument only if it is empty or holds a blank or tab. Backslashes are
// doubled only before a quote, the closing one included: one before a literal quote becomes three,
// two become five, and one at the end of a quoted argument becomes two. Characters such as & ^ | %
// stay as they are.
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {"browser launch",
       {"rundll32", "url.dll,FileProtocolHandler", "http://127.0.0.1:14597/controller/"},
       "rundll32 url.dll,FileProtocolHandler http://127.0.0.1:14597/controller/"},
      {"query with & and ?", {"p", "http://h/a?x=1&y=%20"}, "p http://h/a?x=1&y=%20"},
      {"blank", {"p", "a b"}, R"(p "a b")"},
      {"tab", {"p", "a\tb"}, "p \"a\tb\""},
      {"empty", {"p", ""}, R"(p "")"},
      {"quote", {"p", R"(a"b)"}, R"(p a\"b)"},
      {"backslash before a quote", {"p", R"(a\"b)"}, R"(p a\\\"b)"},
      {"two backslashes before a quote", {"p", R"(a\\"b)"}, R"(p a\\\\\"b)"},
      {"backslashes elsewhere", {"p", R"(C:\a\\b\)"}, R"(p C:\a\\b\)"},
      {"backslash before the closing quote", {"p", R"(a b\)"}, R"(p "a b\\")"},
      {"two before the closing quote", {"p", R"(a b\\)"}, R"(p "a b\\\\")"},
      {"quotes and a blank", {"p", R"("a b")"}, R"(p "\"a b\"")"},
      {"program path with a blank", {R"(C:\Program Files\x.exe)"}, R"("C:\Program Files\x.exe")"},
      {"UTF-8 and specials", {"p", "\xC3\xA9^|<>%!"}, "p \xC3\xA9^|<>%!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::WindowsCommandLine(c.args), c.want);
  }
}

// The system's splitting of the arguments after the program name: 2n
// backslashes and a quote give n backslashes and toggle quoting, 2n+1 give n
// and a literal quote, other backslashes are literal, a blank or tab outside
// quotes ends an argument.
std::vector<std::string> splitArguments(std::string_view line) {
  std::vector<std::string> out;
  // Skips the program's name, which must therefore hold no blank; the tests use "p". Without a
  // blank, find gives npos and the loop does not run.
  std::size_t i = line.find(' ');
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Blanks at the end of the line do not make another empty argument.
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      // Three backslashes and a quote give one backslash and a literal quote; two give one
      // backslash and open or close the quoting. The quote itself is passed by the loop's ++i.
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        continue;
      }
      // These backslashes were not followed by a quote, so all of them are kept, also at the end
      // of the line.
      arg.append(backslashes, '\\');
      if (i == line.size()) break;
      if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
      arg += line[i];
    }
    // Added even when empty, since "" toggles quoting twice and stands for an empty argument.
    out.push_back(arg);
  }
  return out;
}

TEST(WindowsCommandLine, SplittingGivesTheArgumentsBack) {
  const std::vector<std::string> args = {"",
                                         "a",
                                         "a b",
                                         " ",
                                         "\t",
                                         "\"",
                                         "\\",
                                         "\\\\",
                                         "a\\",
                                         "a b\\",
                                         "a\\\\\"",
                                         "\\\"\\",
                                         "\"\"",
                                         "x=\"1 2\" y",
                                         "http://h/p?q=a b&r=\"c\"\\",
                                         "trailing\\\\"};
  for (const auto& arg : args) {
    SCOPED_TRACE("[" + arg + "]");
    // The "z" behind the argument shows whether its end was found: a closing quote that a
    // backslash had turned literal would pull z into it.
    const std::string line = platform::WindowsCommandLine({"p", arg, "z"});
    EXPECT_EQ(splitArguments(line), (std::vector<std::string>{arg, "z"})) << line;
  }
}

#if !defined(_WIN32)

namespace fs = std::filesystem;

#if defined(__APPLE__)
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

// Sets an environment variable (or unsets it, for nullopt) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string before set() runs, as setenv may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  // A copy would restore the old value a second time, at the end of its own scope.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // An empty string sets the variable to "", which is not the same as unsetting it; the tests need
  // both.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // The pointer is kept, not the text, so the name must outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};

// A folder for the search path, empty or holding a fake opener that writes
// what it was given to a log once it has run.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place and creates the folder, so it needs a buffer that can be
    // written to.
    std::string pattern = (fs::temp_directory_path() / "tarv-browser-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    log_ = dir_ / "log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void installFakeOpener() {
    const fs::path script = dir_ / kOpener;
    // The script looks up its streams and sockets before its own output is redirected. Inside
    // $(...), $$ is still the script's process, not the subshell. The log is written under another
    // name and then moved, so a reader finds it complete or not at all. Its path stands in single
    // quotes and so may not contain one.
    std::ofstream(script) << "#!/bin/sh\n"
                             "in=$(readlink /proc/$$/fd/0)\n"
                             "out=$(readlink /proc/$$/fd/1)\n"
                             "err=$(readlink /proc/$$/fd/2)\n"
                             "sockets=$(ls -l /proc/$$/fd/ | grep -c 'socket:')\n"
                             "{\n"
                             "  echo \"argc $#\"\n"
                             "  for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done\n"
                             "  echo \"streams $in $out $err\"\n"
                             "  echo \"sockets $sockets\"\n"
                             "} > '"
                          << log_.string() << ".tmp' && mv '" << log_.string() << ".tmp' '"
                          << log_.string() << "'\n";
    // A new file has no execute permission, and exec would fail without it.
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // The log of the fake opener, once it has run; "" when it did not within
  // `limit`.
  std::string waitForLog(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(log_)) {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
  }

  fs::path dir_;
  fs::path log_;
};

TEST_F(Launcher, OnlyExactlyOneSwitchesTheLaunchOff) {
  // Nothing on the search path: a launch that is tried fails, one that is
  // switched off succeeds without trying.
  const ScopedEnv path("PATH", dir_.string());
  const struct {
    const char* name;
    std::optional<std::string> value;
    bool launched;
  } cases[] = {
      {"unset", std::nullopt, true}, {"empty", "", true},         {"0", "0", true},
      {"true", "true", true},        {"yes", "yes", true},        {"11", "11", true},
      {"blank before", " 1", true},  {"blank after", "1 ", true}, {"1", "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so each case starts from the variable's original state.
    const ScopedEnv noBrowser(util::kNoBrowserVariable, c.value);
    const Error e = util::OpenBrowser("http://127.0.0.1:14597/controller/");
    if (c.launched) {
      EXPECT_TRUE(e);
      EXPECT_EQ(e.message(), std::string("exec ") + kOpener + ": No such file or directory");
    } else {
      EXPECT_FALSE(e) << e.message();
    }
  }
}

TEST_F(Launcher, TheOpenerGetsTheURLAloneCleanStreamsAndNoSocketAndIsReaped) {
  installFakeOpener();
  const char* systemPath = std::getenv("PATH");
  // The folder comes first so that the fake opener wins over a real one. The system's path follows
  // because the script itself needs readlink, ls, grep and mv.
  const ScopedEnv path("PATH", dir_.string() + ":" + (systemPath ? systemPath : "/usr/bin:/bin"));
  // Keeps a value from the surrounding environment, such as 1, from switching the launch off.
  const ScopedEnv noBrowser(util::kNoBrowserVariable, "0");
  // A socket that a careless start would hand on to the opener.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  // Blanks, quotes, $(...) and backticks would be split or run if a shell ever saw this URL, so it
  // must arrive as one unchanged argument.
  const std::string url = "http://h/dl?a=1&b=x y;$(echo no)`z`'\"\\*";

  const Error e = util::OpenBrowser(url);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(waitForLog(),
            "argc 1\narg " + url + "\nstreams /dev/null /dev/null /dev/null\nsockets 0\n");
  ::close(socket);

  // The one child is collected without the caller waiting for it: soon this
  // process has no child at all, not even a zombie.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  siginfo_t info{};
  int rc = 0;
  // WNOWAIT leaves an exited child uncollected. Otherwise this loop would reap the zombie itself
  // and hide that nobody else did. The call gives 0 while there is a child and -1 with ECHILD once
  // there is none; P_ALL includes children of other tests in this process.
  while ((rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Saved at once, since the checks below may change errno.
  const int error = errno;
  EXPECT_EQ(rc, -1) << "child " << info.si_pid << " not collected";
  EXPECT_EQ(error, ECHILD);
}

TEST_F(Launcher, StartDetachedReportsAProgramThatCannotRun) {
  const ScopedEnv path("PATH", dir_.string());
  EXPECT_EQ(platform::StartDetached("tarv-no-such-program", {}).message(),
            "exec tarv-no-such-program: No such file or directory");
  // The file is found on the search path but lacks execute permission, so the error must differ
  // from the one for a missing program.
  const fs::path notExecutable = dir_ / "plain";
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  EXPECT_EQ(platform::StartDetached("plain", {}).message(), "exec plain: Permission denied");
}

#endif

}  // namespace
}  // namespace tarv
