/*
 * Answers the requests that show the link to OBS, set or clear its password, switch the program
 * scene and save the replay buffer. The two actions check the request and then a snapshot of the
 * link, and answer from the callback of a call to OBS, so the response has to stay alive until
 * done has run. A saved replay takes two messages, the call's result and an event with the file's
 * path, which may come in either order. A ReplayWait joins them, and the list of waits, shared
 * between threads, is touched under replayMu_.
 */
#include "handlers/broadcast_handlers.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "broadcast/protocol.h"
#include "handlers/json_handlers.h"
#include "handlers/system_handlers.h"
#include "http/path.h"
#include "http/websocket.h"
#include "util/log.h"

namespace tarv::handlers {

namespace {

using broadcast::CallResult;

// Answers a failed request the way every OBS action does.
void writeFailure(http::Response& w, const CallResult& result) {
  // Both callers deal with kOk before they come here; it shares the last branch so that the switch
  // names each status it knows.
  switch (result.status) {
    case CallResult::Status::kNotConnected:
      http::WriteError(w, "not connected to OBS", 503);
      break;
    case CallResult::Status::kTimedOut:
      http::WriteError(w, result.comment, 504);
      break;
    case CallResult::Status::kFailed:
    case CallResult::Status::kOk:
      http::WriteError(w, "OBS: " + result.comment, 502);
      break;
  }
}

}  // namespace

http::Handler BroadcastHandler::HandleState() {
  return [this](const http::Request& r, http::Response& w) {
    if (!http::AllowOnly(r, w, "GET")) return;
    WriteJSON(w, broadcast_.Answer());
  };
}

http::Handler BroadcastHandler::HandlePassword() {
  return [this](const http::Request& r, http::Response& w) {
    if (r.method != "PUT" && r.method != "DELETE") {
      w.headers.Set("Allow", "PUT, DELETE");
      http::WriteError(w, "Method not allowed", 405);
      return;
    }
    if (!FromOurOwnSite(r, w)) return;
    // A body of exactly kMaxPasswordBytes still passes; a DELETE is not measured, since its body
    // is ignored below.
    if (r.method == "PUT" && r.body.size() > broadcast::kMaxPasswordBytes) {
      http::WriteError(w, "the password is longer than 1 KiB", 413);
      return;
    }
    // The view borrows the request's body, so it is good for this call alone. A DELETE becomes the
    // empty password, the same as a PUT without a body.
    const std::string_view password = r.method == "PUT" ? std::string_view(r.body) : "";
    if (Error e = broadcast_.SetPassword(password)) {
      log::Event("broadcast: " + e.message());
      http::WriteError(w, e.message(), 500);
      return;
    }
    // Answered from what is held after the change, not from the request, and without the password
    // itself.
    WriteJSON(w, json::Object::FromMembers({{"passwordSet", broadcast_.password().IsSet()}}));
  };
}

http::LaterHandler BroadcastHandler::HandleScene() {
  return [this](const http::Request& r, http::Response& w, http::Done done) {
    if (!AdmitAction(r, w)) return done();
    const auto name = http::QueryValue(r.query, "name");
    if (!name || name->empty()) {
      http::WriteError(w, "the query needs name=<OBS scene>", 400);
      return done();
    }
    // A snapshot: the link may drop or the scenes change before the call below is made, so its
    // callback handles those failures again.
    const broadcast::Snapshot state = broadcast_.link().State();
    if (state.state != broadcast::LinkState::kConnected) {
      http::WriteError(w, "not connected to OBS: " + state.words, 503);
      return done();
    }
    // The name has to match exactly, case included. An unknown one is answered here without a call
    // to OBS.
    if (std::find(state.scenes.begin(), state.scenes.end(), *name) == state.scenes.end()) {
      http::WriteError(w, "OBS has no scene named \"" + *name + "\"", 404);
      return done();
    }
    // The callback runs after this handler may have returned, so it owns done and a copy of the
    // name; w is borrowed and lives until done runs.
    broadcast_.link().Call("SetCurrentProgramScene",
                           json::Object::FromMembers({{"sceneName", *name}}),
                           [&w, done = std::move(done), scene = *name](const CallResult& result) {
                             if (result.status == CallResult::Status::kOk) {
                               WriteJSON(w, json::Object::FromMembers({{"programScene", scene}}));
                             } else if (result.status == CallResult::Status::kFailed &&
                                        result.code == broadcast::kStatusResourceNotFound) {
                               http::WriteError(w, "OBS has no scene named \"" + scene + "\"", 404);
                             } else {
                               writeFailure(w, result);
                             }
                             // Runs once on every branch and comes last, as w must not be touched
                             // after it.
                             done();
                           });
  };
}

// A replay asked for: answered once OBS has said where it put the file.
// Touched on the link's thread alone once listed.
struct BroadcastHandler::ReplayWait {
  http::Response* w;
  http::Done done;
  bool saved = false;  // OBS took the request
  std::optional<std::string> file;
  // Keeps done from running twice: the time limit set in HandleReplay still fires after a replay
  // has been answered.
  bool answered = false;

  // Called after each half arrives. The first call finds the other half missing and returns; the
  // second one answers.
  void Answer() {
    if (answered || !saved || !file) return;
    answered = true;
    WriteJSON(*w, json::Object::FromMembers({{"file", *file}}));
    done();
  }
  // Takes a function rather than a message, so that nothing touches w when the wait was answered
  // earlier and the response may be gone.
  void Fail(const std::function<void()>& write) {
    if (answered) return;
    answered = true;
    write();
    done();
  }
};

BroadcastHandler::BroadcastHandler(broadcast::Broadcast& broadcast) : broadcast_(broadcast) {
  broadcast_.link().OnEvent([this](const std::string& type, const json::Value& data,
                                   std::chrono::steady_clock::time_point) {
    if (type != "ReplayBufferSaved") return;
    std::vector<std::shared_ptr<ReplayWait>> waits;
    {
      // The list is copied so that the lock is free during the loop: forget takes the same mutex,
      // which would deadlock, and erases from the list being walked.
      std::lock_guard lock(replayMu_);
      waits = replayWaits_;
    }
    for (const auto& wait : waits) {
      // One event gives its path to every listed wait. Those whose request OBS has accepted answer
      // now; the others keep the path until their result comes.
      wait->file = broadcast::StringMember(data, "savedReplayPath");
      wait->Answer();
      if (wait->answered) forget(wait);
    }
  });
}

void BroadcastHandler::forget(const std::shared_ptr<ReplayWait>& wait) {
  std::lock_guard lock(replayMu_);
  // Compares pointers, and does nothing for a wait that has already left the list, as when the
  // time limit fires after an answer.
  std::erase(replayWaits_, wait);
}

http::LaterHandler BroadcastHandler::HandleReplay() {
  return [this](const http::Request& r, http::Response& w, http::Done done) {
    if (!AdmitAction(r, w)) return done();
    const broadcast::Snapshot state = broadcast_.link().State();
    if (state.state != broadcast::LinkState::kConnected) {
      http::WriteError(w, "not connected to OBS: " + state.words, 503);
      return done();
    }
    if (!state.replayBuffer) {
      http::WriteError(w, "OBS's replay buffer is not running", 409);
      return done();
    }
    // Shared by the list, the call's callback and the timer, so it lives until the last of them
    // lets go.
    auto wait = std::make_shared<ReplayWait>();
    wait->w = &w;
    wait->done = std::move(done);
    {
      // Listed before the call is made: the event can overtake the call's result, and a wait not
      // yet listed would miss its file.
      std::lock_guard lock(replayMu_);
      replayWaits_.push_back(wait);
    }
    broadcast::Link& link = broadcast_.link();
    link.Call("SaveReplayBuffer", nullptr, [this, wait, &link](const CallResult& result) {
      if (result.status == CallResult::Status::kOk) {
        // If the event came first, Answer completes here. Otherwise the wait stays listed, and the
        // time limit starts from this point, not from the request's arrival.
        wait->saved = true;
        wait->Answer();
        if (wait->answered) return forget(wait);
        // The file is named in an event; OBS that never sends it is given
        // the request's own time limit.
        link.After(
            std::chrono::duration_cast<std::chrono::milliseconds>(broadcast::kRequestTimeLimit),
            [this, wait] {
              // The timer is not cancelled by an answer; Fail then returns at once and forget
              // finds nothing to erase.
              wait->Fail([&] {
                http::WriteError(*wait->w, "OBS did not say where it saved the replay in 5 s", 504);
              });
              forget(wait);
            });
        return;
      }
      wait->Fail([&] {
        if (result.status == CallResult::Status::kFailed &&
            result.code == broadcast::kStatusOutputNotRunning) {
          // The same answer as the check before the call, for a buffer that stopped between the
          // snapshot and the call.
          http::WriteError(*wait->w, "OBS's replay buffer is not running", 409);
        } else {
          writeFailure(*wait->w, result);
        }
      });
      forget(wait);
    });
  };
}

}  // namespace tarv::handlers
