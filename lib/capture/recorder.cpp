/*
 * Reads and checks a take's options, then runs the take on a writer thread of its own. `record`
 * moves the ring's reading end, the open file writer and the gate into an `Outcome`; the thread
 * takes them from there, feeds captured frames through the gate, and leaves the reading end and
 * the result behind for `finish`. While the take runs the two sides talk through `TakeControl`:
 * commands and markers go to the writer, progress and flags come back for `status`. The capture
 * fence has to close before the ring's reading end is reused, so a take whose fence did not close
 * leaves the recorder without a ring.
 */
#include "lib/capture/recorder.h"

#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>

#include "lib/capture/dropout.h"
#include "lib/capture/option_reading.h"
#include "lib/capture/take_output.h"
#include "lib/capture/writer.h"
#include "platform/core/thread_name.h"

namespace kestrin::capture {

namespace {

// The largest value an unsigned 32-bit size can hold. It is both the default part limit and the
// ceiling for a larger `max_file_bytes`.
constexpr std::uint64_t kPartCap = 4294967295u;
// The 44-byte header, the pad byte and the largest cue chunk: no part passes its size limit.
constexpr std::uint64_t kPartOverhead = 6201;
// The writer polls rather than being woken, so a command or a marker can wait about this long when
// the ring is empty.
constexpr auto kIdle = std::chrono::milliseconds(5);

// An object's member by key or an array's element by position; null when absent.
const Json* member(const Json& v, std::string_view key, std::size_t index) {
  // Static, so that the pointer returned for an absent value stays valid after the call and
  // callers can test `is_null()` without checking for a null pointer.
  static const Json null;
  if (v.is_array()) return index < v.size() ? &v[index] : &null;
  auto it = v.find(key);
  return it == v.end() ? &null : &*it;
}

std::expected<void, std::string> check_shape(const Json& v, std::string_view what) {
  if (v.is_object() || v.is_array()) return {};
  return std::unexpected(json_read::invalid_type(v, what));
}

// Null or absent means no trigger, which is not an error. Once a trigger is given its threshold is
// required, while a missing pre-roll keeps the default of `TriggerOptions`. Ranges are left to
// `validate`.
std::expected<std::optional<TriggerOptions>, std::string> read_trigger(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (auto s = check_shape(v, "struct TriggerOptions"); !s) return std::unexpected(s.error());
  const Json* t = member(v, "thresholdDb", 0);
  if (t->is_null()) return std::unexpected(std::string("missing field `thresholdDb`"));
  auto db = read_as<double>(*t);
  if (!db) return std::unexpected(db.error());
  TriggerOptions out;
  out.threshold_db = static_cast<float>(*db);
  if (const Json* p = member(v, "preRollMs", 1); !p->is_null()) {
    auto ms = read_as<std::uint32_t>(*p);
    if (!ms) return std::unexpected(ms.error());
    out.pre_roll_ms = *ms;
  }
  return out;
}

// Both fields are checked for presence before either is parsed, so a missing `afterSeconds` is
// reported ahead of a `thresholdDb` of the wrong type.
std::expected<std::optional<AutoStopOptions>, std::string> read_auto_stop(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (auto s = check_shape(v, "struct AutoStopOptions"); !s) return std::unexpected(s.error());
  AutoStopOptions out;
  const Json* t = member(v, "thresholdDb", 0);
  const Json* a = member(v, "afterSeconds", 1);
  if (t->is_null()) return std::unexpected(std::string("missing field `thresholdDb`"));
  if (a->is_null()) return std::unexpected(std::string("missing field `afterSeconds`"));
  auto db = read_as<double>(*t);
  if (!db) return std::unexpected(db.error());
  auto after = read_as<double>(*a);
  if (!after) return std::unexpected(after.error());
  out.threshold_db = static_cast<float>(*db);
  out.after_seconds = static_cast<float>(*after);
  return out;
}

// Both bounds are inclusive; NaN and the infinities fail.
bool within(float v, float lo, float hi) {
  return std::isfinite(v) && v >= lo && v <= hi;
}

}  // namespace

// Not anonymous: a member of `Recorder::Outcome` holds it, and a class of external linkage may not
// hold a type of internal linkage (GCC says so once the file is compiled in a batch).
namespace recorder_parts {
// What the writer thread owns during a take, kept in one piece so that `record` can take the
// ring's end back if the thread cannot start.
struct Payload {
  RingConsumer consumer;
  TakeWriter writer;
  Gate gate;
};
}  // namespace recorder_parts

// The index given to `member` is the value's place in the array form, so the order is part of the
// interface: `["a.wav", null, null, [-30, 3]]` means no size limit, no trigger, and an auto-stop
// at -30 dB after 3 seconds.
std::expected<TakeOptions, std::string> read_take_options(const Json& v) {
  if (auto s = check_shape(v, "struct TakeOptions"); !s) return std::unexpected(s.error());
  TakeOptions out;
  const Json* path = member(v, "path", 0);
  if (path->is_null()) return std::unexpected(std::string("missing field `path`"));
  auto p = read_as<std::string>(*path);
  if (!p) return std::unexpected(p.error());
  out.path = std::move(*p);
  if (const Json* m = member(v, "maxFileBytes", 1); !m->is_null()) {
    auto bytes = read_as<std::uint64_t>(*m);
    if (!bytes) return std::unexpected(bytes.error());
    out.max_file_bytes = *bytes;
  }
  auto trigger = read_trigger(*member(v, "trigger", 2));
  if (!trigger) return std::unexpected(trigger.error());
  out.trigger = *trigger;
  auto auto_stop = read_auto_stop(*member(v, "autoStop", 3));
  if (!auto_stop) return std::unexpected(auto_stop.error());
  out.auto_stop = *auto_stop;
  return out;
}

// `record` calls this before it takes the ring or opens a file, so a refusal here has nothing to
// undo. The first setting out of range decides the error text.
CaptureResult<void> validate(const TakeOptions& o) {
  if (o.trigger) {
    if (!within(o.trigger->threshold_db, -60.0f, -12.0f))
      return fail(CaptureError::invalid_config("trigger threshold " +
                                               shortest(o.trigger->threshold_db) +
                                               " dBFS is outside -60 to -12"));
    if (o.trigger->pre_roll_ms > 500)
      return fail(CaptureError::invalid_config(
          "pre-roll " + std::to_string(o.trigger->pre_roll_ms) + " ms is longer than 500 ms"));
  }
  if (o.auto_stop) {
    if (!within(o.auto_stop->threshold_db, -80.0f, -12.0f))
      return fail(CaptureError::invalid_config("silence threshold " +
                                               shortest(o.auto_stop->threshold_db) +
                                               " dBFS is outside -80 to -12"));
    if (!within(o.auto_stop->after_seconds, 1.0f, 60.0f))
      return fail(CaptureError::invalid_config(
          "auto-stop after " + shortest(o.auto_stop->after_seconds) + " s is outside 1 to 60 s"));
  }
  return {};
}

// Unset optionals are written as null rather than left out, so the set of keys does not change.
Json to_json(const RecorderStatus& s) {
  Json j;
  j["recording"] = s.recording;
  j["armed"] = s.armed;
  j["autoStopped"] = s.auto_stopped;
  j["deviceStopped"] = s.device_stopped;
  j["path"] = s.path ? Json(*s.path) : Json(nullptr);
  j["channels"] = s.channels;
  j["sampleRate"] = s.sample_rate;
  j["framesWritten"] = s.frames_written;
  j["seconds"] = s.seconds;
  j["part"] = s.part;
  j["droppedFrames"] = s.dropped_frames;
  j["dropouts"] = s.dropouts;
  j["xruns"] = s.xruns ? Json(*s.xruns) : Json(nullptr);
  j["fault"] = s.fault ? Json(*s.fault) : Json(nullptr);
  j["ready"] = s.ready;
  j["lostFrames"] = s.lost_frames ? Json(*s.lost_frames) : Json(nullptr);
  return j;
}

// What the writer thread leaves for `finish`: the ring's reading end and the take's result.
struct Recorder::Outcome {
  std::mutex mu;
  std::optional<recorder_parts::Payload>
      payload;  // taken once by the thread; taken back if it never starts
  // Set when `write_take` returns, with a summary or with an error; still empty if it threw.
  std::optional<RingConsumer> consumer;
  std::optional<CaptureResult<TakeSummary>> result;
  bool panicked = false;
};

namespace {

// Passed to the thread by value: the shared pointers keep what it uses alive, and it needs no
// pointer to the `Recorder`.
struct WriterArgs {
  std::shared_ptr<Recorder::Outcome> outcome;
  std::shared_ptr<TakeControl> control;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<fs::Fs> fs;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint32_t generation;
};

// Markers count captured frames, but the file lacks those the gate skipped. With 48000 skipped, a
// marker at 50000 lands on frame 2000, and one at 30000 is moved to frame 0.
void add_markers(std::vector<std::uint64_t>& pending, const Gate& gate, TakeWriter& writer) {
  for (std::uint64_t m : pending) writer.add_marker(m > gate.skipped() ? m - gate.skipped() : 0);
  pending.clear();
}

// The body of the take. Each pass obeys a hold, collects markers, looks for a stopped input or a
// command, then feeds what the ring holds. A stop only sets `draining`, so frames captured before
// it still reach the file; a cancel leaves them unread.
CaptureResult<TakeSummary> write_take(const WriterArgs& a, recorder_parts::Payload& p) {
  TakeControl& control = *a.control;
  Shared& shared = *a.shared;
  const std::size_t ch = a.channels;
  TakeOutput output(std::move(p.writer), DropoutDetector(a.channels, a.rate));
  Gate& gate = p.gate;
  RingConsumer& ring = p.consumer;
  std::vector<std::uint64_t> pending;
  bool draining = false;
  bool input_stopped = false;
  std::optional<CaptureError> error;

  for (;;) {
    // `held` tells `record` that the thread is parked here and will write nothing until the
    // command changes.
    while (control.command.load() == TakeCommand::Hold) {
      control.held.store(true);
      std::this_thread::sleep_for(kIdle);
    }
    {
      std::lock_guard lock(control.markers_mu);
      pending.insert(pending.end(), control.markers.begin(), control.markers.end());
      control.markers.clear();
    }
    // Before `ready` is set, `record` deals with a stopped input itself. Afterwards the writer
    // closes the fence and drains the ring; if the fence does not close, a callback may still be
    // adding samples, so it ends without draining.
    if (!draining && control.ready.load() && shared.device_stopped.load()) {
      input_stopped = true;
      if (!shared.fence.close_and_wait()) break;
      draining = true;
    }
    const TakeCommand command = control.command.load();
    if (command == TakeCommand::Cancel) break;
    if (command == TakeCommand::Stop) draining = true;

    // Markers set before the gate opens wait in `pending`, because their place in the file depends
    // on the skipped frames.
    if (gate.is_open()) add_markers(pending, gate, output.writer());

    const std::uint64_t captured = shared.captured_frames.load();
    // Feeds no more than has been counted as captured, even if the ring holds more. With 480
    // frames readable, 10000 captured and 9600 fed, this pass takes 400. The comparison keeps the
    // unsigned difference from wrapping.
    const std::uint64_t unfed = captured > gate.fed() ? captured - gate.fed() : 0;
    const std::uint64_t frames = std::min<std::uint64_t>(ring.readable() / ch, unfed);
    if (frames > 0) {
      auto chunk = ring.peek(frames * ch);
      auto r = gate.feed(chunk.first, output);
      if (r && !chunk.second.empty()) r = gate.feed(chunk.second, output);
      control.dropouts.store(output.detector().dropouts());
      // The spans from `peek` point into the ring itself, so the slots go back only after both
      // pieces are fed. This happens on a failed feed too.
      ring.release(frames * ch);
      if (!r) {
        error = r.error();
        break;
      }
      if (gate.is_open()) control.recording.store(true);
      control.frames_written.store(output.writer().frames_written());
      control.part.store(output.writer().part_number());
    }
    // Ends without draining: frames still in the ring do not join the take. The thread exits, but
    // the take stays active until `finish` collects it.
    if (gate.auto_stopped()) {
      shared.fence.clear_if(a.generation);
      control.auto_stopped.store(true);
      break;
    }
    // Tests the ring and not `frames`, which can be 0 while samples that are not yet counted
    // remain.
    if (draining && ring.readable() < ch) break;
    if (frames == 0) std::this_thread::sleep_for(kIdle);
  }

  // If the loop ended in the same pass that opened the gate, its markers are still pending.
  if (gate.is_open()) add_markers(pending, gate, output.writer());
  const std::uint64_t dropped = shared.dropped_frames.load();
  const bool cancelled = control.command.load() == TakeCommand::Cancel;
  // The first error is the one reported, so the result of closing the output is dropped. `fault`
  // lets `status` show the failure before `finish` returns it.
  if (error) {
    shared.fence.clear_if(a.generation);
    control.fault.store(true);
    (void)std::move(output).finish(dropped, true);
    return fail(*error);
  }
  if (!gate.is_open()) {
    auto summary = std::move(output).finish(dropped, cancelled);
    if (!summary) return summary;
    // A take whose trigger never fired leaves no file behind.
    for (const auto& part : summary->parts)
      if (part.frames == 0) (void)a.fs->unlink(part.path);
    summary->parts.clear();
    summary->frames = 0;
    return summary;
  }
  auto summary = std::move(output).finish(dropped, cancelled);
  // Set only once the output has finished without error, so `status` does not show it while the
  // files are still being completed.
  if (summary && input_stopped) control.device_stopped.store(true);
  return summary;
}

// The thread's entry point. The lock is held only to take the payload and to leave the result, not
// while recording. Exceptions must be caught here, since one that escapes a `std::thread` function
// ends the process.
void writer_main(WriterArgs a) {
  set_thread_name("vantorel-capture-writer");
  std::optional<recorder_parts::Payload> payload;
  {
    std::lock_guard lock(a.outcome->mu);
    if (a.outcome->payload) payload.emplace(std::move(*a.outcome->payload));
    a.outcome->payload.reset();
  }
  if (!payload) return;
  try {
    auto result = write_take(a, *payload);
    std::lock_guard lock(a.outcome->mu);
    // `write_take` only borrowed the reading end, so it goes back after a file error as well as
    // after a good take.
    a.outcome->consumer = std::move(payload->consumer);
    a.outcome->result = std::move(result);
  } catch (...) {
    // The ring and the take's result are lost with the thread's state.
    std::lock_guard lock(a.outcome->mu);
    a.outcome->panicked = true;
  }
}

}  // namespace

// `consumer_` holds a value only between takes. `record` moves it out, and it stays empty if the
// take could not return it.
Recorder::Recorder(std::shared_ptr<Shared> shared, std::shared_ptr<StreamStats> stats,
                   RingConsumer consumer, std::uint32_t rate, std::uint16_t channels,
                   std::shared_ptr<fs::Fs> fs, std::shared_ptr<LiveTakes> live)
    : shared_(std::move(shared)),
      stats_(std::move(stats)),
      consumer_(std::move(consumer)),
      rate_(rate),
      channels_(channels),
      fs_(std::move(fs)),
      live_(std::move(live)) {}

// Destroying a joinable `std::thread` ends the process; `finish` joins it first.
Recorder::~Recorder() {
  if (active_) (void)finish(TakeCommand::Stop);
}

// Empty when the input reports no overruns, or when the counter is below its starting value: from
// 3 to 5 gives 2, from 3 to 1 gives nothing.
std::optional<std::uint64_t> Recorder::xruns_since(const ActiveTake& take) const {
  const std::int64_t now = stats_->xruns.load();
  if (now < 0 || !take.xruns_at_start || static_cast<std::uint64_t>(now) < *take.xruns_at_start)
    return std::nullopt;
  return static_cast<std::uint64_t>(now) - *take.xruns_at_start;
}

// Known only where overruns are reported. Unlike `xruns_since`, a counter that went down gives 0.
std::optional<std::uint64_t> Recorder::lost_since(const ActiveTake& take) const {
  if (!take.xruns_at_start) return std::nullopt;
  const std::uint64_t now = stats_->lost_frames.load();
  return now >= take.lost_at_start ? now - take.lost_at_start : 0;
}

// Starts a take in an order that matters: checks, first file, clean ring and counters, thread,
// fence, and `active_` last, so a failed start leaves no active take.
CaptureResult<void> Recorder::record(const fs::Path& take_path, const TakeOptions& options) {
  if (active_) return fail(CaptureError(ErrorKind::AlreadyRecording));
  if (shared_->device_stopped.load())
    return fail(CaptureError::device("the input stopped; open it again to record"));
  if (auto v = validate(options); !v) return v;
  if (!consumer_) return fail(CaptureError(ErrorKind::RingUnavailable));
  RingConsumer consumer = std::move(*consumer_);
  // A moved-from optional still has a value; without the reset `ring_present` would report a ring
  // that is gone. Until the payload is built, an early return must call `give_back`.
  consumer_.reset();
  auto give_back = [&] { consumer_ = std::move(consumer); };

  if (channels_ == 0) {
    give_back();
    return fail(CaptureError::invalid_config("a take needs at least one channel"));
  }
  const std::uint64_t cap = std::min(options.max_file_bytes.value_or(kPartCap), kPartCap);
  // Stops at 0 instead of wrapping, so a tiny limit is refused below.
  const std::uint64_t budget = cap > kPartOverhead ? cap - kPartOverhead : 0;
  if (3ull * channels_ > budget) {
    give_back();
    return fail(CaptureError::invalid_config(
        "max_file_bytes " + std::to_string(options.max_file_bytes.value_or(kPartCap)) +
        " leaves no room for audio"));
  }
  // Counted in samples of 3 bytes and rounded down to whole frames. For stereo and a limit of
  // 1000000 bytes, 993799 remain, which is 165633 frames or 331266 samples. Zero channels were
  // refused above, so the division is defined.
  const std::uint64_t part_capacity = channels_ * (budget / (3ull * channels_));
  TakeWriter writer(fs_, take_path, channels_, rate_, part_capacity,
                    std::max<std::uint64_t>(rate_, 1) * channels_, live_);
  // Opened on the caller's side so that a bad path fails `record` itself and not the running take.
  if (auto r = writer.open_next_part(); !r) {
    give_back();
    return fail(r.error());
  }
  // Old samples and counts must go before the fence opens: the writer compares `captured_frames`
  // with what this take's new gate has been fed.
  consumer.discard_all();
  shared_->dropped_frames.exchange(0);
  shared_->captured_frames.exchange(0);
  generation_ = next_generation(generation_);

  auto control = std::make_shared<TakeControl>();
  // Without a trigger the take records at once; with one, `status` shows it as armed until the
  // gate opens.
  control->recording.store(!options.trigger);
  auto outcome = std::make_shared<Outcome>();
  // From here the ring's end lives in the payload, so `give_back` no longer applies and later
  // failures recover it through `outcome`.
  outcome->payload.emplace(
      recorder_parts::Payload{std::move(consumer), std::move(writer),
                              Gate(options.trigger, options.auto_stop, rate_, channels_)});
  std::thread thread;
  try {
    thread = std::thread(writer_main,
                         WriterArgs{outcome, control, shared_, fs_, channels_, rate_, generation_});
  } catch (const std::system_error& e) {
    // The thread never ran, so the payload is still in place and can be read without the lock.
    std::optional<recorder_parts::Payload> back;
    back.emplace(std::move(*outcome->payload));
    outcome->payload.reset();
    consumer_ = std::move(back->consumer);
    const fs::Path part1 = take_path;
    back.reset();  // closes part 1 before it goes
    (void)fs_->unlink(part1);
    return fail_io(fs::IoError::from_errno(e.code().value()));
  }

  // With `keep_ring` false the recorder stays without a ring, and the next `record` fails with
  // `RingUnavailable`.
  auto collect = [&](bool keep_ring) {
    thread.join();
    std::lock_guard lock(outcome->mu);
    if (keep_ring && !outcome->panicked && outcome->consumer)
      consumer_ = std::move(outcome->consumer);
  };

  if (!shared_->fence.open(generation_)) {
    control->command.store(TakeCommand::Cancel);
    collect(true);
    return fail(CaptureError(ErrorKind::CaptureSectionTimeout));
  }

  if (shared_->device_stopped.load()) {
    // The input died while the take started: give up the take unless the writer has begun.
    control->command.store(TakeCommand::Hold);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!control->held.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // No frames and still on part 1 means no audio was written, so removing `take_path` loses
    // nothing. Otherwise the take goes on, and the writer ends it as a stopped input once `ready`
    // is set.
    if (control->held.load() && control->frames_written.load() == 0 && control->part.load() == 1) {
      const bool closed = shared_->fence.close_and_wait();
      control->command.store(TakeCommand::Cancel);
      collect(closed);
      (void)fs_->unlink(take_path);
      return fail(CaptureError::device("the input stopped; open it again to record"));
    }
    control->command.store(TakeCommand::Run);
  }

  // Hands the watch for a stopped input over to the writer.
  control->ready.store(true);
  const std::int64_t x = stats_->xruns.load();
  active_ = ActiveTake{
      x >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(x)) : std::nullopt,
      stats_->lost_frames.load(),
      take_path,
      std::nullopt,
      control,
      std::move(thread),
      outcome,
      generation_};
  return {};
}

// The value returned counts captured frames, so with a trigger it can be larger than the marker's
// position in the file.
CaptureResult<std::uint64_t> Recorder::marker() {
  if (!active_) return fail(CaptureError(ErrorKind::NotRecording));
  std::lock_guard lock(active_->control->markers_mu);
  const std::uint64_t at = shared_->captured_frames.load();
  active_->control->markers.push_back(at);
  return at;
}

// Closes the fence, waits for late overrun reports, then sends the command and joins the writer.
// The take is no longer active whatever the result, and an error the writer met earlier is
// returned here.
CaptureResult<TakeSummary> Recorder::finish(TakeCommand command) {
  if (!active_) return fail(CaptureError(ErrorKind::NotRecording));
  ActiveTake take = std::move(*active_);
  active_.reset();
  const bool closed = shared_->fence.close_and_wait();
  if (stats_->xruns.load() >= 0) {
    // Late overrun reports still count for this take.
    const std::uint64_t from = stats_->progress.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // Waits for two more blocks of progress, for example from 100 to 102, but at most 200 ms, in
    // case the input has stopped delivering.
    while (stats_->progress.load() < from + 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A stop drains the ring, which needs a closed fence; without one the take is cancelled instead.
  take.control->command.store(closed ? command : TakeCommand::Cancel);
  take.writer.join();
  std::lock_guard lock(take.outcome->mu);
  if (take.outcome->panicked || !take.outcome->result)
    return fail(CaptureError(ErrorKind::WriterPanicked));
  // A callback may still be inside the section: the ring cannot be trusted to the next take.
  if (closed && take.outcome->consumer) consumer_ = std::move(take.outcome->consumer);
  auto result = std::move(*take.outcome->result);
  if (result) {
    result->xruns = xruns_since(take);
    result->lost_frames = lost_since(take);
  }
  return result;
}

// With no active take only the format, the dropped frames and `ready` are filled in; the dropped
// count remains from the last take until `record` clears it.
RecorderStatus Recorder::status() {
  RecorderStatus s;
  s.channels = channels_;
  s.sample_rate = rate_;
  s.dropped_frames = shared_->dropped_frames.load();
  if (!active_) {
    s.ready = consumer_.has_value();
    return s;
  }
  ActiveTake& t = *active_;
  const TakeControl& c = *t.control;
  // Copied into the take once, and kept until `finish` removes the take.
  if (c.fault.load() && !t.fault) t.fault = std::string(kWriterFault);
  // Both flags stay false once the fence no longer carries this take's generation, even though the
  // take still waits for `finish`.
  if (!t.fault && shared_->fence.generation() == t.generation) {
    s.recording = c.recording.load();
    s.armed = !s.recording;
  }
  s.auto_stopped = c.auto_stopped.load();
  s.device_stopped = c.device_stopped.load();
  s.path = t.path.string();
  s.frames_written = c.frames_written.load();
  s.seconds = rate_ ? static_cast<double>(s.frames_written) / rate_ : 0.0;
  s.part = c.part.load();
  s.dropouts = c.dropouts.load();
  s.xruns = xruns_since(t);
  s.lost_frames = lost_since(t);
  s.fault = t.fault;
  // True during a take although `consumer_` is empty, because the writer has the ring.
  s.ready = true;
  return s;
}

}  // namespace kestrin::capture
