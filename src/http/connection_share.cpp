#include "http/connection_share.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace tarv::http {

struct ConnectionShare::Place::Counts {
  mutable std::mutex mu;  // guards the members below
  std::unordered_map<std::string, std::size_t> byAddress;
  std::size_t total = 0;
};

ConnectionShare::ConnectionShare(Limits limits)
    : limits_(limits), counts_(std::make_shared<Place::Counts>()) {}

std::optional<ConnectionShare::Place> ConnectionShare::Take(std::string_view address) {
  std::string key(address);
  {
    std::lock_guard lock(counts_->mu);
    if (counts_->total >= limits_.total) return std::nullopt;
    std::size_t& held = counts_->byAddress[key];
    if (held >= limits_.perAddress) {
      if (held == 0) counts_->byAddress.erase(key);
      return std::nullopt;
    }
    ++held;
    ++counts_->total;
  }
  return Place(counts_, std::move(key));
}

std::size_t ConnectionShare::Held(std::string_view address) const {
  std::lock_guard lock(counts_->mu);
  const auto it = counts_->byAddress.find(std::string(address));
  return it == counts_->byAddress.end() ? 0 : it->second;
}

std::size_t ConnectionShare::Held() const {
  std::lock_guard lock(counts_->mu);
  return counts_->total;
}

ConnectionShare::Place::Place(std::shared_ptr<Counts> counts, std::string address)
    : counts_(std::move(counts)), address_(std::move(address)) {}

ConnectionShare::Place::Place(Place&& other) noexcept
    : counts_(std::move(other.counts_)), address_(std::move(other.address_)) {}

ConnectionShare::Place& ConnectionShare::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = std::move(other.counts_);
    address_ = std::move(other.address_);
  }
  return *this;
}

ConnectionShare::Place::~Place() { release(); }

void ConnectionShare::Place::release() {
  if (!counts_) return;
  // Held here until the lock is let go: this may be the last reference,
  // and the counts hold the mutex.
  const std::shared_ptr<Counts> counts = std::move(counts_);
  std::lock_guard lock(counts->mu);
  // Entries go when their last place does: the table holds only the
  // addresses that are connected now.
  const auto it = counts->byAddress.find(address_);
  if (it != counts->byAddress.end() && --it->second == 0) counts->byAddress.erase(it);
  --counts->total;
}

}  // namespace tarv::http
