// How many connections the server holds open for other devices: at most a
// share for one address, and a total for all of them together, so that
// other devices cannot take the descriptors that this machine's own pages,
// files and WebSockets need. The server asks for a place right after it
// accepts a connection from another device, before it reads a byte, and
// closes the connection at once when none is left; this machine's own
// connections are never counted nor refused.
//
// Any thread may call Take; a Place may be given back (destroyed) on any
// thread, and may outlive the ConnectionShare: it holds the counts it
// belongs to.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::http {

class ConnectionShare {
 public:
  struct Limits {
    std::size_t perAddress = 64;
    std::size_t total = 512;
  };

  explicit ConnectionShare(Limits limits);

  // One connection's place; given back when destroyed.
  class Place {
   public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

   private:
    friend class ConnectionShare;
    struct Counts;
    Place(std::shared_ptr<Counts> counts, std::string address);
    void release();

    std::shared_ptr<Counts> counts_;
    std::string address_;
  };

  // A place for a connection from another device at `address` (an IP
  // address text); none when that address holds its share already, or all
  // other devices together hold the total.
  std::optional<Place> Take(std::string_view address);

  // How many places `address` holds, and all addresses together.
  std::size_t Held(std::string_view address) const;
  std::size_t Held() const;

 private:
  const Limits limits_;
  std::shared_ptr<Place::Counts> counts_;
};

}  // namespace tarv::http
