#include "other_device.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tarv::testing {

namespace {

// Runs a command quietly; whether it succeeded.
bool run(const std::string& command) {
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
  const std::string deviceLink = "tarvd" + std::to_string(id);
  // A /30 of 10.231.0.0/16 for this pair alone.
  const int subnet = (id % 16384) * 4;
  const std::string prefix = "10.231." + std::to_string(subnet / 256) + ".";
  hostAddress_ = prefix + std::to_string(subnet % 256 + 1);
  deviceAddress_ = prefix + std::to_string(subnet % 256 + 2);
  const std::string in = "ip netns exec " + namespace_ + " ";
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
  if (!hostLink_.empty()) run("ip link del " + hostLink_);
  if (!namespace_.empty()) run("ip netns del " + namespace_);
}

void OtherDevice::enter() {
  const std::string path = "/var/run/netns/" + namespace_;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const int entered = ::setns(fd, CLONE_NEWNET);
  ::close(fd);
  if (entered != 0) throw std::runtime_error("cannot enter " + path);
  ConnectTo(hostAddress_);
}

HttpResult OtherDevice::Fetch(int port, std::string_view method, std::string_view target,
                              const HeaderList& headers, std::string_view body) {
  return Run([&] { return testing::Fetch(port, method, target, headers, body); });
}

}  // namespace tarv::testing
