#include "other_device.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tarv::testing {

namespace {

// Runs a command quietly; whether it succeeded.
bool run(const std::string& command) {
  // A pipeline's status is that of its last command, so the `grep -q` in the constructor decides
  // its result.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

OtherDevice::OtherDevice() {
  if (::geteuid() != 0) {
    why_ = "another device needs root (a network namespace with a veth pair)";
    return;
  }
  if (!run("command -v ip")) {
    why_ = "another device needs the ip command (iproute2)";
    return;
  }
  static std::atomic<int> made{0};
  const int n = made++;
  const int id = static_cast<int>(::getpid() % 100000) * 4 + n % 4;
  namespace_ = "tarv-test-" + std::to_string(id);
  hostLink_ = "tarvh" + std::to_string(id);
  deviceLink_ = "tarvd" + std::to_string(id);
  const std::string& deviceLink = deviceLink_;
  // A /30 of 10.231.0.0/16 for this pair alone.
  const int subnet = (id % 16384) * 4;
  const std::string prefix = "10.231." + std::to_string(subnet / 256) + ".";
  hostAddress_ = prefix + std::to_string(subnet % 256 + 1);
  deviceAddress_ = prefix + std::to_string(subnet % 256 + 2);
  const std::string in = "ip netns exec " + namespace_ + " ";
  // The link moves before it gets its address, because changing namespace drops the addresses of
  // an interface.
  const std::string steps[] = {
      "ip netns add " + namespace_,
      "ip link add " + hostLink_ + " type veth peer name " + deviceLink,
      "ip link set " + deviceLink + " netns " + namespace_,
      "ip addr add " + hostAddress_ + "/30 dev " + hostLink_,
      "ip link set " + hostLink_ + " up",
      in + "ip addr add " + deviceAddress_ + "/30 dev " + deviceLink,
      in + "ip link set " + deviceLink + " up",
      in + "ip link set lo up",
  };
  for (const auto& step : steps) {
    if (!run(step)) {
      why_ = "another device could not be made: \"" + step + "\" failed";
      return;
    }
  }
  // The pair's link comes up a moment after it is set up.
  for (int i = 0; i < 50; ++i) {
    if (run(in + "ip -o link show " + deviceLink + " | grep -q 'state UP'")) return;
    ::usleep(100 * 1000);
  }
  why_ = "another device could not be made: its link did not come up";
}

OtherDevice::~OtherDevice() {
  // The pair is removed here rather than left to the kernel's teardown of the
  // namespace, which may come a while after this test has ended and change
  // the links under whatever runs next; so this waits until it is gone.
  if (!hostLink_.empty() && run("ip link del " + hostLink_)) {
    for (int i = 0; i < 50 && run("ip link show " + hostLink_); ++i) ::usleep(100 * 1000);
  }
  if (!namespace_.empty()) run("ip netns del " + namespace_);
}

std::string OtherDevice::AddIPv6(int count) {
  char group[8];
  // Never 0, so that the prefix keeps four groups in its shortest form.
  std::snprintf(group, sizeof group, "%x",
                static_cast<unsigned>(std::stoi(hostLink_.substr(5))) % 0xffff + 1);
  const std::string prefix = std::string("fd00:7a72:") + group + ":0::";
  const std::string in = "ip netns exec " + namespace_ + " ";
  // nodad: the addresses are usable at once, without duplicate detection.
  if (!run("ip addr add " + prefix + "1/64 dev " + hostLink_ + " nodad")) return "";
  for (int n = 2; n < 2 + count; ++n) {
    // The number is pasted as decimal digits, so n = 10 becomes ::10; SendFromIPv6 must spell it
    // the same way.
    if (!run(in + "ip addr add " + prefix + std::to_string(n) + "/64 dev " + deviceLink_ +
             " nodad")) {
      return "";
    }
  }
  prefix6_ = prefix;
  return prefix + "1";
}

std::string OtherDevice::SendFromIPv6(int n) {
  if (prefix6_.empty()) return "";
  const std::string from = prefix6_ + std::to_string(n);
  // A /128 route wins over the /64 of the link, so its `src` picks the sender; `replace` lets a
  // later call choose another.
  if (!run("ip netns exec " + namespace_ + " ip -6 route replace " + prefix6_ + "1/128 dev " +
           deviceLink_ + " src " + from)) {
    return "";
  }
  return from;
}

void OtherDevice::enter() {
  const std::string path = "/var/run/netns/" + namespace_;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  // Only the calling thread changes namespace and nothing moves it back, so this belongs on a
  // thread made for the purpose, as in Run.
  const int entered = ::setns(fd, CLONE_NEWNET);
  ::close(fd);
  if (entered != 0) throw std::runtime_error("cannot enter " + path);
  ConnectTo(hostAddress_);
}

HttpResult OtherDevice::Fetch(int port, std::string_view method, std::string_view target,
                              const HeaderList& headers, std::string_view body) {
  // Capturing by reference works because Run joins its thread before returning. The qualified name
  // reaches the free function rather than this member.
  return Run([&] { return testing::Fetch(port, method, target, headers, body); });
}

}  // namespace tarv::testing
