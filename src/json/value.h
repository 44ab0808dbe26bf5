// The JSON value of the whole program: null, boolean, number, string, array
// or object.
//
// Objects come in two kinds. A map object, the usual kind, keeps its members
// sorted by key in byte order with each key once: documents, envelopes and
// anything read from text. A record keeps its members in the order they were
// set, for the fixed records whose members are written in declared order.
//
// Numbers are doubles when read from text; integers that the program itself
// puts into a document (ports, counters, time stamps) are kept as integers.
// A stored document is shared between threads as an immutable `Document`.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarv::json {

class Value;
using Array = std::vector<Value>;

class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using const_iterator = std::vector<Member>::const_iterator;

  // An empty map object.
  Object() = default;
  // An empty record.
  static Object Record();
  // A map object from members in any order; of repeated keys the last wins.
  static Object FromMembers(std::vector<Member> members);

  // Replaces the member `key`, or adds it: at its sorted place in a map
  // object, at the end of a record.
  void Set(std::string key, Value value);

  // The member's value, or nullptr.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);

  // Removes the member `key`; returns whether there was one.
  bool Erase(std::string_view key);

  bool IsRecord() const { return record_; }
  // Defined below Value: a member pair needs the whole Value.
  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;

  friend bool operator==(const Object& a, const Object& b);

 private:
  friend class Value;
  std::vector<Member> members_;
  bool record_ = false;
};

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}       // NOLINT
  Value(bool b) : data_(b) {}    // NOLINT
  Value(double d) : data_(d) {}  // NOLINT
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T i)
      : data_(static_cast<std::int64_t>(i)) {}          // NOLINT
  Value(std::string s) : data_(std::move(s)) {}         // NOLINT
  Value(std::string_view s) : data_(std::string(s)) {}  // NOLINT
  Value(const char* s) : data_(std::string(s)) {}       // NOLINT
  Value(Array a) : data_(std::move(a)) {}               // NOLINT
  Value(Object o) : data_(std::move(o)) {}              // NOLINT

  // Copies nested containers one level at a time below a fixed depth, as
  // the destructor frees them.
  Value(const Value& other);
  Value(Value&&) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&&) noexcept = default;
  // Frees nested containers one level at a time, so that a value nested
  // thousands deep cannot exhaust the stack.
  ~Value();

  Kind kind() const {
    static constexpr Kind kinds[] = {Kind::kNull,   Kind::kBool,  Kind::kNumber, Kind::kNumber,
                                     Kind::kString, Kind::kArray, Kind::kObject};
    return kinds[data_.index()];
  }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsNumber() const { return kind() == Kind::kNumber; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsArray() const { return kind() == Kind::kArray; }
  bool IsObject() const { return kind() == Kind::kObject; }
  // A number that the program put in as an integer (never one read from text).
  bool IsInteger() const { return std::holds_alternative<std::int64_t>(data_); }

  // Each accessor requires the matching kind.
  bool AsBool() const { return std::get<bool>(data_); }
  double AsDouble() const {
    const auto* i = std::get_if<std::int64_t>(&data_);
    return i ? static_cast<double>(*i) : std::get<double>(data_);
  }
  std::int64_t AsInteger() const { return std::get<std::int64_t>(data_); }
  const std::string& AsString() const { return std::get<std::string>(data_); }
  const Array& AsArray() const { return std::get<Array>(data_); }
  const Object& AsObject() const { return std::get<Object>(data_); }

  // The member `key` of an object; nullptr for a missing member or a value
  // that is not an object.
  const Value* Find(std::string_view key) const;

  // The array or object inside, for changing a value that is being built
  // (never a stored document); nullptr for a value of another kind.
  Array* MutableArray() { return std::get_if<Array>(&data_); }
  Object* MutableObject() { return std::get_if<Object>(&data_); }

  // Numbers compare by value, whether integer or double.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Object;
  // Makes this null value a copy of `source`, one level at a time.
  void copyDeep(const Value& source);
  // Moves every non-empty container among this value's children to `out`.
  void takeNestedContainers(std::vector<Value>& out);

  std::variant<std::nullptr_t, bool, double, std::int64_t, std::string, Array, Object> data_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }

// How deeply arrays and objects nest in `value`: 0 for a scalar, 1 for an
// array or object of scalars. Walks with a stack of its own, so any depth is
// safe.
std::size_t NestingDepth(const Value& value);

// A stored document: immutable, shared by every thread that reads it.
using Document = std::shared_ptr<const Value>;

inline Document MakeDocument(Value value) {
  return std::make_shared<const Value>(std::move(value));
}

}  // namespace tarv::json
