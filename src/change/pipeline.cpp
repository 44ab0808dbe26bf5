#include "change/pipeline.h"

#include <atomic>
#include <future>
#include <memory>
#include <utility>

namespace tarv::change {

namespace {

json::Value saveErrorPayload(std::string_view key, const Error& error) {
  json::Object payload;
  payload.Set("error", error.message());
  payload.Set("key", key);
  payload.Set("time", realtime::NowMillis());
  return payload;
}

}  // namespace

void Pipeline::Change(const Document& document, const Condition& condition, const Origin& origin,
                      const Make& make, const Answer& answer, Done done) {
  // `done` follows both the answer and the save, whichever ends last.
  auto toFinish = std::make_shared<std::atomic<int>>(2);
  auto finish = [toFinish, done = std::move(done)] {
    if (--*toFinish == 0) done();
  };
  Outcome outcome;
  bool unchanged = false;
  bool changed = false;
  {
    std::lock_guard lock(changeMu_);
    json::Document before;
    auto stored =
        store_.Apply(document.Key, [&](const store::Versioned& current) -> Result<json::Document> {
          if (condition && !condition(current.version)) {
            outcome.status = 412;
            return Error::New("Precondition Failed");
          }
          Made made = make(*current.document);
          if (made.unchanged) {
            unchanged = true;
            outcome.stored = current;
            return Error::New("unchanged");
          }
          if (made.status != 200) {
            outcome.status = made.status;
            return Error::New(std::move(made.message));
          }
          for (const auto& [key, amendment] : amendments_) {
            if (key == document.Key) {
              made.value = amendment(*current.document, std::move(made.value));
            }
          }
          // What is stored must load again at the next start.
          if (Error e = store::CheckLoadable(made.value)) {
            outcome.status = 413;
            return e;
          }
          before = current.document;
          return json::MakeDocument(std::move(made.value));
        });
    if (stored) {
      changed = true;
      outcome.stored = std::move(stored).value();
      // The disk starts on the save first. The history records the change
      // before the clients hear of it, so that a page that reads the history
      // on an update finds that update in it.
      store_.SaveThrough(document.Key, document.FilePath, outcome.stored.version,
                         [this, key = document.Key, finish](const Error& saveError) {
                           if (saveError) {
                             // Behind the change's own broadcast, which holds the lock.
                             std::lock_guard behind(changeMu_);
                             hub_.Broadcast("store/save-error", saveErrorPayload(key, saveError));
                           }
                           finish();
                         });
      history_.Add(document.Key, *before, outcome.stored.document, outcome.stored.version,
                   origin.by, origin.client, realtime::NowMillis());
      hub_.Broadcast(document.MessageType + ":update", *outcome.stored.document);
    } else if (unchanged) {
      // Ends once the file holds the document as it is, as a change does.
      store_.SaveThrough(document.Key, document.FilePath, outcome.stored.version,
                         [finish](const Error&) { finish(); });
    } else {
      outcome.message = stored.error().message();
      finish();
    }
  }
  if (changed) {
    for (const Listener& listener : listeners_) listener(document.Key, outcome.stored);
  }
  answer(outcome);
  finish();
}

Outcome Pipeline::ChangeAndWait(const Document& document, const Condition& condition,
                                const Origin& origin, const Make& make) {
  Outcome outcome;
  std::promise<void> saved;
  Change(
      document, condition, origin, make, [&](const Outcome& made) { outcome = made; },
      [&saved] { saved.set_value(); });
  saved.get_future().wait();
  return outcome;
}

}  // namespace tarv::change
