/*
 * Derives a set's win target from its JSON format and bounds score changes by such a target.
 */
#include "match/format.h"

#include <algorithm>
#include <cmath>

namespace tarv::match {

std::optional<int> WinsNeeded(const json::Value* format) {
  if (format == nullptr || !format->IsObject()) return std::nullopt;
  const json::Value* type = format->Find("type");
  const json::Value* games = format->Find("games");
  if (type == nullptr || !type->IsString() || games == nullptr || !games->IsNumber()) {
    return std::nullopt;
  }
  const double count = games->AsDouble();
  // NaN fails the first test, infinity the last, so the cast below is always in range.
  if (count != std::floor(count) || count < 1 || count > kMaxGames) return std::nullopt;
  const int n = static_cast<int>(count);
  // Integer division: best of 5 needs 5 / 2 + 1 = 3.
  if (type->AsString() == "bestOf") return n / 2 + 1;
  if (type->AsString() == "firstTo") return n;
  return std::nullopt;
}

double ScoreAfter(double score, double by, std::optional<int> winsNeeded) {
  const double sum = score + by;
  // At score 5 with cap 3, +1 gives min(6, max(5, 3)) = 5.
  if (by > 0) return winsNeeded ? std::min(sum, std::max(score, double(*winsNeeded))) : sum;
  if (by < 0) return std::max(sum, std::min(score, 0.0));
  return score;
}

}  // namespace tarv::match
