/*
 * Validates scene names and builds the state for a scene switch. ChangeScene checks the name
 * first, then the state, and compares with what SceneOf says is shown before WithScene writes. The
 * stinger is requested by raising a counter in that same state, not by a separate message.
 */
#include "show/scenes.h"

#include <algorithm>
#include <string>

namespace tarv::show {

namespace {

json::Value answer(std::string_view name, bool stinger) {
  return json::Object::FromMembers({{"scene", name}, {"stinger", stinger}});
}

std::string sceneList() {
  std::string list;
  for (std::string_view scene : kScenes) {
    if (!list.empty()) list += ", ";
    list += scene;
  }
  return list;
}

}  // namespace

bool IsScene(std::string_view name) {
  return std::find(std::begin(kScenes), std::end(kScenes), name) != std::end(kScenes);
}

std::string_view SceneOf(const json::Value& state) {
  const json::Value* scene = state.Find("scene");
  if (scene == nullptr || !scene->IsString() || !IsScene(scene->AsString())) return kDefaultScene;
  // Returns the entry of kScenes and not the state's own text, so the view stays valid after
  // `state` is gone.
  return *std::find(std::begin(kScenes), std::end(kScenes), scene->AsString());
}

bool StingerByDefault(const json::Value& controllerConfig) {
  const json::Value* on = controllerConfig.Find("sceneStinger");
  return on == nullptr || !on->IsBool() || on->AsBool();
}

json::Value WithScene(json::Value state, std::string_view name, bool stinger) {
  if (stinger) {
    const json::Value* id = state.Find("stingerRequestId");
    // A stored 4 becomes 5. The number has to differ from the last one, as a repeated value would
    // not show as a new request.
    const double next = id != nullptr && id->IsNumber() ? id->AsDouble() + 1 : 1;
    state = WithMember(std::move(state), "stingerRequestId", next);
  }
  return WithMember(std::move(state), "scene", name);
}

Ruling ChangeScene(const json::Value& state, std::string_view name, bool stinger) {
  if (!IsScene(name)) {
    return Ruling::Refused(400,
                           "name: \"" + std::string(name) + "\" is no scene (" + sceneList() + ")");
  }
  if (!state.IsObject()) return Ruling::Refused(409, "the state is not an object");
  // For "game" this also holds when `scene` is absent or unknown. The stored text is therefore
  // compared as well, and "game" is written if it was only the fallback; the picture stays the
  // same, so no stinger is asked for.
  if (SceneOf(state) == name) {
    const json::Value* stored = state.Find("scene");
    if (stored != nullptr && stored->IsString() && stored->AsString() == name) {
      return Ruling::Unchanged(answer(name, false));
    }
    return Ruling::Changed(WithScene(state, name, false), answer(name, false));
  }
  return Ruling::Changed(WithScene(state, name, stinger), answer(name, stinger));
}

}  // namespace tarv::show
