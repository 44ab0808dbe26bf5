// The tally: which of OBS's inputs show this server's overlay, and whether
// each is on air (active on program, through any depth of nested scenes and
// groups: OBS's GetSourceActive videoActive) and visible anywhere
// (videoShowing: the preview and projectors count). The inputs are the
// browser sources whose URL loads this server's overlay (overlay_url.h) and
// those the operator picked (config:app `obs.overlayInputs`).
//
// After each connect, a change of the picks and a change of OBS's inputs or
// scenes, the inputs and the scenes that show each are read afresh; on a
// program change and the inputs' own state events only whether each is on
// air. Any thread: replies and events take the object's lock; the link is
// called outside it. A reading begun later makes an earlier one's answers
// count for nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broadcast/link.h"
#include "broadcast/overlay_url.h"
#include "json/value.h"

namespace tarv::broadcast {

// The operator's picks in `appConfig` (`obs.overlayInputs`, texts only).
std::vector<std::string> PickedInputs(const json::Value& appConfig);

// The scenes of `children` (a scene's or group's name -> the names of the
// sources its enabled items show) that show `input`, directly or through
// nested scenes and groups, among `scenes` and in their order.
std::vector<std::string> ScenesShowing(
    const std::string& input, const std::vector<std::string>& scenes,
    const std::map<std::string, std::vector<std::string>>& children);

class Tally {
 public:
  using Call = std::function<void(std::string requestType, json::Value data, Link::Reply reply)>;

  // `machine` says what names this machine (read at each reading);
  // `changed` is called (outside the lock) when Value changes.
  Tally(Call call, std::function<ThisMachine()> machine, std::function<void()> changed);

  // The operator's picks; read afresh when they change.
  void Configure(std::vector<std::string> picked);
  void Connected();
  void Event(const std::string& eventType, const json::Value& data);

  // [{"input", "found": "url" | "picked", "onAir", "visible", "scenes"}].
  json::Value Value() const;

 private:
  struct Entry {
    std::string input;
    std::string found;
    bool onAir = false;
    bool visible = false;
    std::vector<std::string> scenes;
  };
  struct Reading;

  void readAll();
  void readItems(const std::shared_ptr<Reading>& reading, const std::string& scene,
                 const char* requestType);
  void answered(const std::shared_ptr<Reading>& reading);
  void settle(const Reading& reading);
  void readActive();
  // Takes what an event or an answer says of `input`; whether it changed.
  bool take(const std::string& input, const json::Value& data);

  const Call call_;
  const std::function<ThisMachine()> machine_;
  const std::function<void()> changed_;
  mutable std::mutex mu_;  // guards the members below
  std::vector<std::string> picked_;
  std::vector<Entry> entries_;
  std::uint64_t generation_ = 0;
  bool reading_ = false;  // a reading is under way
  bool again_ = false;    // ... and another is due after it
};

}  // namespace tarv::broadcast
