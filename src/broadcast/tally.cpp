/*
 * Works out which OBS inputs show this server's overlay, which scenes hold them and whether they
 * are on air. readAll asks OBS for its inputs and scenes, and the replies ask further for settings
 * and items, gathering into one shared Reading; when its count of outstanding answers falls to
 * zero, settle turns it into entries_ and readActive asks for each entry's state. Events then
 * patch one entry through take, ask for the states again or start a new reading. One reading runs
 * at a time, and a request for another meanwhile is remembered. Calls go out with the mutex
 * released, since replies take it.
 */
#include "broadcast/tally.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

namespace tarv::broadcast {

namespace {

std::string textOf(const json::Value& object, std::string_view key) {
  const json::Value* value = object.Find(key);
  return value != nullptr && value->IsString() ? value->AsString() : std::string();
}

bool isTrue(const json::Value& object, std::string_view key) {
  const json::Value* value = object.Find(key);
  return value != nullptr && value->IsBool() && value->AsBool();
}

const json::Array* arrayOf(const json::Value& object, std::string_view key) {
  const json::Value* value = object.Find(key);
  return value != nullptr && value->IsArray() ? &value->AsArray() : nullptr;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What OBS's inputs and scenes are made of: read afresh on these.
constexpr std::string_view kShapeEvents[] = {
    "InputCreated",
    "InputRemoved",
    "InputNameChanged",
    "InputSettingsChanged",
    "SceneCreated",
    "SceneRemoved",
    "SceneNameChanged",
    "SceneItemCreated",
    "SceneItemRemoved",
    "SceneItemEnableStateChanged",
    "CurrentSceneCollectionChanged",
};

}  // namespace

// Order is kept, and empty, repeated or non-text items are dropped: Cam, an empty text, Cam, Alt
// gives Cam, Alt. Configure compares whole lists, so a mere change of order counts as new.
std::vector<std::string> PickedInputs(const json::Value& appConfig) {
  std::vector<std::string> picked;
  const json::Value* obs = appConfig.Find("obs");
  const json::Value* list = obs == nullptr ? nullptr : obs->Find("overlayInputs");
  if (list == nullptr || !list->IsArray()) return picked;
  for (const json::Value& name : list->AsArray()) {
    if (name.IsString() && !name.AsString().empty() && !contains(picked, name.AsString())) {
      picked.push_back(name.AsString());
    }
  }
  return picked;
}

// Each scene gets a search of its own. With Main holding Group and Group holding Overlay, the
// search for Overlay opens Main, queues Group, finds the input there and lists Main. A name with
// no entry in children ends its branch.
std::vector<std::string> ScenesShowing(
    const std::string& input, const std::vector<std::string>& scenes,
    const std::map<std::string, std::vector<std::string>>& children) {
  std::vector<std::string> showing;
  for (const std::string& scene : scenes) {
    // Depth first through nested scenes and groups; a scene seen once is
    // not entered again (OBS refuses loops, but a reading may catch one
    // half made).
    std::set<std::string> seen{scene};
    std::vector<std::string> open{scene};
    bool shows = false;
    while (!open.empty() && !shows) {
      const std::string at = std::move(open.back());
      open.pop_back();
      const auto it = children.find(at);
      if (it == children.end()) continue;
      for (const std::string& child : it->second) {
        if (child == input) {
          shows = true;
          break;
        }
        if (seen.insert(child).second) open.push_back(child);
      }
    }
    if (shows) showing.push_back(scene);
  }
  return showing;
}

// One pass over OBS, kept alive by the replies that share it. Its lists and count change under the
// Tally's mutex; machine is filled before the first call goes out and only read after that, so it
// needs no lock.
struct Tally::Reading {
  std::uint64_t generation = 0;
  ThisMachine machine;
  std::vector<std::string> picked;
  std::vector<std::string> found;  // by their URL
  std::vector<std::string> scenes;
  std::map<std::string, std::vector<std::string>> children;
  std::set<std::string> itemsAsked;
  int waiting = 0;  // answers outstanding
};

Tally::Tally(Call call, std::function<ThisMachine()> machine, std::function<void()> changed)
    : call_(std::move(call)), machine_(std::move(machine)), changed_(std::move(changed)) {}

void Tally::Configure(std::vector<std::string> picked) {
  {
    std::lock_guard lock(mu_);
    if (picked == picked_) return;
    picked_ = std::move(picked);
  }
  readAll();
}

void Tally::Connected() { readAll(); }

void Tally::readAll() {
  auto reading = std::make_shared<Reading>();
  {
    std::lock_guard lock(mu_);
    if (reading_) {
      again_ = true;
      return;
    }
    reading_ = true;
    reading->generation = ++generation_;
    reading->picked = picked_;
    // One for each of the two calls below, counted before either goes out, or the first answer
    // could end the reading early. Each call must be answered exactly once: otherwise the count
    // never reaches zero, and later requests only set again_.
    reading->waiting = 2;
  }
  reading->machine = machine_();
  call_("GetInputList", json::Object::FromMembers({{"inputKind", "browser_source"}}),
        [this, reading](const CallResult& list) {
          if (const json::Array* inputs = arrayOf(list.data, "inputs")) {
            for (const json::Value& input : *inputs) {
              std::string name = textOf(input, "inputName");
              if (name.empty()) continue;
              {
                std::lock_guard lock(mu_);
                // Counted before the list's own answer is taken off: three inputs take 2 to 5 and
                // the list then leaves 4, so the count cannot touch zero while calls are still to
                // be sent.
                ++reading->waiting;
              }
              call_("GetInputSettings", json::Object::FromMembers({{"inputName", name}}),
                    [this, reading, name](const CallResult& settings) {
                      const json::Value* values = settings.data.Find("inputSettings");
                      if (values != nullptr &&
                          LoadsOverlay(textOf(*values, "url"), reading->machine)) {
                        std::lock_guard lock(mu_);
                        reading->found.push_back(name);
                      }
                      answered(reading);
                    });
            }
          }
          answered(reading);
        });
  call_("GetSceneList", nullptr, [this, reading](const CallResult& list) {
    if (const json::Array* scenes = arrayOf(list.data, "scenes")) {
      // OBS lists its scenes bottom first.
      std::vector<std::pair<double, std::string>> ordered;
      for (const json::Value& scene : *scenes) {
        const json::Value* index = scene.Find("sceneIndex");
        ordered.emplace_back(index != nullptr && index->IsNumber() ? index->AsDouble() : 0,
                             textOf(scene, "sceneName"));
      }
      // Highest index first, so indices 0, 1, 2 come out as 2, 1, 0; a scene without an index
      // counts as 0.
      std::sort(ordered.begin(), ordered.end(),
                [](const auto& a, const auto& b) { return a.first > b.first; });
      std::vector<std::string> names;
      for (auto& [index, name] : ordered) names.push_back(std::move(name));
      {
        std::lock_guard lock(mu_);
        reading->scenes = names;
      }
      for (const std::string& name : names) readItems(reading, name, "GetSceneItemList");
    }
    answered(reading);
  });
}

void Tally::readItems(const std::shared_ptr<Reading>& reading, const std::string& scene,
                      const char* requestType) {
  {
    std::lock_guard lock(mu_);
    // A group used in several scenes is asked for once, and groups that lead back to each other
    // cannot recurse for ever.
    if (!reading->itemsAsked.insert(scene).second) return;
    ++reading->waiting;
  }
  call_(requestType, json::Object::FromMembers({{"sceneName", scene}}),
        [this, reading, scene](const CallResult& items) {
          std::vector<std::string> groups;
          if (const json::Array* list = arrayOf(items.data, "sceneItems")) {
            std::lock_guard lock(mu_);
            std::vector<std::string>& shown = reading->children[scene];
            for (const json::Value& item : *list) {
              // Hidden items are left out, so a scene whose overlay is switched off does not count
              // as showing it.
              if (!isTrue(item, "sceneItemEnabled")) continue;
              std::string source = textOf(item, "sourceName");
              if (isTrue(item, "isGroup")) groups.push_back(source);
              shown.push_back(std::move(source));
            }
          }
          for (const std::string& group : groups) {
            readItems(reading, group, "GetGroupSceneItemList");
          }
          answered(reading);
        });
}

// Called once per reply; the last one ends the reading. If another was asked for meanwhile, the
// result is thrown away as out of date and OBS is read again.
void Tally::answered(const std::shared_ptr<Reading>& reading) {
  bool again = false;
  {
    std::lock_guard lock(mu_);
    if (--reading->waiting > 0) return;
    reading_ = false;
    again = std::exchange(again_, false);
    if (reading->generation == generation_ && !again) settle(*reading);
  }
  if (again) {
    readAll();
    return;
  }
  changed_();
  readActive();
}

// Call with mu_ held. Found inputs go first and the first entry for a name wins, so an input both
// found and picked is marked "url". The old flags are carried over so that a new reading does not
// show a live input as off air until readActive is answered; a new input starts with both false.
void Tally::settle(const Reading& reading) {
  std::vector<Entry> entries;
  const auto add = [&](const std::string& input, const char* found) {
    for (const Entry& e : entries) {
      if (e.input == input) return;
    }
    Entry entry{input, found, false, false, ScenesShowing(input, reading.scenes, reading.children)};
    for (const Entry& old : entries_) {
      if (old.input == input) {
        entry.onAir = old.onAir;
        entry.visible = old.visible;
      }
    }
    entries.push_back(std::move(entry));
  };
  for (const std::string& input : reading.found) add(input, "url");
  for (const std::string& input : reading.picked) add(input, "picked");
  entries_ = std::move(entries);
}

// Call with mu_ held. A state event brings one of the two flags and GetSourceActive brings both,
// so a missing one keeps its old value. Returns whether a flag changed; an input without an entry
// is ignored.
bool Tally::take(const std::string& input, const json::Value& data) {
  for (Entry& entry : entries_) {
    if (entry.input != input) continue;
    const Entry before = entry;
    if (const json::Value* active = data.Find("videoActive"); active && active->IsBool()) {
      entry.onAir = active->AsBool();
    }
    if (const json::Value* showing = data.Find("videoShowing"); showing && showing->IsBool()) {
      entry.visible = showing->AsBool();
    }
    return entry.onAir != before.onAir || entry.visible != before.visible;
  }
  return false;
}

// The names are copied because call_ must not run under the lock. A failed answer leaves the flags
// as they were.
void Tally::readActive() {
  std::vector<std::string> inputs;
  {
    std::lock_guard lock(mu_);
    for (const Entry& entry : entries_) inputs.push_back(entry.input);
  }
  for (const std::string& input : inputs) {
    call_("GetSourceActive", json::Object::FromMembers({{"sourceName", input}}),
          [this, input](const CallResult& result) {
            if (result.status != CallResult::Status::kOk) return;
            bool changed = false;
            {
              std::lock_guard lock(mu_);
              changed = take(input, result.data);
            }
            if (changed) changed_();
          });
  }
}

void Tally::Event(const std::string& eventType, const json::Value& data) {
  if (std::find(std::begin(kShapeEvents), std::end(kShapeEvents), eventType) !=
      std::end(kShapeEvents)) {
    readAll();
    return;
  }
  if (eventType == "InputActiveStateChanged" || eventType == "InputShowStateChanged") {
    bool changed = false;
    {
      std::lock_guard lock(mu_);
      changed = take(textOf(data, "inputName"), data);
    }
    if (changed) changed_();
    return;
  }
  // A scene change can alter several inputs at once, so each entry is asked for again.
  if (eventType == "CurrentProgramSceneChanged" || eventType == "SceneTransitionEnded") {
    readActive();
  }
}

json::Value Tally::Value() const {
  std::lock_guard lock(mu_);
  json::Array list;
  for (const Entry& entry : entries_) {
    json::Array scenes;
    for (const std::string& scene : entry.scenes) scenes.push_back(scene);
    list.push_back(json::Object::FromMembers({{"input", entry.input},
                                              {"found", entry.found},
                                              {"onAir", entry.onAir},
                                              {"visible", entry.visible},
                                              {"scenes", std::move(scenes)}}));
  }
  return list;
}

}  // namespace tarv::broadcast
