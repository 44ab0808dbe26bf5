/*
 * Runs the JSON Pointer, Merge Patch, Patch, number-adding and diff functions over tables of JSON
 * text. Most inputs go through parse, then the function under test, and compact turns the result
 * back into text, so expected documents are plain strings with object members sorted by name.
 * Refusals arrive as a status and a message in PatchOutcome, and the tables pin both. The diff
 * tests close the circle: the patch from Diff goes through ApplyPatch to reach the new version,
 * and the one from Invert leads back to the old.
 */
#include "json/patch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace tarv::json {
namespace {

// Reads exactly one JSON value. Text that does not parse marks the test as failed but yields a
// default Value, so the test goes on without taking the value of a failed result.
Value parse(std::string_view text) {
  auto value = Read(text, Mode::kExactlyOne);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : Value();
}

// Gives the text the tables compare with. Members come out sorted by name, so an expected string
// must list them in that order, whatever their order in the input. The result's value is taken
// without a check, so this suits only values the writer accepts.
std::string compact(const Value& v) { return Write(v, Style::kCompact).value(); }

TEST(JsonPointer, ParsesAndResolvesAsTheRfcExamples) {
  // In a pointer ~1 stands for a slash and ~0 for a tilde, so "/a~1b" finds the key "a/b". The
  // empty pointer is the whole document, while "/" names the member whose key is empty. The last
  // five rows are well-formed pointers that lead nowhere: an array index must exist and have no
  // leading zero, and "-" means the place after the last element, which holds no value.
  const Value document = parse(R"({"foo":["bar","baz"],"":0,"a/b":1,"c%d":2,"e^f":3,"g|h":4,
                                   "i\\j":5,"k\"l":6," ":7,"m~n":8})");
  const struct {
    const char* pointer;
    const char* expected;  // compact JSON, or "" for no value
  } cases[] = {
      {"",
       R"({"":0," ":7,"a/b":1,"c%d":2,"e^f":3,"foo":["bar","baz"],"g|h":4,"i\\j":5,"k\"l":6,"m~n":8})"},
      {"/foo", R"(["bar","baz"])"},
      {"/foo/0", R"("bar")"},
      {"/", "0"},
      {"/a~1b", "1"},
      {"/c%d", "2"},
      {"/ ", "7"},
      {"/m~0n", "8"},
      {"/foo/2", ""},
      {"/foo/01", ""},
      {"/foo/-", ""},
      {"/missing", ""},
      {"/foo/0/deeper", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    auto pointer = ParsePointer(c.pointer);
    ASSERT_TRUE(pointer.ok());
    const Value* v = Resolve(document, pointer.value());
    // Resolve gives a null pointer where there is no value. Writing that as "" is unambiguous,
    // because no JSON value has an empty text: even an empty string is written as two quotes.
    EXPECT_EQ(v ? compact(*v) : "", c.expected);
  }
  // Refused by the parser itself, before a document is involved: a pointer that is not empty must
  // start with a slash, and each tilde must be followed by 0 or 1.
  for (const char* bad : {"foo", "/a~", "/a~2", "/~x/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParsePointer(bad).ok());
  }
}

TEST(JsonMergePatch, FollowsTheRfcTable) {
  // In a merge patch null removes a member, objects merge member by member, and anything else,
  // arrays included, replaces the target whole. Nulls already in the target stay, as the row with
  // "e" shows. An object patch on a target that is no object starts from an empty one: [1,2] with
  // {"a":"b","c":null} gives {"a":"b"}. A null with nothing to remove is dropped rather than
  // stored, at any depth, so the last row ends in an empty "bb".
  const struct {
    const char* target;
    const char* patch;
    const char* expected;
  } cases[] = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
      {R"({"a":"foo"})", "null", "null"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")"},
      {R"({"e":null})", R"({"a":1})", R"({"a":1,"e":null})"},
      {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {"{}", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " + " + c.patch);
    EXPECT_EQ(compact(MergePatch(parse(c.target), parse(c.patch))), c.expected);
  }
}

TEST(JsonPatch, AppliesEveryOperation) {
  // Operations run in order, each on the result of the one before. An add into an array shifts the
  // later elements, and both "-" and an index equal to the size append. A move takes the value out
  // before it puts it in: moving /foo/1 to /foo/3 leaves three elements, so index 3 is then the
  // end of the list. A test compares by value, so 1.0 equals 1 and the order of members does not
  // matter.
  const struct {
    const char* name;
    const char* document;
    const char* patch;
    const char* expected;
  } cases[] = {
      {"add member", R"({"foo":"bar"})", R"([{"op":"add","path":"/baz","value":"qux"}])",
       R"({"baz":"qux","foo":"bar"})"},
      {"add into array", R"({"foo":["bar","baz"]})",
       R"([{"op":"add","path":"/foo/1","value":"qux"}])", R"({"foo":["bar","qux","baz"]})"},
      {"add at array end", R"({"foo":[1]})", R"([{"op":"add","path":"/foo/-","value":2}])",
       R"({"foo":[1,2]})"},
      {"add at index size", R"({"foo":[1]})", R"([{"op":"add","path":"/foo/1","value":2}])",
       R"({"foo":[1,2]})"},
      {"add replaces member", R"({"foo":1})", R"([{"op":"add","path":"/foo","value":2}])",
       R"({"foo":2})"},
      {"add whole document", R"({"foo":1})", R"([{"op":"add","path":"","value":[1]}])", "[1]"},
      {"remove member", R"({"baz":"qux","foo":"bar"})", R"([{"op":"remove","path":"/baz"}])",
       R"({"foo":"bar"})"},
      {"remove element", R"({"foo":["bar","qux","baz"]})", R"([{"op":"remove","path":"/foo/1"}])",
       R"({"foo":["bar","baz"]})"},
      {"replace", R"({"baz":"qux","foo":"bar"})",
       R"([{"op":"replace","path":"/baz","value":"boo"}])", R"({"baz":"boo","foo":"bar"})"},
      {"move member", R"({"foo":{"bar":"baz","waldo":"fred"},"qux":{"corge":"grault"}})",
       R"([{"op":"move","from":"/foo/waldo","path":"/qux/thud"}])",
       R"({"foo":{"bar":"baz"},"qux":{"corge":"grault","thud":"fred"}})"},
      {"move element", R"({"foo":["all","grass","cows","eat"]})",
       R"([{"op":"move","from":"/foo/1","path":"/foo/3"}])",
       R"({"foo":["all","cows","eat","grass"]})"},
      {"move onto itself", R"({"a":1})", R"([{"op":"move","from":"/a","path":"/a"}])",
       R"({"a":1})"},
      {"copy", R"({"a":{"b":1}})", R"([{"op":"copy","from":"/a","path":"/c"}])",
       R"({"a":{"b":1},"c":{"b":1}})"},
      {"test then replace", R"({"n":1.0,"o":{"x":[1,"2"],"y":null}})",
       R"([{"op":"test","path":"/n","value":1},{"op":"test","path":"/o","value":{"y":null,"x":[1,"2"]}},
          {"op":"replace","path":"/n","value":2}])",
       R"({"n":2,"o":{"x":[1,"2"],"y":null}})"},
      {"escaped pointer", R"({"a/b":{"m~n":1}})",
       R"([{"op":"replace","path":"/a~1b/m~0n","value":2}])", R"({"a/b":{"m~n":2}})"},
      {"unknown members ignored", R"({})", R"([{"op":"add","path":"/a","value":1,"xyz":true}])",
       R"({"a":1})"},
      {"empty patch", R"({"a":1})", "[]", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatchOutcome outcome = ApplyPatch(parse(c.document), parse(c.patch));
    // Stops here on a refusal, so the message with the failing operation is shown instead of a
    // misleading difference between documents.
    ASSERT_EQ(outcome.status, PatchOutcome::kApplied) << outcome.message;
    EXPECT_EQ(compact(outcome.value), c.expected);
  }
}

TEST(JsonPatch, RefusesWholeAndSaysWhichOperationFailed) {
  // kConflict marks a well-formed patch that does not fit this document, kInvalid a patch that is
  // wrong whatever the document holds. Messages count operations from 1 and quote the path as
  // given, with "?" for an operation whose name cannot be read. The list has two elements, so an
  // add at index 2 would append and 3 is the first index refused, while a remove needs an existing
  // element and already fails at 2.
  const struct {
    const char* name;
    const char* patch;
    PatchOutcome::Status status;
    const char* message;
  } cases[] = {
      {"failed test",
       R"([{"op":"replace","path":"/a","value":5},{"op":"test","path":"/a","value":2}])",
       PatchOutcome::kConflict, R"(operation 2 of 2 (test "/a"): the value differs)"},
      {"missing path", R"([{"op":"replace","path":"/nope","value":1}])", PatchOutcome::kConflict,
       R"(operation 1 of 1 (replace "/nope"): no value at the path)"},
      {"missing parent", R"([{"op":"add","path":"/x/y","value":1}])", PatchOutcome::kConflict,
       R"(operation 1 of 1 (add "/x/y"): the path's parent does not exist)"},
      {"index past the end", R"([{"op":"add","path":"/list/3","value":1}])",
       PatchOutcome::kConflict, R"(operation 1 of 1 (add "/list/3"): no such array index)"},
      {"remove missing", R"([{"op":"remove","path":"/list/2"}])", PatchOutcome::kConflict,
       R"(operation 1 of 1 (remove "/list/2"): no value at the path)"},
      {"move from missing", R"([{"op":"move","from":"/b","path":"/c"}])", PatchOutcome::kConflict,
       R"(operation 1 of 1 (move "/c"): no value at "from" "/b")"},
      {"move into itself", R"([{"op":"move","from":"/list","path":"/list/0"}])",
       PatchOutcome::kInvalid,
       R"(operation 1 of 1 (move "/list/0"): a value cannot be moved into itself)"},
      {"not an array", R"({"op":"add"})", PatchOutcome::kInvalid,
       "a JSON Patch is an array of operations"},
      {"not an object", R"([1])", PatchOutcome::kInvalid,
       R"(operation 1 of 1 (? ""): not an object)"},
      {"unknown op", R"([{"op":"merge","path":"/a"}])", PatchOutcome::kInvalid,
       R"(operation 1 of 1 (merge "/a"): unknown operation)"},
      {"no value", R"([{"op":"add","path":"/a"}])", PatchOutcome::kInvalid,
       R"(operation 1 of 1 (add "/a"): no "value")"},
      {"no path", R"([{"op":"remove"}])", PatchOutcome::kInvalid,
       R"(operation 1 of 1 (remove ""): no "path" text)"},
      {"bad pointer", R"([{"op":"remove","path":"a"}])", PatchOutcome::kInvalid,
       R"(operation 1 of 1 (remove "a"): the path is not a JSON Pointer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatchOutcome outcome = ApplyPatch(parse(R"({"a":1,"list":[1,2]})"), parse(c.patch));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.message, c.message);
  }
}

// Each copy of the whole document doubles it: forty of them, a patch of a
// few kilobytes, would ask for terabytes.
TEST(JsonPatch, CopiesAreLimitedInAll) {
  std::string doubling = R"([{"op":"add","path":"/d","value":{"s":"0123456789"}})";
  // Every copy puts /d into itself under a new name, so the next one takes all earlier copies
  // along. Unlike a move into itself this is no invalid operation, which is why only the size
  // limit can stop it.
  for (int n = 0; n < 40; ++n) {
    doubling += R"(,{"op":"copy","from":"/d","path":"/d/c)" + std::to_string(n) + R"("})";
  }
  doubling += "]";
  // No limit is passed, so the default of 16 MB named in the message applies.
  PatchOutcome refused = ApplyPatch(parse("{}"), parse(doubling));
  EXPECT_EQ(refused.status, PatchOutcome::kTooLarge);
  EXPECT_NE(refused.message.find("copies more than 16 MB"), std::string::npos) << refused.message;

  // Copies within the limit apply; the limit counts all of them together.
  const Value twice = parse(R"([{"op":"copy","from":"/a","path":"/b"},
                                {"op":"copy","from":"/a","path":"/c"}])");
  const Value document = parse(R"({"a":"0123456789"})");
  // One copy of "0123456789" counts as 12, its ten characters and two quotes. Two copies therefore
  // fit a limit of exactly 24, and with 23 the second one is refused although each alone would
  // fit.
  EXPECT_EQ(compact(ApplyPatch(document, twice, 24).value),
            R"({"a":"0123456789","b":"0123456789","c":"0123456789"})");
  EXPECT_EQ(ApplyPatch(document, twice, 23).status, PatchOutcome::kTooLarge);
}

TEST(JsonAdd, AddsToNumbersOnly) {
  // All rows share this document and none may change it: the second row starts from 1.5 again and
  // gives -0.5, not 0.5. A member missing from an existing object counts as 0, so adding 1 to
  // /o/fresh creates it with 1. An array index past the end or a missing parent is refused
  // instead.
  const Value document = parse(R"({"n":1.5,"list":[1,"x"],"o":{}})");
  const struct {
    const char* pointer;
    double amount;
    const char* expected;  // compact document, or the conflict's message
  } cases[] = {
      {"/n", 1, R"({"list":[1,"x"],"n":2.5,"o":{}})"},
      {"/n", -2, R"({"list":[1,"x"],"n":-0.5,"o":{}})"},
      {"/list/0", 41, R"({"list":[42,"x"],"n":1.5,"o":{}})"},
      {"/o/fresh", 1, R"({"list":[1,"x"],"n":1.5,"o":{"fresh":1}})"},
      {"/list/1", 1, "the value at the path is not a number"},
      {"/list/2", 1, "no value at the path"},
      {"/none/x", 1, "no value at the path"},
      {"", 1, "the value at the path is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    PatchOutcome outcome = AddToNumber(document, ParsePointer(c.pointer).value(), c.amount);
    // One string covers both outcomes: the document if the sum was applied, the message if not.
    EXPECT_EQ(outcome.status == PatchOutcome::kApplied ? compact(outcome.value) : outcome.message,
              c.expected);
  }
  // Twice 1e308 is beyond the largest double, about 1.8e308, and JSON has no way to write
  // infinity.
  EXPECT_EQ(AddToNumber(parse("[1e308]"), ParsePointer("/0").value(), 1e308).message,
            "the sum is too large");
}

// The diff between two versions: the operations it gives, and that they
// turn the old version into the new one and apply to nothing else.
TEST(JsonDiff, TurnsOneVersionIntoTheOther) {
  // Each replace or remove follows a test of the old value at the same path. That test makes the
  // patch refuse other documents and keeps the old value for Invert. Array elements are removed
  // from the back: [1,2,3,4] to [1,4] drops index 2 and then 1, so no removal shifts an index
  // still to be used. Adds run from the front for the same reason, /1 before /2. A change of kind
  // replaces the value whole, even where an array index and a member name would give the same
  // path.
  const struct {
    const char* name;
    const char* from;
    const char* to;
    const char* expected;  // the patch, compact
  } cases[] = {
      {"equal", R"({"a":[1,{"b":null}]})", R"({"a":[1,{"b":null}]})", "[]"},
      {"integer and double alike", R"({"n":1})", R"({"n":1.0})", "[]"},
      {"score", R"({"tarv":[{"pName1":"A","pScore1":2}]})",
       R"({"tarv":[{"pName1":"A","pScore1":3}]})",
       R"([{"op":"test","path":"/tarv/0/pScore1","value":2},{"op":"replace","path":"/tarv/0/pScore1","value":3}])"},
      {"member added and removed", R"({"a":1,"b":2})", R"({"b":2,"c":3})",
       R"([{"op":"test","path":"/a","value":1},{"op":"remove","path":"/a"},{"op":"add","path":"/c","value":3}])"},
      {"escaped keys", R"({"a/b":{"m~n":1}})", R"({"a/b":{"m~n":2}})",
       R"([{"op":"test","path":"/a~1b/m~0n","value":1},{"op":"replace","path":"/a~1b/m~0n","value":2}])"},
      {"kind changed", R"({"a":[1]})", R"({"a":{"0":1}})",
       R"([{"op":"test","path":"/a","value":[1]},{"op":"replace","path":"/a","value":{"0":1}}])"},
      {"whole document", "null", R"({"a":1})",
       R"([{"op":"test","path":"","value":null},{"op":"replace","path":"","value":{"a":1}}])"},
      {"inserted at the front", "[1,2,3]", "[0,1,2,3]", R"([{"op":"add","path":"/0","value":0}])"},
      {"removed from the middle", "[1,2,3,4]", "[1,4]",
       R"([{"op":"test","path":"/2","value":3},{"op":"remove","path":"/2"},{"op":"test","path":"/1","value":2},{"op":"remove","path":"/1"}])"},
      {"appended", "[1]", "[1,2,3]",
       R"([{"op":"add","path":"/1","value":2},{"op":"add","path":"/2","value":3}])"},
      {"changed in place", R"([{"x":1},5])", R"([{"x":2},5])",
       R"([{"op":"test","path":"/0/x","value":1},{"op":"replace","path":"/0/x","value":2}])"},
      {"emptied", "[1,2]", "[]",
       R"([{"op":"test","path":"/1","value":2},{"op":"remove","path":"/1"},{"op":"test","path":"/0","value":1},{"op":"remove","path":"/0"}])"},
      {"swapped names", R"({"p1":"A","p2":"B"})", R"({"p1":"B","p2":"A"})",
       R"([{"op":"test","path":"/p1","value":"A"},{"op":"replace","path":"/p1","value":"B"},{"op":"test","path":"/p2","value":"B"},{"op":"replace","path":"/p2","value":"A"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value from = parse(c.from);
    const Value to = parse(c.to);
    const Value patch = Diff(from, to);
    // Pins the operations and their order, not just their effect; a different patch with the same
    // result would fail here.
    EXPECT_EQ(compact(patch), c.expected);
    PatchOutcome applied = ApplyPatch(from, patch);
    ASSERT_EQ(applied.status, PatchOutcome::kApplied) << applied.message;
    // Compared as values, not as text: the patch between 1 and 1.0 is empty, and the untouched 1
    // has to equal 1.0.
    EXPECT_EQ(applied.value, to);
    // And undone: the inverse turns `to` back into `from`.
    auto inverse = Invert(patch);
    ASSERT_TRUE(inverse.ok()) << inverse.error().message();
    PatchOutcome undone = ApplyPatch(to, inverse.value());
    ASSERT_EQ(undone.status, PatchOutcome::kApplied) << undone.message;
    EXPECT_EQ(undone.value, from);
  }

  // Mixed changes at several depths at once, and a patch that names the
  // version it came from: on any other it fails its first test.
  const Value from = parse(R"({"list":[1,[2,3],{"k":"v"},4,5],"o":{"x":{"y":[true]},"gone":0}})");
  const Value to =
      parse(R"({"list":[0,1,[2],{"k":"w","n":1},5],"o":{"x":{"y":[false,true]}},"new":"<&>"})");
  const Value patch = Diff(from, to);
  PatchOutcome applied = ApplyPatch(from, patch);
  ASSERT_EQ(applied.status, PatchOutcome::kApplied) << applied.message;
  EXPECT_EQ(applied.value, to);
  EXPECT_EQ(ApplyPatch(to, patch).status, PatchOutcome::kConflict);
  PatchOutcome undone = ApplyPatch(to, Invert(patch).value());
  ASSERT_EQ(undone.status, PatchOutcome::kApplied) << undone.message;
  EXPECT_EQ(undone.value, from);
  // Differs from the first version only in "gone", 1 instead of 0. The list changes would all fit,
  // so the refusal rests on the test of that one removed member.
  EXPECT_EQ(ApplyPatch(parse(R"({"list":[1,[2,3],{"k":"v"},4,5],"o":{"x":{"y":[true]},"gone":1}})"),
                       patch)
                .status,
            PatchOutcome::kConflict);
}

// Documents as deep as the reader takes: the diff stops looking at a fixed
// depth and replaces what differs below it whole, so neither its stack nor
// its paths grow with the depth.
TEST(JsonDiff, DeepDocumentsAreDiffedToAFixedDepth) {
  auto nested = [](int depth, Value inner) {
    for (int i = 0; i < depth; ++i) {
      Array a;  // not a braced list: that would copy the whole value each time
      a.push_back(std::move(inner));
      inner = Value(std::move(a));
    }
    return inner;
  };
  // The two documents differ only in the number inside 9999 arrays, far below the depth at which
  // the diff stops looking.
  const Value from = nested(9999, Value(1));
  const Value to = nested(9999, Value(2));
  const Value patch = Diff(from, to);
  // One difference gives two operations, the test of the old value and its replacement.
  ASSERT_EQ(patch.AsArray().size(), 2u);
  const std::string& path = patch.AsArray()[0].Find("path")->AsString();
  // Each level adds "/0" to the path, two characters, so 64 levels make 128.
  EXPECT_EQ(path.size(), 2 * 64u) << "the replaced value's path is 64 levels down";
  PatchOutcome applied = ApplyPatch(from, patch);
  ASSERT_EQ(applied.status, PatchOutcome::kApplied) << applied.message;
  EXPECT_EQ(applied.value, to);
  PatchOutcome undone = ApplyPatch(to, Invert(patch).value());
  ASSERT_EQ(undone.status, PatchOutcome::kApplied) << undone.message;
  EXPECT_EQ(undone.value, from);
  // Equal documents still give an empty patch: what lies below the fixed depth is compared, and
  // replaced only if it differs.
  EXPECT_EQ(compact(Diff(from, from)), "[]");
}

// Only a patch that names what it replaces and removes can be undone.
TEST(JsonDiff, InvertRefusesPatchesThatDoNotSayWhatWasThere) {
  // A replace or remove can be undone only if a test of the same path tells the old value; a test
  // of /b says nothing about /a. Move and copy are refused as they stand, since they do not record
  // whether a value was overwritten at the target. An add without a path names no place to remove
  // from.
  const struct {
    const char* name;
    const char* patch;
  } cases[] = {
      {"not an array", R"({"op":"add","path":"/a","value":1})"},
      {"replace without its test", R"([{"op":"replace","path":"/a","value":1}])"},
      {"remove after a test of another path",
       R"([{"op":"test","path":"/b","value":1},{"op":"remove","path":"/a"}])"},
      {"move", R"([{"op":"move","from":"/a","path":"/b"}])"},
      {"copy", R"([{"op":"copy","from":"/a","path":"/b"}])"},
      {"no path", R"([{"op":"add","value":1}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Invert(parse(c.patch)).ok());
  }
}

TEST(JsonPointer, TextEscapesWhatParsingUnescapes) {
  // Parsing and writing must give back the same text. The empty pointer has no parts and "/" has
  // one empty part, so the two must stay apart. The first part of "/~0~1/x" is "~/", which shows
  // the order of escaping: the tilde goes first, because doing the slash first would turn "~/"
  // into "~0~01".
  for (const char* text : {"", "/", "/a~1b/m~0n/0", "/~0~1/x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PointerText(ParsePointer(text).value()), text);
  }
}

}  // namespace
}  // namespace tarv::json
