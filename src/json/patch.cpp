/*
 * Applies, builds and reverses JSON Patches, and also handles merge patches, JSON Pointer text and
 * adding to a number. ApplyPatch and AddToNumber take the document by value, edit it in place
 * through the helpers and hand it back only on success, so a helper may stop halfway through a
 * change. The helpers find their place with resolve and report trouble as a Step. Diff and Invert
 * share a convention: a "test" holding the old value stands directly before the "replace" or
 * "remove" of the same path. Diff writes these pairs and Invert reads them, so their order must
 * change in both together.
 */
#include "json/patch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "json/writer.h"

namespace tarv::json {

namespace {

using Status = PatchOutcome::Status;

// An array index token: "0", or digits without a leading zero.
std::optional<std::size_t> arrayIndex(std::string_view token) {
  // "0" and "10" pass, "01" does not, so an element has a single spelling.
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  // The end check refuses "12x", and the error code covers both digits that overflow size_t and
  // "-", which is no digit.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

// One step down the tree. A scalar has no children, and "-" names no element here because
// arrayIndex refuses it; only addAt gives it a meaning.
const Value* child(const Value& parent, const std::string& token) {
  if (parent.IsObject()) return parent.AsObject().Find(token);
  if (parent.IsArray()) {
    const auto index = arrayIndex(token);
    const Array& a = parent.AsArray();
    return index && *index < a.size() ? &a[*index] : nullptr;
  }
  return nullptr;
}

// The value named by the first `count` tokens of `pointer`, or nullptr.
Value* resolve(Value& document, const Pointer& pointer, std::size_t count) {
  Value* v = &document;
  for (std::size_t i = 0; i < count && v != nullptr; ++i) {
    // The cast only takes back the const that child adds: the document came in as a mutable
    // reference.
    v = const_cast<Value*>(child(*v, pointer[i]));
  }
  return v;
}

// Why an operation stopped. In a Step an empty optional means success, so "if (Step failed = ...)"
// enters its branch on failure.
struct Failure {
  Status status;
  std::string why;
};
using Step = std::optional<Failure>;

Failure conflict(std::string why) { return {Status::kConflict, std::move(why)}; }

// Inserts into an array, moving later elements up, or sets a member of an object. The parent must
// exist already; missing levels are not created.
Step addAt(Value& document, const Pointer& path, Value value) {
  if (path.empty()) {
    document = std::move(value);
    return std::nullopt;
  }
  // The path is not empty here, so size() - 1 cannot wrap around.
  Value* parent = resolve(document, path, path.size() - 1);
  if (parent == nullptr) return conflict("the path's parent does not exist");
  const std::string& last = path.back();
  if (Object* object = parent->MutableObject()) {
    object->Set(last, std::move(value));
    return std::nullopt;
  }
  if (Array* array = parent->MutableArray()) {
    // "-" means the place after the last element. Objects were handled above, so there it is an
    // ordinary key.
    if (last == "-") {
      array->push_back(std::move(value));
      return std::nullopt;
    }
    const auto index = arrayIndex(last);
    // An index equal to the size is allowed and appends: with three elements, 3 is accepted and 4
    // is a conflict.
    if (!index || *index > array->size()) return conflict("no such array index");
    array->insert(array->begin() + static_cast<std::ptrdiff_t>(*index), std::move(value));
    return std::nullopt;
  }
  return conflict("the path's parent is neither an object nor an array");
}

// Takes the value at `path` out of the document into `removed`.
Step removeAt(Value& document, const Pointer& path, Value& removed) {
  if (path.empty()) return conflict("the whole document cannot be removed");
  Value* parent = resolve(document, path, path.size() - 1);
  // This lookup is what lets the code below dereference Find and arrayIndex unchecked, and take a
  // parent that is not an object to be an array.
  if (parent == nullptr || child(*parent, path.back()) == nullptr) {
    return conflict("no value at the path");
  }
  if (Object* object = parent->MutableObject()) {
    // The value is moved out before the erase, which would otherwise destroy it.
    removed = std::move(*object->Find(path.back()));
    object->Erase(path.back());
  } else {
    Array& array = *parent->MutableArray();
    const auto at = array.begin() + static_cast<std::ptrdiff_t>(*arrayIndex(path.back()));
    removed = std::move(*at);
    array.erase(at);
  }
  return std::nullopt;
}

// Whether `prefix` names a proper ancestor of `path`.
bool properPrefix(const Pointer& prefix, const Pointer& path) {
  // Compares whole tokens, not text: "/a" is an ancestor of "/a/b" but not of "/ab", and a path is
  // not its own ancestor.
  return prefix.size() < path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Going through the JSON writer gives the text its quotes and escapes, so a path holding a quote
// stays readable in a message.
std::string quoted(std::string_view text) {
  std::string out;
  Write(Value(text), Style::kCompact, out);
  return out;
}

// One operation of a patch, applied to `document`.
Step applyOperation(Value& document, const Value& operation, std::string& name,
                    std::string& pathText, std::size_t& copyLeft) {
  if (!operation.IsObject()) return Failure{Status::kInvalid, "not an object"};
  const Value* op = operation.Find("op");
  const Value* path = operation.Find("path");
  // Both texts are handed out before any check can return, so that ApplyPatch can name the
  // operation and path even of a malformed one.
  if (op != nullptr && op->IsString()) name = op->AsString();
  if (path != nullptr && path->IsString()) pathText = path->AsString();
  if (op == nullptr || !op->IsString()) return Failure{Status::kInvalid, "no \"op\" text"};
  if (path == nullptr || !path->IsString()) return Failure{Status::kInvalid, "no \"path\" text"};
  auto target = ParsePointer(pathText);
  if (!target) return Failure{Status::kInvalid, "the path is not a JSON Pointer"};

  const Value* value = operation.Find("value");
  const bool needsValue = name == "add" || name == "replace" || name == "test";
  // A "value" of JSON null is present and passes; nullptr means that the member is missing.
  if (needsValue && value == nullptr) return Failure{Status::kInvalid, "no \"value\""};

  Result<Pointer> from = Pointer();
  if (name == "move" || name == "copy") {
    const Value* fromText = operation.Find("from");
    if (fromText == nullptr || !fromText->IsString()) {
      return Failure{Status::kInvalid, "no \"from\" text"};
    }
    from = ParsePointer(fromText->AsString());
    if (!from) return Failure{Status::kInvalid, "\"from\" is not a JSON Pointer"};
    // Checked before anything changes; the copy branch below relies on it when it dereferences the
    // result of Resolve.
    if (Resolve(document, from.value()) == nullptr) {
      return conflict("no value at \"from\" " + quoted(fromText->AsString()));
    }
  }

  if (name == "add") return addAt(document, target.value(), *value);
  if (name == "remove") {
    Value removed;
    return removeAt(document, target.value(), removed);
  }
  if (name == "replace") {
    // An empty path resolves to the document itself, which is then replaced whole.
    Value* old = resolve(document, target.value(), target.value().size());
    if (old == nullptr) return conflict("no value at the path");
    *old = *value;
    return std::nullopt;
  }
  if (name == "move") {
    // Must come before the removal: moving "" to "" would otherwise fail, as the whole document
    // cannot be removed.
    if (from.value() == target.value()) return std::nullopt;
    // Moving "/a" to "/a/b" would take away the very parent that the value is to go into.
    if (properPrefix(from.value(), target.value())) {
      return Failure{Status::kInvalid, "a value cannot be moved into itself"};
    }
    Value moved;
    if (Step failed = removeAt(document, from.value(), moved)) return failed;
    // The target is read against the document after the removal: moving "/0" to "/2" in [a, b, c]
    // leaves [b, c], then gives [b, c, a]. If this add fails the value is already gone, which is
    // harmless only because the caller drops the document.
    return addAt(document, target.value(), std::move(moved));
  }
  if (name == "copy") {
    const Value& copied = *Resolve(document, from.value());
    // Counting stops soon after the limit, so a refused copy costs no more.
    auto size = WrittenSize(copied, Style::kCompact, copyLeft);
    if (!size || size.value() > copyLeft) {
      return Failure{Status::kTooLarge, "the patch copies more than " +
                                            std::to_string(kMaxCopiedBytes / (1024 * 1024)) +
                                            " MB of JSON in all"};
    }
    // copyLeft belongs to the caller and shrinks over the whole patch: with a limit of 100 bytes,
    // a copy of 60 leaves 40, and a second one of 60 is refused.
    copyLeft -= size.value();
    // addAt takes its value by value, so the copy is complete before the document it points into
    // changes.
    return addAt(document, target.value(), copied);
  }
  if (name == "test") {
    const Value* actual = Resolve(document, target.value());
    if (actual == nullptr) return conflict("no value at the path");
    if (!(*actual == *value)) return conflict("the value differs");
    return std::nullopt;
  }
  return Failure{Status::kInvalid, "unknown operation"};
}

void mergeInto(Value& target, const Value& patch) {
  if (!patch.IsObject()) {
    target = patch;
    return;
  }
  // A target of another kind counts as an empty object, so its old value is lost even if the patch
  // has no members.
  if (!target.IsObject()) target = Object();
  Object& object = *target.MutableObject();
  for (const auto& [key, value] : patch.AsObject()) {
    if (value.IsNull()) {
      object.Erase(key);
    } else if (Value* member = object.Find(key)) {
      mergeInto(*member, value);
    } else {
      // A new member is merged rather than copied, so that nulls inside it are dropped:
      // {"a":{"b":null,"c":1}} merged into {} gives {"a":{"c":1}}.
      Value merged;
      mergeInto(merged, value);
      object.Set(key, std::move(merged));
    }
  }
}

// Builds one operation object. A nullptr value leaves the "value" member out, as "remove" needs.
Value operation(std::string_view op, const std::string& path, const Value* value) {
  Object o;
  o.Set("op", op);
  o.Set("path", path);
  if (value != nullptr) o.Set("value", *value);
  return o;
}

// Escapes in a single pass, so the "~" of an escape is not escaped again: the key "a/b~c" below
// "/x" gives "/x/a~1b~0c".
std::string childPath(const std::string& path, std::string_view token) {
  std::string out = path;
  out += '/';
  for (const char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string indexPath(const std::string& path, std::size_t index) {
  return path + '/' + std::to_string(index);
}

// How deep the diff looks into a document before it replaces what differs
// below whole: deeper recursion would risk the stack, and each level costs a
// path text as long as its depth.
constexpr int kMaxDiffDepth = 64;

// Appends to `ops` what turns `from` into `to` at `path`, `depth` levels
// down.
void diffInto(const Value& from, const Value& to, const std::string& path, int depth, Array& ops) {
  if (depth >= kMaxDiffDepth) {
    // Both sides are compared whole here, since the walk goes no further; without this, equal
    // subtrees at the limit would yield a needless replacement.
    if (from == to) return;
    ops.push_back(operation("test", path, &from));
    ops.push_back(operation("replace", path, &to));
    return;
  }
  // Two objects are compared member by member below, never whole first: a
  // whole comparison at every level would walk the unchanged part of a deep
  // document once per level.
  if (from.IsObject() && to.IsObject()) {
    const Object& a = from.AsObject();
    const Object& b = to.AsObject();
    for (const auto& [key, value] : a) {
      const Value* after = b.Find(key);
      if (after == nullptr) {
        ops.push_back(operation("test", childPath(path, key), &value));
        ops.push_back(operation("remove", childPath(path, key), nullptr));
      } else {
        diffInto(value, *after, childPath(path, key), depth + 1, ops);
      }
    }
    for (const auto& [key, value] : b) {
      if (a.Find(key) == nullptr) ops.push_back(operation("add", childPath(path, key), &value));
    }
    return;
  }
  if (from == to) return;
  if (from.IsArray() && to.IsArray()) {
    const Array& a = from.AsArray();
    const Array& b = to.AsArray();
    // Elements equal at both ends are left out, so that one insertion in a long array does not
    // rewrite all that follows it.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    // Bounding the tail by what the head left keeps the two runs from sharing an element: for [1,
    // 1] to [1] the head is 1 and the tail stays 0.
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
      ++tail;
    }
    const std::size_t oldMiddle = a.size() - head - tail;
    const std::size_t newMiddle = b.size() - head - tail;
    // The middles are paired by position, and the surplus is removed or added. For [1, 2, 3, 4] to
    // [1, 9, 4], head and tail are 1 and the middles 2 and 1: "/1" changes from 2 to 9, then "/2"
    // is tested as 3 and removed.
    const std::size_t common = std::min(oldMiddle, newMiddle);
    for (std::size_t i = head; i < head + common; ++i) {
      diffInto(a[i], b[i], indexPath(path, i), depth + 1, ops);
    }
    // Removed from the last one down, so that each index is still the
    // element's own when its operation comes.
    for (std::size_t i = head + oldMiddle; i > head + common; --i) {
      ops.push_back(operation("test", indexPath(path, i - 1), &a[i - 1]));
      ops.push_back(operation("remove", indexPath(path, i - 1), nullptr));
    }
    // Going upwards, each insertion lands just after the previous one and before the common tail.
    // This loop and the one above never both do work, since common equals one of the middles.
    for (std::size_t i = head + common; i < head + newMiddle; ++i) {
      ops.push_back(operation("add", indexPath(path, i), &b[i]));
    }
    return;
  }
  // What is left is a pair of different kinds or two unequal scalars.
  ops.push_back(operation("test", path, &from));
  ops.push_back(operation("replace", path, &to));
}

}  // namespace

Value Diff(const Value& from, const Value& to) {
  Array ops;
  diffInto(from, to, std::string(), 0, ops);
  return ops;
}

// Walks the patch backwards and writes the undo forwards. [test /a 1, replace /a 2] becomes [test
// /a 2, replace /a 1], which is again in the form that this function accepts.
Result<Value> Invert(const Value& patch) {
  if (!patch.IsArray()) return Error::New("a JSON Patch is an array of operations");
  const Array& ops = patch.AsArray();
  Array undo;
  undo.reserve(ops.size());
  auto member = [](const Value& op, std::string_view name) -> const Value* {
    return op.IsObject() ? op.Find(name) : nullptr;
  };
  auto text = [&](const Value& op, std::string_view name) -> std::string {
    const Value* v = member(op, name);
    return v != nullptr && v->IsString() ? v->AsString() : std::string();
  };
  // The old value of the operation at `i`: the "test" just before it, of
  // the same path.
  auto oldValue = [&](std::size_t i) -> const Value* {
    // Although the walk runs backwards, the test is looked for at i - 1, its place in the original
    // order.
    if (i == 0 || text(ops[i - 1], "op") != "test") return nullptr;
    if (text(ops[i - 1], "path") != text(ops[i], "path")) return nullptr;
    return member(ops[i - 1], "value");
  };
  for (std::size_t i = ops.size(); i-- > 0;) {
    const Value& op = ops[i];
    const std::string name = text(op, "op");
    const Value* path = member(op, "path");
    const Value* value = member(op, "value");
    if (path == nullptr || !path->IsString()) return Error::New("an operation without a path");
    const std::string& at = path->AsString();
    if (name == "add" && value != nullptr) {
      undo.push_back(operation("test", at, value));
      undo.push_back(operation("remove", at, nullptr));
    } else if (name == "remove" || name == "replace") {
      const Value* old = oldValue(i);
      if (old == nullptr) return Error::New(name + " " + quoted(at) + " does not say what it was");
      if (name == "remove") {
        undo.push_back(operation("add", at, old));
      } else {
        if (value == nullptr) return Error::New("replace without a value");
        undo.push_back(operation("test", at, value));
        undo.push_back(operation("replace", at, old));
      }
      // oldValue has refused index 0, so this cannot wrap.
      --i;  // its test is taken
    } else if (name != "test") {
      // A "test" without a change after it adds nothing to the undo. An "add" that lacks its value
      // also ends up here.
      return Error::New("\"" + name + "\" cannot be undone");
    }
  }
  return Value(std::move(undo));
}

std::string PointerText(const Pointer& pointer) {
  std::string out;
  for (const std::string& token : pointer) out = childPath(out, token);
  return out;
}

// Splits at "/" before unescaping, so an escaped slash stays inside its token. "" gives no tokens,
// "/" gives one empty token, and "/a/" gives "a" and an empty one.
Result<Pointer> ParsePointer(std::string_view text) {
  Pointer pointer;
  if (text.empty()) return pointer;
  if (text.front() != '/') return Error::New("a JSON Pointer starts with \"/\"");
  text.remove_prefix(1);
  while (true) {
    const std::size_t slash = text.find('/');
    const std::string_view token = text.substr(0, slash);
    std::string& out = pointer.emplace_back();
    for (std::size_t i = 0; i < token.size(); ++i) {
      if (token[i] != '~') {
        out += token[i];
      } else if (i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
        // Stepping over the digit here means that "~01" becomes "~1" and is not unescaped a second
        // time into "/".
        out += token[++i] == '0' ? '~' : '/';
      } else {
        return Error::New("\"~\" in a JSON Pointer stands before 0 or 1");
      }
    }
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return pointer;
}

const Value* Resolve(const Value& document, const Pointer& pointer) {
  const Value* v = &document;
  for (const std::string& token : pointer) {
    v = child(*v, token);
    if (v == nullptr) break;
  }
  return v;
}

Value MergePatch(Value target, const Value& patch) {
  mergeInto(target, patch);
  return target;
}

PatchOutcome ApplyPatch(Value document, const Value& operations, std::size_t copyLimit) {
  if (!operations.IsArray()) {
    return {Status::kInvalid, {}, "a JSON Patch is an array of operations"};
  }
  const Array& list = operations.AsArray();
  for (std::size_t n = 0; n < list.size(); ++n) {
    std::string name = "?";
    std::string path;
    // copyLimit is this function's own copy and serves as the running budget that the operations
    // draw down.
    if (Step failed = applyOperation(document, list[n], name, path, copyLimit)) {
      return {failed->status,
              {},
              "operation " + std::to_string(n + 1) + " of " + std::to_string(list.size()) + " (" +
                  name + " " + quoted(path) + "): " + failed->why};
    }
  }
  return {Status::kApplied, std::move(document), {}};
}

PatchOutcome AddToNumber(Value document, const Pointer& pointer, double amount) {
  Value* number = resolve(document, pointer, pointer.size());
  if (number == nullptr && !pointer.empty()) {
    Value* parent = resolve(document, pointer, pointer.size() - 1);
    // Only a missing last member of an object is created; a missing array element or a missing
    // parent remains a conflict.
    if (Object* object = parent != nullptr ? parent->MutableObject() : nullptr) {
      object->Set(pointer.back(), 0.0);
      number = object->Find(pointer.back());
    }
  }
  if (number == nullptr) return {Status::kConflict, {}, "no value at the path"};
  if (!number->IsNumber()) return {Status::kConflict, {}, "the value at the path is not a number"};
  const double sum = number->AsDouble() + amount;
  // Refuses infinity and NaN, for which JSON has no number. A member created above as 0 goes away
  // with the dropped copy.
  if (!std::isfinite(sum)) return {Status::kConflict, {}, "the sum is too large"};
  *number = sum;
  return {Status::kApplied, std::move(document), {}};
}

}  // namespace tarv::json
