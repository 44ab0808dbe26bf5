/*
 * Keeps one WebSocket connection to OBS going from a coroutine, run, that loops over connectOnce
 * and turns the way each attempt ended into a state and a wait. While a connection is up,
 * connectOnce reads messages and hands answers to the pending requests and events to the snapshot.
 * The public methods post their work to the io_context, so the settings, the session and the
 * pending requests are touched on its one thread and need no lock. The snapshot is the exception:
 * State reads it from other threads, so a mutex guards it. Configure and Stop interrupt the loop
 * by cancelling its timer and aborting the session, and run then looks at the flags they set.
 */
#include "broadcast/link.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "broadcast/protocol.h"
#include "realtime/hub.h"

namespace tarv::broadcast {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// With this token an awaited operation hands back its error code as the first element of a tuple
// instead of throwing, which is why connectOnce can map each failure to an Ending.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr auto kFirstDelay = std::chrono::milliseconds(500);
constexpr auto kLongestDelay = std::chrono::seconds(10);
// From the TCP connect to Identified.
constexpr auto kHandshakeLimit = std::chrono::seconds(5);
// A link on which nothing arrives this long (a ping is sent halfway) is
// taken for lost: OBS's PC went away without closing it.
constexpr auto kIdleLimit = std::chrono::seconds(20);

constexpr std::string_view kNotRunningWords = "OBS is not running or its WebSocket server is off";

// Used by answer when OBS sends an error without a comment. The two output codes get a sentence of
// their own, and any other code is shown with the name of the request.
std::string failureWords(std::string_view requestType, int code) {
  switch (code) {
    case kStatusOutputRunning:
      return "OBS's output is already running";
    case kStatusOutputNotRunning:
      return "OBS's output is not running";
    default:
      return "OBS refused " + std::string(requestType) + " (code " + std::to_string(code) + ")";
  }
}

// The scenes of GetSceneList or SceneListChanged in OBS's own order: OBS
// gives them bottom first, sceneIndex 0 being the last.
std::vector<std::string> scenesOf(const json::Value& data) {
  std::vector<std::pair<double, std::string>> indexed;
  if (const json::Value* scenes = data.Find("scenes"); scenes && scenes->IsArray()) {
    for (const json::Value& scene : scenes->AsArray()) {
      const json::Value* name = scene.Find("sceneName");
      // An entry without a string name is left out rather than kept as an empty scene.
      if (name == nullptr || !name->IsString()) continue;
      indexed.emplace_back(NumberMember(scene, "sceneIndex"), name->AsString());
    }
  }
  // Sorting by falling index puts the top scene first: A at 0, B at 1 and C at 2 come out as C, B,
  // A. The sort is stable, so scenes with equal indexes keep the order they arrived in.
  std::stable_sort(indexed.begin(), indexed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> names;
  names.reserve(indexed.size());
  for (auto& [index, name] : indexed) names.push_back(std::move(name));
  return names;
}

// Works back from how long the output has been running: with now at 100000 and an outputDuration
// of 30000 ms the start is 70000.
std::int64_t startedAt(const json::Value& status, std::int64_t now) {
  return now - static_cast<std::int64_t>(NumberMember(status, "outputDuration"));
}

}  // namespace

std::string_view LinkStateName(LinkState state) {
  switch (state) {
    case LinkState::kOff:
      return "off";
    case LinkState::kConnecting:
      return "connecting";
    case LinkState::kConnected:
      return "connected";
    case LinkState::kWrongPassword:
      return "wrong-password";
    case LinkState::kUnreachable:
      return "unreachable";
    case LinkState::kReconnecting:
      return "reconnecting";
    case LinkState::kError:
      break;
  }
  // Reached by kError, and also by a value outside the enum.
  return "error";
}

// One connection to OBS, kept alive by whatever works on it.
struct Session {
  explicit Session(asio::io_context& ioc) : resolver(ioc), ws(ioc) {}
  tcp::resolver resolver;
  websocket::stream<beast::tcp_stream> ws;
  // The front text is the one being written. It stays here until its write completes because the
  // write refers to its bytes, and push_back on a deque does not move the elements already in it.
  std::deque<std::string> outgoing;
  // True while a write is under way. The stream allows one write at a time, so send starts one
  // only when this is false.
  bool writing = false;
  bool open = true;

  // Makes whatever is waiting on this connection finish with an error, which is how a blocked
  // connectOnce gets to return. The socket is closed without a WebSocket close handshake. Calling
  // it again is harmless, as errors from closing are dropped, and run does call it after sessions
  // that were already aborted.
  void Abort() {
    open = false;
    resolver.cancel();
    beast::get_lowest_layer(ws).cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
};

struct Link::Impl {
  // Declared first so that it is destroyed last: the work guard, the timers and the session are
  // all bound to it.
  asio::io_context ioc;
  // Keeps ioc.run() from returning while nothing is waiting; Stop releases it.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  std::thread thread;

  mutable std::mutex mu;  // guards `snapshot`
  Snapshot snapshot;

  std::vector<EventListener> eventListeners;
  std::vector<std::function<void()>> connectedListeners;
  std::vector<std::function<void()>> changeListeners;

  // The rest only on the link's thread.
  Settings settings;
  std::string password;
  bool configured = false;
  // run compares this with the value it last tried, and so can tell that a finished attempt used
  // outdated settings.
  std::uint64_t generation = 0;  // counts the changes of settings or password
  bool stopping = false;
  asio::steady_timer wake{ioc};
  std::shared_ptr<Session> session;
  // Set once OBS has sent Identified and cleared by run as soon as connectOnce returns. call
  // refuses requests while it is false.
  bool identified = false;
  // Lets a late reply to reread see that it belongs to an earlier connection.
  std::uint64_t sessionCount = 0;

  struct Pending {
    std::string requestType;
    Reply reply;
    std::shared_ptr<asio::steady_timer> timer;
  };
  // Requests awaiting an answer, by request id. An answer, the timer or the loss of the link takes
  // the entry out before replying, so whichever comes first is the one that replies. Ids go on
  // counting across connections and are not reused.
  std::map<std::string, Pending> pending;
  std::uint64_t nextRequestId = 0;

  // --- the snapshot

  template <typename Change>
  void update(Change change) {
    bool changed = false;
    {
      std::lock_guard lock(mu);
      // The copy makes it possible to tell a real change from an assignment of equal values, which
      // should not wake the listeners.
      Snapshot before = snapshot;
      change(snapshot);
      changed = !(before == snapshot);
    }
    // Listeners run after the lock is released, because one that calls State would otherwise lock
    // the same mutex twice and hang.
    if (changed) {
      for (const auto& listener : changeListeners) listener();
    }
  }

  void setState(LinkState state, std::string words) {
    update([&](Snapshot& s) {
      // Repeating the same state keeps its start time, so a series of failed retries shows when
      // the trouble began and not when the last attempt was made.
      if (s.state != state) s.since = realtime::NowMillis();
      s.state = state;
      s.words = std::move(words);
      if (state != LinkState::kConnected) {
        // What OBS holds is known only while connected; the last replay
        // stays, as the file does.
        Snapshot cleared;
        cleared.state = s.state;
        cleared.words = std::move(s.words);
        cleared.since = s.since;
        cleared.lastReplayFile = std::move(s.lastReplayFile);
        cleared.lastReplayAt = s.lastReplayAt;
        s = std::move(cleared);
      }
    });
  }

  // --- writing

  void send(const std::shared_ptr<Session>& s, std::string text) {
    // After Abort, texts are dropped here without notice; the requests they belong to are settled
    // by failPending or their timers.
    if (!s->open) return;
    s->outgoing.push_back(std::move(text));
    if (!s->writing) writeNext(s);
  }

  // Writes the front text and, on completion, goes on with the next until the queue is empty.
  // Needs a non-empty queue and no write under way. The handler holds the session, so it and the
  // text outlive the write even if run has let go of it.
  void writeNext(const std::shared_ptr<Session>& s) {
    s->writing = true;
    s->ws.async_write(asio::buffer(s->outgoing.front()),
                      [this, s](beast::error_code ec, std::size_t) {
                        s->outgoing.pop_front();
                        if (ec) {
                          s->writing = false;
                          // Aborting makes the pending read in connectOnce fail too, so a failed
                          // write ends the connection by the same path as a failed read.
                          s->Abort();
                          return;
                        }
                        if (s->outgoing.empty()) {
                          s->writing = false;
                        } else {
                          writeNext(s);
                        }
                      });
  }

  // --- requests

  void call(std::string requestType, json::Value data, Reply reply) {
    // Without an identified session the reply is called right here, before call returns, and
    // nothing is entered in pending.
    if (!identified || !session || !session->open) {
      reply(CallResult{CallResult::Status::kNotConnected, 0, "not connected to OBS", nullptr,
                       Clock::now()});
      return;
    }
    std::string id = std::to_string(++nextRequestId);
    auto timer = std::make_shared<asio::steady_timer>(ioc, kRequestTimeLimit);
    timer->async_wait([this, id](beast::error_code ec) {
      // An error means the timer was cancelled, because the request was answered or the link was
      // lost.
      if (ec) return;
      const auto found = pending.find(id);
      // Cancelling does not stop a handler that is already queued, so the request may have been
      // settled by now.
      if (found == pending.end()) return;
      Pending p = std::move(found->second);
      pending.erase(found);
      p.reply(CallResult{CallResult::Status::kTimedOut, 0,
                         "OBS did not answer " + p.requestType + " in 5 s", nullptr, Clock::now()});
    });
    // The text goes out before the entry exists, which is fine because an answer can be handled
    // only later on this same thread. The order also matters for requestType and id, which the
    // next line moves away.
    send(session, RequestText(requestType, id, data));
    pending.emplace(std::move(id), Pending{std::move(requestType), std::move(reply), timer});
  }

  void answer(const Response& response, Clock::time_point at) {
    const auto found = pending.find(response.requestId);
    // No entry means the request has already timed out, or the id was not one of ours; the answer
    // is ignored.
    if (found == pending.end()) return;
    Pending p = std::move(found->second);
    pending.erase(found);
    p.timer->cancel();
    CallResult result;
    // The moment the message was read, taken before it was parsed, so a caller can time things by
    // it.
    result.answeredAt = at;
    if (response.result) {
      result.status = CallResult::Status::kOk;
      result.code = response.code;
      result.data = response.responseData;
    } else {
      result.status = CallResult::Status::kFailed;
      result.code = response.code;
      result.comment =
          response.comment.empty() ? failureWords(p.requestType, response.code) : response.comment;
    }
    p.reply(result);
  }

  void failPending() {
    // The map is emptied before the first reply, so the replies work on a separate copy and cannot
    // disturb the loop. run has already cleared identified, so a request passed to call from a
    // reply is refused instead of joining the lost ones.
    auto failing = std::move(pending);
    pending.clear();
    for (auto& [id, p] : failing) {
      p.timer->cancel();
      p.reply(CallResult{CallResult::Status::kNotConnected, 0, "the link to OBS was lost", nullptr,
                         Clock::now()});
    }
  }

  // --- re-reading after a connect

  void reread() {
    // Sends seven reads at once and reports kConnected when the last of them has been settled.
    // Until then the state stays what it was, although requests are already accepted.
    const std::uint64_t count = sessionCount;
    auto left = std::make_shared<int>(0);
    auto finished = [this, count, left] {
      // A read that failed or timed out counts down as well, so one refusal does not hold back the
      // connected state; its fields just keep their values. The other two checks stop replies from
      // a connection that has since been replaced or lost.
      if (--*left > 0 || count != sessionCount || !identified) return;
      // Stored by the GetVersion read, which has been settled by now. It is copied first because
      // setState takes the lock itself.
      const std::string version = State().obsVersion;
      setState(LinkState::kConnected, "connected to OBS " + version);
      for (const auto& listener : connectedListeners) listener();
    };
    auto read = [&](std::string type, auto apply) {
      ++*left;
      // finished and apply are copied into the reply, since it runs after reread has returned and
      // its locals are gone.
      call(type, nullptr, [this, finished, apply](const CallResult& result) {
        if (result.status == CallResult::Status::kOk) {
          // Taken when the answer arrives, because the durations in it count back from about that
          // moment.
          const std::int64_t now = realtime::NowMillis();
          update([&](Snapshot& s) { apply(s, result.data, now); });
        }
        finished();
      });
    };
    read("GetVersion", [](Snapshot& s, const json::Value& d, std::int64_t) {
      s.obsVersion = StringMember(d, "obsVersion");
    });
    read("GetSceneList", [](Snapshot& s, const json::Value& d, std::int64_t) {
      s.scenes = scenesOf(d);
      // Passes the present scene along as the fallback, so an answer without the name does not
      // blank it.
      s.programScene = StringMember(d, "currentProgramSceneName", s.programScene);
    });
    read("GetCurrentProgramScene", [](Snapshot& s, const json::Value& d, std::int64_t) {
      s.programScene = StringMember(d, "currentProgramSceneName", s.programScene);
    });
    read("GetStreamStatus", [](Snapshot& s, const json::Value& d, std::int64_t now) {
      s.streaming = BoolMember(d, "outputActive");
      s.streamingSince = s.streaming ? startedAt(d, now) : 0;
    });
    read("GetRecordStatus", [](Snapshot& s, const json::Value& d, std::int64_t now) {
      s.recording = BoolMember(d, "outputActive");
      s.recordingPaused = BoolMember(d, "outputPaused");
      s.recordingSince = s.recording ? startedAt(d, now) : 0;
    });
    read("GetRecordDirectory", [](Snapshot& s, const json::Value& d, std::int64_t) {
      s.recordFolder = StringMember(d, "recordDirectory");
    });
    read("GetReplayBufferStatus", [](Snapshot& s, const json::Value& d, std::int64_t) {
      s.replayBuffer = BoolMember(d, "outputActive");
    });
  }

  // --- events

  void takeEvent(const Event& event, Clock::time_point at) {
    const std::string& type = event.eventType;
    const json::Value& d = event.eventData;
    const std::int64_t now = realtime::NowMillis();
    const std::string outputState = StringMember(d, "outputState");
    if (type == "CurrentProgramSceneChanged") {
      update([&](Snapshot& s) { s.programScene = StringMember(d, "sceneName", s.programScene); });
    } else if (type == "SceneListChanged") {
      update([&](Snapshot& s) { s.scenes = scenesOf(d); });
    } else if (type == "SceneNameChanged") {
      const std::string from = StringMember(d, "oldSceneName");
      const std::string to = StringMember(d, "sceneName");
      update([&](Snapshot& s) {
        // Renaming in place keeps the scene's position in the list; the program scene is held by
        // name and has to follow.
        std::replace(s.scenes.begin(), s.scenes.end(), from, to);
        if (s.programScene == from) s.programScene = to;
      });
    } else if (type == "StreamStateChanged") {
      update([&](Snapshot& s) {
        if (outputState == "OBS_WEBSOCKET_OUTPUT_STARTED") {
          s.streaming = true;
          s.streamingSince = now;
        } else if (!BoolMember(d, "outputActive")) {
          s.streaming = false;
          s.streamingSince = 0;
        }
      });
    } else if (type == "RecordStateChanged") {
      update([&](Snapshot& s) {
        if (outputState == "OBS_WEBSOCKET_OUTPUT_STARTED") {
          s.recording = true;
          s.recordingPaused = false;
          s.recordingSince = now;
        } else if (outputState == "OBS_WEBSOCKET_OUTPUT_PAUSED") {
          s.recordingPaused = true;
        } else if (outputState == "OBS_WEBSOCKET_OUTPUT_RESUMED") {
          s.recordingPaused = false;
        } else if (!BoolMember(d, "outputActive")) {
          s.recording = false;
          s.recordingPaused = false;
          s.recordingSince = 0;
        }
      });
    } else if (type == "ReplayBufferStateChanged") {
      update([&](Snapshot& s) {
        // Off as soon as OBS reports stopping, even if the output still counts as active then.
        s.replayBuffer =
            outputState == "OBS_WEBSOCKET_OUTPUT_STARTED" ||
            (BoolMember(d, "outputActive") && outputState != "OBS_WEBSOCKET_OUTPUT_STOPPING");
      });
    } else if (type == "ReplayBufferSaved") {
      update([&](Snapshot& s) {
        s.lastReplayFile = StringMember(d, "savedReplayPath");
        s.lastReplayAt = now;
      });
    } else if (type == "ExitStarted") {
      // OBS has announced its exit: the state changes now, without waiting for the socket to
      // close. The reading goes on until the connection really ends.
      setState(LinkState::kReconnecting, "reconnecting");
    }
    for (const auto& listener : eventListeners) listener(type, d, at);
  }

  // --- the connection

  enum class Ending { kLost, kRefused, kSilent, kNoHost, kWrongPassword, kFailed };
  struct Ended {
    Ending ending;
    std::string words;
    bool wasIdentified = false;
  };

  // Makes one attempt from resolving the host to the end of the link, and returns only when the
  // connection is over. While it is up, this coroutine is the one reader and dispatches each
  // message in the order it came.
  asio::awaitable<Ended> connectOnce() {
    auto s = std::make_shared<Session>(ioc);
    session = s;
    // Copies, because Configure can change the members while this coroutine is suspended, and one
    // attempt must use one set of settings throughout.
    const Settings target = settings;
    const std::string secret = password;
    const std::string where = target.host + ":" + std::to_string(target.port);

    auto [resolveError, endpoints] =
        co_await s->resolver.async_resolve(target.host, std::to_string(target.port), kAwait);
    if (resolveError) {
      co_return Ended{Ending::kNoHost, "cannot find the host " + target.host};
    }
    auto& tcpStream = beast::get_lowest_layer(s->ws);
    // One deadline for the connect and the steps after it, not five seconds for each. It stands
    // until expires_never below.
    tcpStream.expires_after(kHandshakeLimit);
    auto [connectError, endpoint] = co_await tcpStream.async_connect(endpoints, kAwait);
    if (connectError) {
      if (connectError == beast::error::timeout) {
        co_return Ended{Ending::kSilent,
                        "OBS at " + where + " does not answer (is that PC on, and TCP " +
                            std::to_string(target.port) + " open in its firewall?)"};
      }
      co_return Ended{Ending::kRefused, std::string(kNotRunningWords)};
    }
    s->ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::sec_websocket_protocol, kSubprotocol);
    }));
    // Allows messages up to 16777216 bytes; a larger one fails the read and so ends the
    // connection.
    s->ws.read_message_max(16 * 1024 * 1024);
    auto [handshakeError] = co_await s->ws.async_handshake(target.host, "/", kAwait);
    if (handshakeError) {
      if (handshakeError == beast::error::timeout) {
        co_return Ended{Ending::kSilent, "OBS at " + where + " does not answer"};
      }
      co_return Ended{Ending::kFailed, where + " is not OBS's WebSocket server"};
    }
    s->ws.text(true);
    beast::flat_buffer buffer;

    // Hello, Identify, Identified: all within the handshake's limit.
    auto readMessage =
        [&]() -> asio::awaitable<std::pair<beast::error_code, std::optional<Message>>> {
      // A read appends to the buffer, so without this the previous message would be parsed again
      // in front of the new one.
      buffer.clear();
      auto [ec, n] = co_await s->ws.async_read(buffer, kAwait);
      if (ec) co_return std::pair{ec, std::optional<Message>()};
      co_return std::pair{ec, ReadMessage(beast::buffers_to_string(buffer.data()))};
    };
    // Translates a failed read. A close frame is judged by its code; a timeout means a silent host
    // before Identified but a lost link afterwards, and whatever is left counts as lost.
    auto closed = [&](beast::error_code ec, bool wasIdentified) -> Ended {
      if (ec == websocket::error::closed) {
        const int code = s->ws.reason().code;
        if (code == kCloseAuthenticationFailed) {
          return {Ending::kWrongPassword, "wrong password", wasIdentified};
        }
        if (code == kCloseUnsupportedRpcVersion) {
          return {Ending::kFailed, "this OBS does not speak version 5 of its WebSocket protocol",
                  wasIdentified};
        }
      }
      if (ec == beast::error::timeout && !wasIdentified) {
        return {Ending::kSilent, "OBS at " + where + " does not answer", wasIdentified};
      }
      return {Ending::kLost, "reconnecting", wasIdentified};
    };

    auto [helloError, hello] = co_await readMessage();
    if (helloError) co_return closed(helloError, false);
    std::optional<Hello> greeting;
    // The first message has to be Hello; anything else means that another kind of server is
    // listening there.
    if (hello && hello->op == static_cast<int>(Op::kHello)) greeting = ReadHello(hello->data);
    if (!greeting) co_return Ended{Ending::kFailed, where + " is not OBS's WebSocket server"};
    std::optional<std::string> authentication;
    // OBS sends a challenge only when it wants a password; without one Identify goes out with no
    // authentication.
    if (greeting->challenge) {
      authentication = AuthenticationString(secret, *greeting->salt, *greeting->challenge);
    }
    send(s, IdentifyText(authentication));
    auto [identifiedError, identifiedMessage] = co_await readMessage();
    if (identifiedError) co_return closed(identifiedError, false);
    if (!identifiedMessage || identifiedMessage->op != static_cast<int>(Op::kIdentified)) {
      co_return Ended{Ending::kFailed, where + " is not OBS's WebSocket server"};
    }

    // The handshake deadline must go, or it would cut off the working link after five seconds.
    // From here the WebSocket stream's own idle timeout watches the connection.
    tcpStream.expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeLimit;
    timeouts.idle_timeout = kIdleLimit;
    timeouts.keep_alive_pings = true;
    s->ws.set_option(timeouts);
    // Both lines must come before reread: call refuses requests until identified is set, and
    // reread notes the new count to recognise its own replies.
    identified = true;
    ++sessionCount;
    reread();

    for (;;) {
      auto [ec, message] = co_await readMessage();
      if (ec) co_return closed(ec, true);
      // A message that cannot be read is skipped and the link stays up.
      if (!message) continue;
      const Clock::time_point at = Clock::now();
      if (message->op == static_cast<int>(Op::kRequestResponse)) {
        if (auto response = ReadResponse(message->data)) answer(*response, at);
      } else if (message->op == static_cast<int>(Op::kEvent)) {
        if (auto event = ReadEvent(message->data)) takeEvent(*event, at);
      }
    }
  }

  // Returns when the delay has passed or wake is cancelled, and does not say which; run checks
  // stopping and generation again after it.
  asio::awaitable<void> waitFor(Clock::duration delay) {
    wake.expires_after(delay);
    co_await wake.async_wait(kAwait);
  }

  asio::awaitable<void> run() {
    auto delay = Clock::duration(kFirstDelay);
    bool lost = false;  // an established link was lost, and is not back yet
    std::uint64_t tried = generation;
    for (;;) {
      if (stopping) co_return;
      if (!configured || !settings.enabled) {
        setState(LinkState::kOff, "off");
        // In effect waits until Configure or Stop cancels the timer. Half the largest duration
        // leaves room for adding the present time.
        co_await waitFor(Clock::duration::max() / 2);
        continue;
      }
      if (tried != generation) {
        tried = generation;
        delay = kFirstDelay;
        lost = false;
      }
      // Only a link that was off shows connecting. Retries leave the shown state alone, so it does
      // not flicker between unreachable and connecting.
      if (State().state == LinkState::kOff) setState(LinkState::kConnecting, "connecting");
      Ended ended = co_await connectOnce();
      // identified goes first, so that requests are refused while the session is taken down and
      // the waiting ones are failed.
      identified = false;
      session->Abort();
      session.reset();
      failPending();
      if (stopping) co_return;
      // Skips the state change as well, so the outcome of the old settings is not shown for the
      // new ones.
      if (tried != generation) continue;  // new settings: at once
      if (ended.wasIdentified) {
        lost = true;
        delay = kFirstDelay;
      }
      switch (ended.ending) {
        case Ending::kWrongPassword:
          setState(LinkState::kWrongPassword, ended.words);
          co_await waitFor(Clock::duration::max() / 2);
          // Continues the outer loop without touching the delay; the wait above ends when
          // Configure brings a change or Stop is called.
          continue;
        case Ending::kLost:
          setState(LinkState::kReconnecting, "reconnecting");
          break;
        case Ending::kRefused:
        case Ending::kSilent:
          // Shortly after a loss, a refusal most likely means OBS is restarting, so it is shown as
          // reconnecting and not yet as unreachable.
          if (lost) {
            setState(LinkState::kReconnecting, "reconnecting");
          } else {
            setState(LinkState::kUnreachable, ended.words);
          }
          break;
        case Ending::kNoHost:
        case Ending::kFailed:
          setState(LinkState::kError, ended.words);
          break;
      }
      co_await waitFor(delay);
      // After a loss the waits are 0.5, 1, 2, 4, 8 and 10 s. Once the 10 s wait is over, 25.5 s of
      // waiting in all, the next refused attempt is shown as unreachable.
      if (delay >= kLongestDelay) lost = false;
      delay = std::min<Clock::duration>(delay * 2, kLongestDelay);
    }
  }

  Snapshot State() const {
    std::lock_guard lock(mu);
    return snapshot;
  }
};

Link::Link() : impl_(std::make_unique<Impl>()) {}

Link::~Link() { Stop(); }

void Link::Start() {
  // A second Start while the thread exists does nothing. Work posted before the first Start stays
  // queued until the thread runs it.
  if (impl_->thread.joinable()) return;
  asio::co_spawn(impl_->ioc, impl_->run(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

void Link::Stop() {
  if (!impl_->thread.joinable()) return;
  // Posted because these members belong to the link's thread. Cancelling wake ends a wait, Abort
  // ends an attempt or a live link, and dropping the work guard lets run() return when no handlers
  // are left.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    impl->stopping = true;
    impl->wake.cancel();
    if (impl->session) impl->session->Abort();
    impl->work.reset();
  });
  impl_->thread.join();
}

void Link::Configure(const Settings& settings, std::string password) {
  asio::post(impl_->ioc, [impl = impl_.get(), settings, password = std::move(password)]() mutable {
    // Without the configured flag, a first call with default settings and an empty password would
    // count as no change.
    if (impl->configured && impl->settings == settings && impl->password == password) return;
    impl->configured = true;
    impl->settings = settings;
    impl->password = std::move(password);
    ++impl->generation;
    // run is suspended either in a wait or in connectOnce; these two lines cover both cases, and
    // the raised generation tells it why it was woken.
    impl->wake.cancel();
    if (impl->session) impl->session->Abort();
  });
}

Snapshot Link::State() const { return impl_->State(); }

void Link::Call(std::string requestType, json::Value data, Reply reply) {
  asio::post(impl_->ioc, [impl = impl_.get(), requestType = std::move(requestType),
                          data = std::move(data), reply = std::move(reply)]() mutable {
    impl->call(std::move(requestType), std::move(data), std::move(reply));
  });
}

void Link::After(std::chrono::milliseconds delay, std::function<void()> work) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->ioc, delay);
  // The handler holds the timer, which would otherwise be destroyed, and so cancelled, when After
  // returns.
  timer->async_wait([timer, impl = impl_.get(), work = std::move(work)](beast::error_code ec) {
    if (!ec && !impl->stopping) work();
  });
}

// The listener lists have no lock, which is why adding must be finished before Start.
void Link::OnEvent(EventListener listener) { impl_->eventListeners.push_back(std::move(listener)); }

void Link::OnConnected(std::function<void()> listener) {
  impl_->connectedListeners.push_back(std::move(listener));
}

void Link::OnChange(std::function<void()> listener) {
  impl_->changeListeners.push_back(std::move(listener));
}

}  // namespace tarv::broadcast
