// Sending one buffer to many connected, non-blocking sockets with as few
// system calls as the system allows: on Linux all of them in one io_uring
// submission where the kernel offers io_uring (containers often forbid it),
// elsewhere one send per socket. No send ever waits: a socket takes what it
// can, possibly nothing, and the caller sends the rest later.
//
// One BatchSender is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tarv::platform {

class BatchSender {
 public:
  struct Item {
    std::intptr_t socket = -1;
    const char* data = nullptr;
    std::size_t size = 0;
    // Set by Send: the bytes the socket took, and whether the connection
    // is broken.
    std::size_t sent = 0;
    bool failed = false;
  };

  // With `batched` false, or where batching cannot be set up, one send per
  // socket.
  explicit BatchSender(bool batched = true);
  ~BatchSender();
  BatchSender(const BatchSender&) = delete;
  BatchSender& operator=(const BatchSender&) = delete;

  // Sends each item's bytes to its socket, in the items' order.
  void Send(std::span<Item> items);

  // Whether sends go to the kernel in batches.
  bool Batched() const;

 private:
  struct Ring;
  std::unique_ptr<Ring> ring_;
};

}  // namespace tarv::platform
