/*
 * Turns one-request actions on scenes, timers, up next and lower thirds into changes of the state
 * document. Each handler admits the request, checks its path and query, and builds a rule that
 * computes the new state from the current one. act then runs that rule inside the change pipeline
 * and writes the answer. Whatever can be refused from the request alone is refused before act,
 * while done still belongs to the handler; afterwards the pipeline owns it.
 */
#include "handlers/flow_handlers.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "handlers/history_handlers.h"
#include "handlers/json_handlers.h"
#include "handlers/system_handlers.h"
#include "http/path.h"
#include "http/websocket.h"
#include "realtime/server_clock.h"
#include "show/lower_thirds.h"
#include "show/scenes.h"
#include "show/timed_changes.h"
#include "show/timers.h"
#include "show/up_next.h"

namespace tarv::handlers {

namespace {

using Rule = std::function<show::Ruling(const json::Value& state)>;

// The last part of the path below `prefix` ("/api/lower-thirds/next":
// "next"), decoded; nothing for a path with more parts or none.
std::optional<std::string> partBelow(const http::Request& r, std::string_view prefix) {
  // Split before decoding, so that an escaped slash stays inside its part: "a%2Fb" is one part,
  // "a/b" is two and gives nothing.
  std::string_view rest = r.rawPath;
  if (!rest.starts_with(prefix)) return std::nullopt;
  rest.remove_prefix(prefix.size());
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
  return http::PercentDecode(rest);
}

// Makes the change that `rule` rules through `changes` as the request's
// action, and answers what the rule answers with the version stored.
void act(change::Pipeline& changes, const change::Document& state, const http::Request& r,
         http::Response& w, http::Done done, const Rule& rule) {
  // Filled by the first function below and written by the second. Both borrow this frame, the rule
  // included, so they have to run before Change returns; done alone is handed over.
  json::Value answer;
  changes.Change(
      state, IfMatchOf(r), {history::By::kAction, ClientOf(r)},
      [&](const json::Value& current) -> change::Made {
        show::Ruling ruling = rule(current);
        // Taken out first, because the next line gives the rest of the ruling away.
        answer = std::move(ruling.answer);
        return show::MadeOf(std::move(ruling));
      },
      [&](const change::Outcome& outcome) {
        // True means that the refusal has been written, so neither the ETag nor the rule's answer
        // may follow.
        if (WriteRefusal(w, outcome)) return;
        w.headers.Set("ETag", EntityTag(outcome.stored.version));
        WriteJSON(w, answer);
      },
      std::move(done));
}

// Ends a request that has not reached act. The caller must return straight after, as done has run;
// hence the handlers' "return refuse(...)".
void refuse(http::Response& w, http::Done& done, std::string_view message, int status) {
  http::WriteError(w, message, status);
  done();
}

}  // namespace

http::LaterHandler FlowHandler::HandleScene() {
  return [this](const http::Request& r, http::Response& w, http::Done done) {
    if (!AdmitAction(r, w)) return done();
    const auto name = http::QueryValue(r.query, "name");
    if (!name || name->empty()) return refuse(w, done, "the query needs name=<scene>", 400);
    const auto switchText = http::QueryValue(r.query, "stinger");
    // Only these exact spellings pass: "ON" or an empty value is a 400, while leaving the member
    // out selects the configured default.
    if (switchText && *switchText != "on" && *switchText != "off") {
      return refuse(w, done, "stinger: on or off", 400);
    }
    // Read before the change, which holds the store.
    const bool stinger =
        switchText ? *switchText == "on" : show::StingerByDefault(*store_.Get("config:controller"));
    act(changes_, state_, r, w, std::move(done),
        [&](const json::Value& current) { return show::ChangeScene(current, *name, stinger); });
  };
}

http::LaterHandler FlowHandler::HandleTimers() {
  return [this](const http::Request& r, http::Response& w, http::Done done) {
    if (!AdmitAction(r, w)) return done();
    constexpr std::string_view kPrefix = "/api/timers/";
    std::string_view rest = r.rawPath;
    // The prefix is not compared, only cut off, so the route has to guarantee it; the min keeps a
    // shorter path from being cut past its end. "/api/timers/main/start" leaves "main/start".
    rest.remove_prefix(std::min(rest.size(), kPrefix.size()));
    const auto slash = rest.find('/');
    // Without a slash the whole rest is the name and the action's text is empty. With several, all
    // that follows the first counts as the action, so "start/x" is looked up as one word.
    const auto name = http::PercentDecode(rest.substr(0, slash));
    const auto action = show::TimerActionNamed(
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1));
    if (!name || name->empty() || !action) {
      return refuse(w, done,
                    "no such timer action: POST /api/timers/<name>/start, pause, resume, reset, "
                    "add or until",
                    404);
    }
    // Both times begin empty. ms is filled for start and add, untilMs for until, and that one only
    // within the rule.
    show::TimerRequest request{*action, std::nullopt, std::nullopt};
    const auto ms = http::QueryValue(r.query, "ms");
    std::optional<show::TimeOfDay> time;
    switch (request.action) {
      case show::TimerAction::kStart:
        // A start without ms is valid: the request goes on with no length and ActOnTimer decides.
        if (!ms) break;
        request.ms = show::ParseMilliseconds(*ms, 0, show::kMaxTimerMs);
        if (!request.ms) {
          return refuse(w, done, "ms: not a whole number of milliseconds from 0 to 86400000", 400);
        }
        break;
      case show::TimerAction::kAdd:
        if (!ms) return refuse(w, done, "the query needs ms=<milliseconds>", 400);
        // Unlike a start, an add may be negative: ms=-60000 passes here and would be refused
        // above.
        request.ms = show::ParseMilliseconds(*ms, -show::kMaxTimerMs, show::kMaxTimerMs);
        if (!request.ms) {
          return refuse(w, done,
                        "ms: not a whole number of milliseconds from -86400000 to 86400000", 400);
        }
        break;
      case show::TimerAction::kUntil: {
        const auto text = http::QueryValue(r.query, "time");
        if (!text) return refuse(w, done, "the query needs time=HH:MM", 400);
        time = show::ParseTimeOfDay(*text);
        if (!time) return refuse(w, done, "time: not a time of day from 00:00 to 23:59", 400);
        break;
      }
      default:
        break;
    }
    act(changes_, state_, r, w, std::move(done), [&](const json::Value& current) {
      // The clock is read when the change is made, not when the request came, so time spent
      // waiting for the store does not make the timer late. One reading serves both the target
      // time and the action.
      const std::int64_t now = realtime::ServerNowMillis();
      if (time) request.untilMs = show::NextTimeOfDay(now, *time, show::MachineTimeZone());
      return show::ActOnTimer(current, *name, request, now);
    });
  };
}

http::LaterHandler FlowHandler::HandleUpNext() {
  return [this](const http::Request& r, http::Response& w, http::Done done) {
    if (!AdmitAction(r, w)) return done();
    act(changes_, state_, r, w, std::move(done), show::LoadUpNext);
  };
}

http::LaterHandler FlowHandler::HandleLowerThirds() {
  return [this](const http::Request& r, http::Response& w, http::Done done) {
    if (!AdmitAction(r, w)) return done();
    // Nothing, for a path with no part or several, equals none of the words below and ends in the
    // 404.
    const auto action = partBelow(r, "/api/lower-thirds/");
    Rule rule;
    if (action == "next") {
      rule = [](const json::Value& current) {
        return show::NextLowerThird(current, realtime::ServerNowMillis());
      };
    } else if (action == "take") {
      const auto id = http::QueryValue(r.query, "id");
      if (!id || id->empty()) return refuse(w, done, "the query needs id=<lower third>", 400);
      // Holds its own copy of the id, since the rule is run after this branch, and the query value
      // with it, has ended.
      rule = [id = *id](const json::Value& current) {
        return show::TakeLowerThird(current, id, realtime::ServerNowMillis());
      };
    } else if (action == "off") {
      rule = show::LowerThirdOff;
    } else {
      return refuse(w, done,
                    "no such lower-third action: POST /api/lower-thirds/next, take?id=<id> or off",
                    404);
    }
    act(changes_, state_, r, w, std::move(done), rule);
  };
}

}  // namespace tarv::handlers
