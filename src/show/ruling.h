// What one of the show's actions makes of the state: the state after it,
// with the answer for whoever asked; nothing to store; or the status and
// message with which it is refused. The rules that make rulings are pure
// functions of the state and the server's time (see timers.h, scenes.h,
// up_next.h, lower_thirds.h); a change pipeline stores what they make.
#pragma once

#include <string>
#include <utility>

#include "json/value.h"

namespace tarv::show {

struct Ruling {
  int status = 200;
  std::string message;  // why, when refused
  json::Value state;    // the state after the action, when it changes it
  bool unchanged = false;
  json::Value answer;  // what the action answers, refused or not aside

  static Ruling Changed(json::Value state, json::Value answer) {
    return {200, {}, std::move(state), false, std::move(answer)};
  }
  static Ruling Unchanged(json::Value answer) { return {200, {}, {}, true, std::move(answer)}; }
  static Ruling Refused(int status, std::string message) {
    return {status, std::move(message), {}, false, {}};
  }
};

// The member `key` of `object` (an object), set to `value`; the copy is
// the caller's.
inline json::Value WithMember(json::Value object, std::string key, json::Value value) {
  if (json::Object* o = object.MutableObject()) o->Set(std::move(key), std::move(value));
  return object;
}

}  // namespace tarv::show
