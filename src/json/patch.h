// Changing a document in parts: JSON Pointer (RFC 6901), JSON Merge Patch
// (RFC 7396), JSON Patch (RFC 6902) and adding to a number; and the JSON
// Patch that turns one version of a document into another.
//
// Each change works on its own copy of a document and returns the new
// document whole, or says why it cannot be applied; a failed change leaves
// nothing half done. Pure functions; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "util/error.h"

namespace tarv::json {

// The reference tokens of a JSON Pointer, unescaped ("~1" is "/", "~0" is
// "~"). "" names the whole document. Fails for text that is not a pointer:
// not empty and not starting with "/", or a "~" not followed by 0 or 1.
using Pointer = std::vector<std::string>;
Result<Pointer> ParsePointer(std::string_view text);

// The value that `pointer` names in `document`, or nullptr when there is none.
const Value* Resolve(const Value& document, const Pointer& pointer);

// `target` with `patch` merged in by the rules of JSON Merge Patch: members
// of an object patch replace, null removes, nested objects merge; any other
// patch replaces the target whole.
Value MergePatch(Value target, const Value& patch);

struct PatchOutcome {
  enum Status {
    kApplied,
    kInvalid,   // the patch itself is malformed
    kConflict,  // well formed, but it does not fit the document (or a test failed)
    kTooLarge,  // its copies would make the document larger than a patch may
  } status = kApplied;
  Value value;          // the changed document, when applied
  std::string message;  // which operation failed and why, when not
};

// The most that the copy operations of one patch may copy together, counted
// as compact JSON text: as much as a request body could carry. Each copy
// would otherwise let a short patch double the document.
inline constexpr std::size_t kMaxCopiedBytes = 16 * 1024 * 1024;

// `document` with the JSON Patch `operations` (an array of operation
// objects: add, remove, replace, move, copy, test) applied in order, all or
// nothing. Copies beyond `copyLimit` bytes in all are kTooLarge.
PatchOutcome ApplyPatch(Value document, const Value& operations,
                        std::size_t copyLimit = kMaxCopiedBytes);

// `document` with `amount` added to the number at `pointer`. A member that
// an existing object lacks counts as 0; anything else that is not a number
// there, or a sum beyond the doubles, is a conflict.
PatchOutcome AddToNumber(Value document, const Pointer& pointer, double amount);

// The JSON Patch (an array of operations) that turns `from` into `to`:
// nothing for equal values, members added, removed or changed one by one,
// arrays changed in place between their common first and last elements, and
// any other difference replaced whole. Each value that is replaced or
// removed is named first by a "test" of what it was, so that the patch
// applies only to `from` and a reader sees both sides ("pScore1" 2 -> 3).
Value Diff(const Value& from, const Value& to);

// The JSON Patch that turns the document after `patch` back into the one
// before it: its operations undone in reverse order. Needs the form that
// Diff makes, each replaced or removed value named by a "test" of the same
// path just before; fails for any other, and for move and copy.
Result<Value> Invert(const Value& patch);

// `pointer` as JSON Pointer text ("~" and "/" escaped).
std::string PointerText(const Pointer& pointer);

}  // namespace tarv::json
