/*
 * Keeps an object's members in one vector and copies, frees, compares and measures nested values
 * without letting call depth follow nesting depth. A map object's members stay sorted, so lookups
 * are binary searches; a record is scanned from the front because its order is that of setting.
 * Copying and freeing recurse through the element types up to a fixed depth, tracked by a
 * per-thread counter in each of the two functions, then switch to a list on the heap. Comparison
 * and depth measurement work from such a list at every depth.
 */
#include "json/value.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace tarv::json {

namespace {

// Takes the key as a view, so that a binary search builds no temporary string or member.
bool keyLess(const Object::Member& m, std::string_view key) { return m.first < key; }

}  // namespace

Object Object::Record() {
  Object o;
  o.record_ = true;
  return o;
}

Object Object::FromMembers(std::vector<Member> members) {
  Object o;
  auto byKey = [](const Member& a, const Member& b) { return a.first < b.first; };
  // Also true for two equal neighbours, so input that is sorted but repeats a key still goes
  // through the merging below.
  auto notAscending = [](const Member& a, const Member& b) { return !(a.first < b.first); };
  // Text written by this program is sorted already: one pass tells.
  if (std::adjacent_find(members.begin(), members.end(), notAscending) != members.end()) {
    // Must be stable: the last of several equal keys counts, and an unstable sort could put an
    // earlier one at the end.
    std::stable_sort(members.begin(), members.end(), byKey);
    // Equal keys now stand together in their original order; keep the last.
    auto out = members.begin();
    // For b:1, a:2, b:3 the sort gives a:2, b:1, b:3. The loop keeps a:2 in place, skips b:1
    // because its successor has the same key, and moves b:3 into the second slot; the erase then
    // drops the leftover third.
    for (auto it = members.begin(); it != members.end(); ++it) {
      auto next = it + 1;
      if (next != members.end() && next->first == it->first) continue;
      if (out != it) *out = std::move(*it);
      ++out;
    }
    members.erase(out, members.end());
  }
  o.members_ = std::move(members);
  return o;
}

void Object::Set(std::string key, Value value) {
  if (record_) {
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const Member& m) { return m.first == key; });
    if (it != members_.end()) {
      it->second = std::move(value);
    } else {
      members_.emplace_back(std::move(key), std::move(value));
    }
    return;
  }
  // Yields either the member itself or the first one with a greater key, which is exactly where a
  // new member must go to keep the order that Find and Erase search by.
  auto it = std::lower_bound(members_.begin(), members_.end(), key, keyLess);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    members_.emplace(it, std::move(key), std::move(value));
  }
}

const Value* Object::Find(std::string_view key) const {
  if (record_) {
    for (const auto& m : members_) {
      if (m.first == key) return &m.second;
    }
    return nullptr;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), key, keyLess);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value* Object::Find(std::string_view key) {
  // as_const picks the const overload; without it this function would call itself. Casting const
  // away is sound because this object is not const here.
  return const_cast<Value*>(std::as_const(*this).Find(key));
}

bool Object::Erase(std::string_view key) {
  auto it = record_ ? std::find_if(members_.begin(), members_.end(),
                                   [&](const Member& m) { return m.first == key; })
                    : std::lower_bound(members_.begin(), members_.end(), key, keyLess);
  // The binary search may stop at the next greater key, so finding a position does not yet mean
  // that the key is there.
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

// Compares members in stored order and leaves the record flag out: a record equals a map object
// only if its members happen to stand in sorted order.
bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

namespace {

bool isNestedContainer(const Value& v) {
  return (v.IsArray() && !v.AsArray().empty()) || (v.IsObject() && !v.AsObject().empty());
}

}  // namespace

// A child that is moved out stays behind as an empty container, so what remains here can be freed
// without descending further. Empty containers are left in place, as they have nothing below them.
void Value::takeNestedContainers(std::vector<Value>& out) {
  if (auto* array = std::get_if<Array>(&data_)) {
    for (Value& element : *array) {
      if (isNestedContainer(element)) out.push_back(std::move(element));
    }
  } else if (auto* object = std::get_if<Object>(&data_)) {
    for (auto& member : object->members_) {
      if (isNestedContainer(member.second)) out.push_back(std::move(member.second));
    }
  }
}

namespace {
// How deep recursive copies and frees may go before they go one level at a time.
constexpr int kRecursiveDepth = 64;
}  // namespace

// Assigning the data copies the elements, which calls this constructor again with the counter one
// higher. In a value nested 100 deep the outer 64 containers are copied this way, and the 65th,
// reached at depth 64, goes to copyDeep with all that lies below it.
Value::Value(const Value& other) {
  thread_local int depth = 0;
  if ((!other.IsArray() && !other.IsObject()) || depth < kRecursiveDepth) {
    ++depth;
    data_ = other.data_;
    --depth;
    return;
  }
  copyDeep(other);
}

Value& Value::operator=(const Value& other) {
  // The copy is complete before the old content is released, so `other` may be a part of this very
  // value, and a copy that throws leaves this value as it was.
  if (this != &other) *this = Value(other);
  return *this;
}

void Value::copyDeep(const Value& source) {
  // Each container is made whole (its elements null) before its elements
  // are listed, so the places they are copied to stay where they are.
  std::vector<std::pair<const Value*, Value*>> pending{{&source, this}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    if (const auto* array = std::get_if<Array>(&from->data_)) {
      Array& made = to->data_.emplace<Array>(array->size());
      for (std::size_t i = 0; i < array->size(); ++i) pending.emplace_back(&(*array)[i], &made[i]);
    } else if (const auto* object = std::get_if<Object>(&from->data_)) {
      Object& made = to->data_.emplace<Object>();
      // A new Object starts as a map; without the flag, a copied record would be searched as if it
      // were sorted.
      made.record_ = object->record_;
      made.members_.reserve(object->members_.size());
      for (const auto& member : object->members_) made.members_.emplace_back(member.first, Value());
      for (std::size_t i = 0; i < made.members_.size(); ++i) {
        pending.emplace_back(&object->members_[i].second, &made.members_[i].second);
      }
    } else {
      to->data_ = from->data_;
    }
  }
}

Value::~Value() {
  // Containers are freed recursively while shallow, the common and cheap
  // case; below a fixed depth the rest of the tree is taken apart one level
  // at a time, so that a value nested thousands deep cannot exhaust the
  // stack.
  if (!IsArray() && !IsObject()) return;
  thread_local int depth = 0;
  if (depth < kRecursiveDepth) {
    ++depth;
    if (auto* array = std::get_if<Array>(&data_)) {
      // The temporary takes the elements and dies at the end of this statement, while the counter
      // is still raised. Left to the member's own destruction, they would be freed after the
      // counter had dropped again, and the depth limit would never be reached.
      Array().swap(*array);
    } else {
      std::vector<Object::Member>().swap(std::get<Object>(data_).members_);
    }
    --depth;
    return;
  }
  std::vector<Value> pending;
  takeNestedContainers(pending);
  while (!pending.empty()) {
    // Moved to a local first, because the call below appends to the same list and may reallocate
    // it. By the end of the pass `v` holds only scalars and empty containers, so its own
    // destructor goes no deeper.
    Value v = std::move(pending.back());
    pending.pop_back();
    v.takeNestedContainers(pending);
  }
}

const Value* Value::Find(std::string_view key) const {
  const auto* object = std::get_if<Object>(&data_);
  return object ? object->Find(key) : nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // Containers are compared one level at a time, with a list of the pairs
  // still to compare: a value nested thousands deep cannot exhaust the stack.
  std::vector<std::pair<const Value*, const Value*>> pending;
  const Value* x = &a;
  const Value* y = &b;
  for (;;) {
    if (x->kind() != y->kind()) return false;
    if (const auto* array = std::get_if<Array>(&x->data_)) {
      const Array& other = std::get<Array>(y->data_);
      if (array->size() != other.size()) return false;
      for (std::size_t i = 0; i < array->size(); ++i) pending.emplace_back(&(*array)[i], &other[i]);
    } else if (const auto* object = std::get_if<Object>(&x->data_)) {
      const Object& other = std::get<Object>(y->data_);
      if (object->size() != other.size()) return false;
      // Stepping both iterators together relies on the equal sizes checked above. Members are
      // matched by position, so the same members in another order compare unequal.
      for (auto it = object->begin(), at = other.begin(); it != object->end(); ++it, ++at) {
        if (it->first != at->first) return false;
        pending.emplace_back(&it->second, &at->second);
      }
    } else if (x->IsNumber()) {
      // Two integers are compared as such because doubles cannot tell 9007199254740992 from
      // 9007199254740993. A mixed pair goes through double, so integer 3 equals 3.0; a NaN makes a
      // value unequal even to itself.
      const bool same = x->IsInteger() && y->IsInteger() ? x->AsInteger() == y->AsInteger()
                                                         : x->AsDouble() == y->AsDouble();
      if (!same) return false;
    } else if (!(x->data_ == y->data_)) {
      return false;
    }
    if (pending.empty()) return true;
    std::tie(x, y) = pending.back();
    pending.pop_back();
  }
}

std::size_t NestingDepth(const Value& value) {
  // The containers being walked, each with the index of its next child.
  std::vector<std::pair<const Value*, std::size_t>> open;
  std::size_t deepest = 0;
  auto enter = [&](const Value& v) {
    const bool container =
        (v.IsArray() && !v.AsArray().empty()) || (v.IsObject() && !v.AsObject().empty());
    // Counted before the push, so an empty container adds its level though it is never opened: for
    // [[], 1] the outer array gives 1 and the inner one, met with one container open, gives 2.
    if (v.IsArray() || v.IsObject()) deepest = std::max(deepest, open.size() + 1);
    if (container) open.emplace_back(&v, 0);
  };
  enter(value);
  while (!open.empty()) {
    // These are references into the last entry of `open`, and entering a child may reallocate that
    // vector. The index is therefore advanced before the call, and neither name is used after it.
    auto& [container, next] = open.back();
    const Value* child = nullptr;
    if (container->IsArray()) {
      if (next < container->AsArray().size()) child = &container->AsArray()[next++];
    } else if (next < container->AsObject().size()) {
      child = &(container->AsObject().begin() + static_cast<std::ptrdiff_t>(next++))->second;
    }
    if (child == nullptr) {
      open.pop_back();
    } else {
      enter(*child);
    }
  }
  return deepest;
}

}  // namespace tarv::json
