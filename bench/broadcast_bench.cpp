// What one broadcast of a state document (a message of about 300 bytes)
// costs the server, per client, with 1, 100 and 1000 clients joined.
//
// BM_BroadcastToSessions runs the real path: the clients are the server's
// own WebSocket sessions over loopback TCP connections in this process, and
// one iteration is Hub::Broadcast followed by running the I/O context until
// nothing it queued is left. So it counts the encoding and framing, each
// session's lock and the sends: in batches through io_uring (second
// argument 1, where the system has it) or one send per client (0). The
// clients' ends are read (and each checked for exactly one frame) with the
// timer paused.
//
// BM_BroadcastQueueOnly is the hub alone: clients that only hold the message
// in a queue, as a session's queue does before its write loop takes it.
// The difference between the two is what the sessions and the kernel cost.
//
// "per_client" is the time of one iteration divided by the client count.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/server.h"
#include "http/websocket_session.h"
#include "json/reader.h"
#include "realtime/hub.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace tarv;

// A state document as the controller sends it: its message is 300 bytes.
const json::Document& stateDocument() {
  static const json::Document document = json::MakeDocument(
      json::Read(R"({"configTab":{"stingerImage":{"file":"stinger.webm","folder":"stingers",)"
                 R"("mode":"single"}},"stingerRequestId":12,"tarv":[{"pName1":"Player One",)"
                 R"("pName2":"Player Two","pScore1":3,"pScore2":2,"round":"Semi-final"}],)"
                 R"("winAnimeRequestId":4})",
                 json::Mode::kExactlyOne)
          .value());
  return document;
}

// The size on the wire of the frame that carries `message`: a server's
// frames are not masked.
std::size_t frameBytes(std::size_t message) {
  return message + (message < 126 ? 2 : message < 65536 ? 4 : 10);
}

// N clients joined to a hub through real sessions over loopback TCP.
class Sessions {
 public:
  Sessions(std::size_t n, bool batched)
      : hub(batched), acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    auto upgrade = std::make_shared<http::WebSocketUpgrade>();
    upgrade->open = [this](const std::shared_ptr<http::WebSocketPeer>& peer) {
      hub.Join(peer, {});
    };
    upgrade->closed = [this](const std::shared_ptr<http::WebSocketPeer>& peer) { hub.Leave(peer); };
    for (std::size_t i = 0; i < n; ++i) {
      tcp::socket& client = clients_.emplace_back(ioc_);
      client.connect(acceptor_.local_endpoint());
      client.set_option(tcp::no_delay(true));
      client.non_blocking(true);
      tcp::socket server = acceptor_.accept();
      server.set_option(tcp::no_delay(true));
      server.non_blocking(true);
      auto session = std::make_shared<http::WebSocketSession>(std::move(server), kKey, options_);
      asio::co_spawn(ioc_, http::WebSocketSession::Run(session, upgrade), asio::detached);
      sessions_.push_back(std::move(session));
    }
    while (hub.ClientCount() < n) ioc_.run_one();
    // Each client's handshake answer, before any message.
    for (tcp::socket& client : clients_) {
      std::string answer;
      while (!answer.ends_with("\r\n\r\n")) {
        char byte;
        boost::system::error_code ec;
        if (client.read_some(asio::buffer(&byte, 1), ec) == 1) {
          answer += byte;
        } else if (ec != asio::error::would_block) {
          throw boost::system::system_error(ec);
        }
      }
    }
  }

  ~Sessions() {
    hub.CloseAll();
    for (tcp::socket& client : clients_) client.close();
    ioc_.run();
    sessions_.clear();
  }

  // Runs what the broadcast queued until nothing is left to run.
  void RunQueued() {
    while (ioc_.poll() > 0) {
    }
  }

  // Reads exactly `bytes` (one frame) from every client; false when a
  // client gets something else.
  bool ReadFromEach(std::size_t bytes) {
    for (tcp::socket& client : clients_) {
      std::size_t got = 0;
      while (got < bytes) {
        boost::system::error_code ec;
        got += client.read_some(asio::buffer(buffer_.data() + got, bytes - got), ec);
        if (ec == asio::error::would_block) {
          RunQueued();
        } else if (ec) {
          return false;
        }
      }
      // A text frame, final, and nothing after it.
      if (static_cast<unsigned char>(buffer_[0]) != 0x81 || client.available() != 0) return false;
    }
    return true;
  }

  realtime::Hub hub;

 private:
  static constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  http::ServerOptions options_;
  std::deque<tcp::socket> clients_;
  std::vector<std::shared_ptr<http::WebSocketSession>> sessions_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

void reportPerClient(benchmark::State& state, std::size_t clients) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * clients));
  state.counters["per_client"] = benchmark::Counter(
      static_cast<double>(clients),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BroadcastToSessions(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Sessions sessions(n, state.range(1) != 0);
  if (state.range(1) != 0 && !sessions.hub.Batched()) {
    state.SkipWithError("io_uring is not available here");
    return;
  }
  const auto message =
      realtime::EncodeMessage("state:update", *stateDocument(), realtime::NowMillis());
  const std::size_t frame = frameBytes(message.value().size());
  state.SetLabel(std::to_string(message.value().size()) + " B message");
  for (auto _ : state) {
    sessions.hub.Broadcast("state:update", *stateDocument());
    sessions.RunQueued();
    state.PauseTiming();
    const bool received = sessions.ReadFromEach(frame);
    state.ResumeTiming();
    if (!received) {
      state.SkipWithError("a client did not receive the message as one frame");
      break;
    }
  }
  reportPerClient(state, n);
}

// Holds what it is sent, as a session's queue does; keeps the last few.
class QueueingPeer final : public http::WebSocketPeer {
 public:
  void Send(http::Frame frame) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(frame));
    if (queue_.size() > 8) queue_.pop_front();
  }
  void Close() override {}

 private:
  std::mutex mu_;
  std::deque<std::shared_ptr<const std::string>> queue_;
};

void BM_BroadcastQueueOnly(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  realtime::Hub hub;
  std::vector<std::shared_ptr<QueueingPeer>> peers;
  for (std::size_t i = 0; i < n; ++i) {
    peers.push_back(std::make_shared<QueueingPeer>());
    hub.Join(peers.back(), {});
  }
  for (auto _ : state) hub.Broadcast("state:update", *stateDocument());
  reportPerClient(state, n);
}

BENCHMARK(BM_BroadcastToSessions)
    ->ArgsProduct({{1, 100, 1000}, {0, 1}})
    ->ArgNames({"clients", "batched"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BroadcastQueueOnly)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
