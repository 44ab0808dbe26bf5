// Another device on the network, made for real: a network namespace joined
// to this machine by a veth pair, with a private /30 of its own. Clients
// made through Run live in that namespace, so the server sees them come
// from another address than any of its own. Needs root and the `ip`
// command; where it cannot be made, `why()` says so and the test skips.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "client.h"

namespace tarv::testing {

class OtherDevice {
 public:
  OtherDevice();
  ~OtherDevice();  // removes the namespace and the veth pair
  OtherDevice(const OtherDevice&) = delete;
  OtherDevice& operator=(const OtherDevice&) = delete;

  // Empty when the device is ready; otherwise why it could not be made.
  const std::string& why() const { return why_; }

  // The server's address as the device reaches it (this machine's end of
  // the pair), and the device's own address.
  const std::string& serverAddress() const { return hostAddress_; }
  const std::string& address() const { return deviceAddress_; }

  // Gives the pair a /64 of its own, fd00:7a72:<pair>:0::/64: this machine's
  // end ::1, the device `count` addresses ::2, ::3 and so on. Returns the
  // server's address there ("fd00:...::1"), or "" when it cannot.
  std::string AddIPv6(int count);
  // Makes the device's connections to the server's IPv6 address come from
  // its address ::<n> of AddIPv6 (n from 2), as rotating privacy addresses
  // do. Returns that address, or "" when it cannot.
  std::string SendFromIPv6(int n);

  // Runs `work` on a thread inside the namespace, its clients connecting to
  // serverAddress(), and returns what it returns (or throws what it throws).
  // Sockets made there stay in the namespace when used from elsewhere.
  template <typename Work>
  auto Run(Work work) -> decltype(work()) {
    using Out = decltype(work());
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Out>) {
      std::thread([&] {
        try {
          enter();
          work();
        } catch (...) {
          failure = std::current_exception();
        }
      }).join();
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<Out> out;
      std::thread([&] {
        try {
          enter();
          out.emplace(work());
        } catch (...) {
          failure = std::current_exception();
        }
      }).join();
      if (failure) std::rethrow_exception(failure);
      return std::move(*out);
    }
  }

  // Fetch, from the device.
  HttpResult Fetch(int port, std::string_view method, std::string_view target,
                   const HeaderList& headers = {}, std::string_view body = {});

 private:
  // Moves the calling thread into the namespace.
  void enter();

  std::string why_;
  std::string namespace_;
  std::string deviceLink_;
  std::string prefix6_;  // "fd00:7a72:<pair>:0::" once AddIPv6 ran
  std::string hostLink_;
  std::string hostAddress_;
  std::string deviceAddress_;
};

}  // namespace tarv::testing
