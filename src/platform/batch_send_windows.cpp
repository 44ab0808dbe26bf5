/*
 * Sends to each socket with a separate SendSome call, whatever the constructor was asked for.
 */
#include "platform/batch_send.h"
#include "platform/send_file.h"

namespace tarv::platform {

// The defaulted destructor needs a complete type to delete through ring_.
struct BatchSender::Ring {};

BatchSender::BatchSender(bool) {}
BatchSender::~BatchSender() = default;

void BatchSender::Send(std::span<Item> items) {
  for (Item& item : items) {
    const SendResult r = SendSome(item.socket, item.data, item.size);
    item.sent = r.sent;
    item.failed = r.failed;
  }
}

bool BatchSender::Batched() const { return false; }

}  // namespace tarv::platform
