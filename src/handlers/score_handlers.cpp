/*
 * Turns a button press into a bounded change of one player's score. The request is checked in the
 * order method and origin, player, step; the new score is then worked out inside the pipeline's
 * callback from the current document, and only the difference is added. The returned handler keeps
 * a reference to `documents`, which must outlive it.
 */
#include "handlers/score_handlers.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "handlers/history_handlers.h"
#include "http/path.h"
#include "http/websocket.h"
#include "json/patch.h"
#include "match/format.h"

namespace tarv::handlers {

namespace {

// The query's "player": 1 or 2.
std::optional<int> playerParameter(const http::Request& r) {
  const auto text = http::QueryValue(r.query, "player");
  // An absent parameter compares unequal to both texts and so falls through to nullopt, as does
  // "01".
  if (text == "1") return 1;
  if (text == "2") return 2;
  return std::nullopt;
}

// The query's "by" as the add action reads it, and a whole number.
std::optional<double> stepParameter(const http::Request& r) {
  const auto step = AmountParameter(r);
  // 2.5 differs from its floor 2 and is refused, while -3 passes; NaN fails the first comparison
  // and infinity the bound. Steps up to 1e9 stay far inside the range where a double holds whole
  // numbers exactly.
  if (!step || *step != std::floor(*step) || std::abs(*step) > 1e9) return std::nullopt;
  return step;
}

}  // namespace

http::LaterHandler HandleScore(JSONHandler& documents, JSONResource state) {
  return [&documents, state = std::move(state)](const http::Request& r, http::Response& w,
                                                http::Done done) {
    if (!AdmitAction(r, w)) {
      done();
      return;
    }
    const auto player = playerParameter(r);
    if (!player) {
      http::WriteError(w, "the query needs player=1 or player=2", 400);
      done();
      return;
    }
    const auto step = stepParameter(r);
    if (!step) {
      http::WriteError(w, "by is not a whole number", 400);
      done();
      return;
    }
    const std::string member = "pScore" + std::to_string(*player);
    // Player 2 gives the member "pScore2" and the pointer "/tarv/0/pScore2". The text is built
    // from fixed parts, so value() is taken without a check.
    const json::Pointer at = json::ParsePointer("/tarv/0/" + member).value();
    documents.Changes.Change(
        state, IfMatchOf(r), {history::By::kAdd, ClientOf(r)},
        [&](const json::Value& current) -> change::Made {
          const json::Value* row = json::Resolve(current, json::ParsePointer("/tarv/0").value());
          if (row == nullptr || !row->IsObject()) {
            return {409, "the state has no players' row (/tarv/0)", {}};
          }
          const json::Value* score = row->Find(member);
          if (score != nullptr && !score->IsNumber()) {
            return {409, member + " is not a number", {}};
          }
          const double before = score ? score->AsDouble() : 0;
          const double after =
              match::ScoreAfter(before, *step, match::WinsNeeded(row->Find("format")));
          // The last field marks the change as empty: nothing is stored, yet the status 200 still
          // lets the callback below answer with the score.
          if (after == before) return {200, {}, {}, true};
          // Adds what is left after the limits, not the step itself: if the set needs 3 wins, a
          // score of 2 with by=5 becomes 3, so 1 is added.
          json::PatchOutcome outcome = json::AddToNumber(current, at, after - before);
          if (outcome.status != json::PatchOutcome::kApplied) return {409, outcome.message, {}};
          return {200, {}, std::move(outcome.value)};
        },
        [&](const change::Outcome& outcome) {
          if (WriteRefusal(w, outcome)) return;
          w.headers.Set("ETag", EntityTag(outcome.stored.version));
          // A member that is absent counts as 0, and a press down leaves it so.
          const json::Value* score = json::Resolve(*outcome.stored.document, at);
          WriteValueText(w, score ? *score : json::Value(0.0));
        },
        std::move(done));
  };
}

}  // namespace tarv::handlers
