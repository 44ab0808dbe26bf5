#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/batch_send.h"
#include "platform/send_file.h"

#if defined(TARV_HAVE_URING)
#include <liburing.h>
#endif

namespace tarv::platform {

namespace {

void sendOneByOne(std::span<BatchSender::Item> items) {
  for (BatchSender::Item& item : items) {
    const SendResult r = SendSome(item.socket, item.data, item.size);
    item.sent = r.sent;
    item.failed = r.failed;
  }
}

}  // namespace

#if defined(TARV_HAVE_URING)

// The ring's size: a longer span goes to the kernel in submissions of this
// many sends.
constexpr unsigned kRingEntries = 128;

struct BatchSender::Ring {
  io_uring ring;
  ~Ring() { io_uring_queue_exit(&ring); }
};

BatchSender::BatchSender(bool batched) {
  if (!batched) return;
  io_uring ring;
  if (io_uring_queue_init(kRingEntries, &ring, 0) != 0) return;
  // Kernels before 5.6 have io_uring but no sends through it.
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  const bool canSend = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_SEND);
  if (probe != nullptr) io_uring_free_probe(probe);
  if (!canSend) {
    io_uring_queue_exit(&ring);
    return;
  }
  ring_ = std::make_unique<Ring>();
  ring_->ring = ring;
}

BatchSender::~BatchSender() = default;

void BatchSender::Send(std::span<Item> items) {
  // For one or two sockets the plain sends cost less than a submission.
  if (items.size() <= 2) {
    sendOneByOne(items);
    return;
  }
  while (!items.empty() && ring_) {
    io_uring& ring = ring_->ring;
    const auto count = static_cast<unsigned>(std::min<std::size_t>(items.size(), kRingEntries));
    for (unsigned i = 0; i < count; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);  // never null: the ring is empty
      // MSG_DONTWAIT: a full socket completes at once with EAGAIN rather
      // than waiting in the kernel, so every send completes in the submission.
      io_uring_prep_send(sqe, static_cast<int>(items[i].socket), items[i].data, items[i].size,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
      io_uring_sqe_set_data64(sqe, i);
    }
    std::array<bool, kRingEntries> done{};
    bool broken = io_uring_submit(&ring) != static_cast<int>(count);
    for (unsigned seen = 0; seen < count && !broken;) {
      io_uring_cqe* cqe = nullptr;
      const int e = io_uring_wait_cqe(&ring, &cqe);  // at once: the sends have completed
      if (e == -EINTR) continue;
      if (e < 0) {
        broken = true;
        break;
      }
      unsigned head = 0;
      unsigned n = 0;
      io_uring_for_each_cqe(&ring, head, cqe) {
        Item& item = items[io_uring_cqe_get_data64(cqe)];
        done[io_uring_cqe_get_data64(cqe)] = true;
        if (cqe->res >= 0) {
          item.sent = static_cast<std::size_t>(cqe->res);
        } else {
          item.failed = cqe->res != -EAGAIN;
        }
        ++n;
      }
      io_uring_cq_advance(&ring, n);
      seen += n;
    }
    if (broken) {
      // Whether the unfinished sends went out is unknown: those connections
      // cannot go on, and later batches go one by one.
      for (unsigned i = 0; i < count; ++i) items[i].failed = items[i].failed || !done[i];
      ring_.reset();
    }
    items = items.subspan(count);
  }
  sendOneByOne(items);
}

bool BatchSender::Batched() const { return ring_ != nullptr; }

#else

struct BatchSender::Ring {};

BatchSender::BatchSender(bool) {}
BatchSender::~BatchSender() = default;

void BatchSender::Send(std::span<Item> items) { sendOneByOne(items); }

bool BatchSender::Batched() const { return false; }

#endif

}  // namespace tarv::platform
