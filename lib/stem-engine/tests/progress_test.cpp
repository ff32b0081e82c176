/*
 * Checks the events a split sends while it runs: progress as whole percentages that never fall,
 * and the peaks of the four stems. Most tests give the context a callback that stores each event
 * in a vector, then compare what was sent with what was put in. The last one sends through a real
 * event bus from a worker thread, so it needs a lock and a condition variable where the others
 * need neither.
 */
#include "lib/stem-engine/progress.h"

#include <condition_variable>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/events.h"

namespace vantorel_stem_engine {
namespace {

struct Sent {
  std::string name;
  kestrin::Json payload;
};

// The callback keeps a reference to the caller's vector, which must outlive the context and
// whatever is built from it. The vector has no lock, so this suits tests that emit on their own
// thread.
EngineContext recording_context(std::vector<Sent>& sent) {
  return EngineContext::with_backend(
      "/m", "/j", "/i",
      [&sent](const std::string& name, const kestrin::Json& p) {
        sent.push_back({name, p});
      },
      nullptr, nullptr, nullptr);
}

TEST(Progress, RoundsClampsAndNeverGoesDown) {
  struct Step {
    const char* stage;
    float value;
    std::optional<std::uint32_t> sent_pct;  // none: nothing sent
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One emitter runs through all the rows, so each result depends on the ones before it and the
  // rows can't be reordered. For instance, -3 in "writing" sends 5 because 5 was the last value
  // sent.
  const Step steps[] = {
      {"preparing", 0.0f, 0},  // the first call: the stage differs from the empty last one
      {"preparing", 0.4f, std::nullopt},
      {"preparing", 2.5f, 3},  // halves away from zero
      {"preparing", 4.4f, 4},
      {"preparing", 4.6f, 5},
      {"preparing", nan, std::nullopt},
      {"separating", 5.0f, 5},  // a new stage with the same value is sent
      {"separating", 5.2f, std::nullopt},
      {"writing", -3.0f, 5},  // a lower value in a new stage carries the old one
      {"writing", 250.0f, 100},
      {"writing", 100.0f, std::nullopt},
  };
  std::vector<Sent> sent;
  ProgressEmitter p(recording_context(sent), "job-1");
  for (const auto& s : steps) {
    const std::size_t before = sent.size();
    p.emit(s.stage, s.value);
    ASSERT_EQ(sent.size() - before, s.sent_pct ? 1u : 0u) << s.stage << " " << s.value;
    if (!s.sent_pct) continue;
    EXPECT_EQ(sent.back().name, "stems://progress");
    EXPECT_EQ(sent.back().payload,
              (kestrin::Json{{"job_id", "job-1"}, {"pct", *s.sent_pct}, {"stage", s.stage}}));
  }
}

// The backend's 0 to 1 is spread over 5 to 97, a width of 92: 0.5 gives 5 + 46 = 51. A fraction
// above 1 is held at 1, so 1.3 gives 97.
TEST(Progress, BackendFractionMapsIntoTheSeparatingRange) {
  std::vector<Sent> sent;
  ProgressEmitter p(recording_context(sent), "j");
  auto sink = p.separating_sink();
  sink(0.0f);
  sink(0.5f);
  sink(1.3f);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].payload["pct"], 5);
  EXPECT_EQ(sent[1].payload["pct"], 51);
  EXPECT_EQ(sent[2].payload["pct"], 97);
  EXPECT_EQ(sent[2].payload["stage"], "separating");
}

TEST(Peaks, PayloadCarriesTheFourStems) {
  std::vector<Sent> sent;
  StemPeaks peaks;
  peaks.drums = {0.5f};
  peaks.vocals = {0.25f, 1.0f};
  peaks.from_s = 1.5;
  peaks.to_s = 3.0;
  peaks_sink(recording_context(sent), "j")(peaks);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "stems://peaks");
  // Compares the text itself, which fixes the key order and shows that a stem without peaks is
  // sent as an empty list, not left out. The sample values are exact in binary, so they print
  // without rounding noise.
  EXPECT_EQ(sent[0].payload.dump(),
            R"({"job_id":"j","from_s":1.5,"to_s":3.0,"peaks":{"drums":[0.5],"bass":[],)"
            R"("vocals":[0.25,1.0],"other":[]}})");
}

TEST(Progress, EventsFromAWorkerThreadReachAListener) {
  kestrin::EventBus bus;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<kestrin::Json> received;
  const int id =
      bus.add_sink([&](const std::string&, const std::string& name, const kestrin::Json& p) {
        // `received` is shared with the waiting test thread, so it is changed only under the lock.
        std::lock_guard lock(mu);
        if (name == kProgressEvent) received.push_back(p);
        cv.notify_all();
      });
  auto context = EngineContext::with_backend(
      "/m", "/j", "/i", [&bus](const std::string& n, const kestrin::Json& p) { bus.emit(n, p); },
      nullptr, nullptr, nullptr);
  std::thread worker([context] {
    ProgressEmitter p(context, "w");
    p.emit("preparing", 0.0f);
    p.emit("preparing", 5.0f);
  });
  {
    std::unique_lock lock(mu);
    // The predicate also covers events that arrived before the wait began. There is no time limit,
    // so a lost event shows up as a hang and not as a failed check.
    cv.wait(lock, [&] { return received.size() == 2; });
  }
  worker.join();
  // The sink refers to locals declared after the bus, which are destroyed before it, so it is
  // taken off while they still exist. With the worker joined as well, `received` can be read below
  // without the lock.
  bus.remove_sink(id);
  EXPECT_EQ(received[1]["pct"], 5);
  EXPECT_EQ(received[1]["job_id"], "w");
}

}  // namespace
}  // namespace vantorel_stem_engine
