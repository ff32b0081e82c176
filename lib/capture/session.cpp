/*
 * Opens an audio input on a thread of its own and hands the opener a recorder and a description of
 * the stream. `CaptureSession::open` starts `session_main` and waits on a shared `Link`; the
 * thread calls `build`, publishes the outcome there, then watches the stream until a stop is
 * requested. `shutdown` makes that request and waits for the thread to report its end. `Link::mu`
 * guards the handover, the flags and the stream pointer, while the first device error has its own
 * lock. Both waits have a deadline, after which the thread is detached and ends by itself.
 */
#include "lib/capture/session.h"

#include <cmath>
#include <condition_variable>
#include <exception>
#include <stop_token>
#include <system_error>
#include <thread>

#include "lib/capture/option_reading.h"
#include "lib/capture/sink.h"
#include "platform/core/thread_name.h"

namespace kestrin::capture {

namespace {

constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 192000;
constexpr std::size_t kMaxRecorded = 64;

// Only checks the values: nothing read here is kept. Missing and null keys pass, and unknown keys
// aren't looked at.
std::expected<void, std::string> read_android(const Json& v) {
  if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "struct AndroidOptions"));
  struct Field {
    const char* key;
    std::vector<std::string_view> allowed;
  };
  const std::vector<Field> fields{
      {"backend", {"aaudio", "portable"}},
      {"inputPreset",
       {"generic", "camcorder", "voice-recognition", "voice-communication", "unprocessed"}},
      {"performanceMode", {"none", "low-latency"}},
      {"sharingMode", {"shared", "exclusive"}}};
  for (const auto& f : fields) {
    auto it = v.find(f.key);
    if (it == v.end() || it->is_null()) continue;
    auto s = read_as<std::string>(*it);
    if (!s) return std::unexpected(s.error());
    if (std::ranges::find(f.allowed, *s) == f.allowed.end())
      return std::unexpected(json_read::invalid_value(*it, "a known variant"));
  }
  return {};
}

using Started = std::pair<std::unique_ptr<Recorder>, SessionInfo>;

}  // namespace

// Not anonymous: a member of `CaptureSession::Link` holds it, and a class of external linkage may
// not hold a type of internal linkage (GCC says so once the file is compiled in a batch).
namespace session_parts {
// Has its own lock so that an error reported while `set_monitor` holds `Link::mu` needn't wait for
// that call.
struct DeviceErrorSlot {
  std::mutex mu;
  std::optional<std::string> text;
  // The first error is the cause; later ones follow from it.
  void keep(const std::string& error) {
    std::lock_guard lock(mu);
    if (!text) text = error;
  }
};
}  // namespace session_parts

// Shared by the session or its opener, the thread and the deadline callbacks, so whichever
// finishes last frees it. `thread` must be joined or detached before that, because destroying a
// joinable `std::thread` ends the process.
struct CaptureSession::Link {
  std::mutex mu;
  std::condition_variable cv;
  // Filled by the thread, moved out and cleared by the opener. It stays empty when a stream was
  // built after the opener had left.
  std::optional<CaptureResult<Started>> ready;
  bool waiter_gone = false;   // the opening command stopped waiting
  bool thread_ended = false;  // the thread's "stopped" message
  bool start_late = false;    // the start deadline passed
  bool stop_late = false;     // the stop wait passed
  std::stop_source stop;
  std::thread thread;
  audio::InputStream* stream = nullptr;  // the running stream, while the thread holds it
  std::shared_ptr<session_parts::DeviceErrorSlot> device_error =
      std::make_shared<session_parts::DeviceErrorSlot>();
};

namespace {

// What `build` made: the recorder and info go to the opener, while the stream stays with the
// session thread.
struct Built {
  std::unique_ptr<Recorder> recorder;
  SessionInfo info;
  std::unique_ptr<audio::InputStream> stream;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<StreamStats> stats;
};

CaptureError device(std::string detail) {
  return CaptureError::device(std::move(detail));
}

struct Chosen {
  audio::InputDevice device;
  std::string name;
  std::vector<audio::SupportedRange> ranges;
};

// The device by key or name from one listing (its ranges come with it: nothing is probed twice).
CaptureResult<Chosen> choose_device(const SessionOptions& o, audio::AudioInput& input) {
  if (!o.device_id) {
    auto d = input.default_device();
    if (!d) return fail(device("there is no default input"));
    if (!d->name) return fail(device(audio::backend_error("the default input has no name")));
    std::string name = *d->name;
    auto ranges = input.ranges(*d);
    return Chosen{std::move(*d), std::move(name), std::move(ranges)};
  }
  const std::string& id = *o.device_id;
  auto l = listing(input);
  if (!l) return fail(l.error());
  const auto keys = desktop_keys(l->inputs);
  const std::size_t n = l->inputs.size();
  std::optional<std::size_t> pick;
  // Keys are tried before names. A key that is also another input's name is refused as ambiguous,
  // and without a key match the name must belong to exactly one input.
  for (std::size_t k = 0; k < n && !pick; ++k)
    if (keys[k].key == id) pick = k;
  if (pick) {
    for (std::size_t j = 0; j < n; ++j)
      if (j != *pick && l->inputs[j].name == id)
        return fail(
            device("more than one input matches \"" + id + "\"; choose one from the input list"));
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      if (l->inputs[k].name != id) continue;
      if (pick)
        return fail(
            device("more than one input is called \"" + id + "\"; choose one from the input list"));
      pick = k;
    }
  }
  if (!pick) return fail(device("input \"" + id + "\" isn't connected"));
  if (l->inputs[*pick].busy) return fail(device(std::string(audio::kDeviceBusy)));
  // `inputs`, `keys` and `devices` are read with the same index, so they must keep the same order.
  auto& [dev, ranges] = l->devices[*pick];
  return Chosen{std::move(dev), l->inputs[*pick].name, std::move(ranges)};
}

// Runs on the session thread. The settings are all checked before the ring and the stream are
// made, and a failure at any step releases what exists so far on return.
CaptureResult<Built> build(const SessionOptions& o, const SessionDeps& deps,
                           const std::shared_ptr<session_parts::DeviceErrorSlot>& slot) {
  auto chosen = choose_device(o, *deps.input);
  if (!chosen) return fail(chosen.error());
  const auto& [dev, name, ranges] = *chosen;
  const DeviceProfile* profile = profile_for(name);
  const std::uint16_t c = max_channels(ranges);
  // A profile's count is capped by what the input offers: 8 in the profile and 2 on the input give
  // 2. A count asked for in the options isn't capped and fails below if no range has it.
  const std::uint16_t n = o.channels ? *o.channels
                          : profile  ? std::min(profile->input_channels, c)
                                     : c;

  // The rate outranks the format: each rate is tried with all four formats before the next rate.
  // If 96000 is requested and the input offers 44100 to 48000, the requested rate finds nothing
  // and, without a profile, 48000 is taken. A rate listed twice is just searched again.
  std::vector<std::uint32_t> candidates;
  if (o.sample_rate) candidates.push_back(*o.sample_rate);
  if (profile) candidates.push_back(profile->sample_rate);
  candidates.push_back(48000);
  candidates.push_back(44100);
  std::optional<std::pair<std::uint32_t, audio::SampleFormat>> hit;
  for (std::uint32_t rate : candidates) {
    for (auto f : {audio::SampleFormat::F32, audio::SampleFormat::I32, audio::SampleFormat::I16,
                   audio::SampleFormat::U16}) {
      for (const auto& r : ranges)
        if (r.channels == n && r.format == f && r.min_rate <= rate && rate <= r.max_rate) {
          hit = std::pair{rate, f};
          break;
        }
      if (hit) break;
    }
    if (hit) break;
  }
  if (!hit)
    return fail(device("the input offers no " + std::to_string(n) +
                       "-channel stream at a usable rate and format"));
  const auto [rate, format] = *hit;
  const double seconds = o.ring_seconds.value_or(4.0);

  if (n == 0) return fail(CaptureError::invalid_config("the input has no channels"));
  // A requested rate the input does offer, such as 384000, ends here with an error; the fallbacks
  // serve only rates it doesn't offer.
  if (rate < kMinRate || rate > kMaxRate)
    return fail(CaptureError::invalid_config("sample rate " + std::to_string(rate) +
                                             " is outside 8000 to 192000 Hz"));
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(seconds >= 0.25 && seconds <= 60.0))
    return fail(CaptureError::invalid_config("ring of " + shortest(seconds) +
                                             " seconds is outside 0.25 to 60"));
  std::vector<std::uint16_t> map = o.channel_map;
  if (map.empty())
    for (std::uint32_t i = 0; i < n; ++i) map.push_back(static_cast<std::uint16_t>(i));
  // Checked after the default map is filled in, so an input with 100 channels and no map is
  // refused as well. It also keeps the count within the 16 bits of `m`. Repeated entries are
  // allowed: {0, 0} records channel 0 twice.
  if (map.size() > kMaxRecorded)
    return fail(CaptureError::invalid_config("at most 64 channels can be recorded"));
  for (std::uint16_t e : map)
    if (e >= n)
      return fail(CaptureError::invalid_config("channel " + std::to_string(e) +
                                               " doesn't exist on a " + std::to_string(n) +
                                               "-channel input"));
  const auto m = static_cast<std::uint16_t>(map.size());

  auto ring = RingPair::make(ring_capacity(static_cast<float>(seconds), rate, m));
  if (!ring) return fail(ring.error());
  auto shared = std::make_shared<Shared>(m);
  auto stats = std::make_shared<StreamStats>();
  // The two ends of one ring part here: the sink writes from the audio callbacks, the recorder
  // reads. The callbacks share ownership of the sink, so it lives as long as they do.
  auto sink = std::make_shared<CaptureSink>(shared, std::move(ring->producer), map, n);
  auto recorder = std::make_unique<Recorder>(shared, stats, std::move(ring->consumer), rate, m,
                                             deps.fs, deps.live);

  audio::InputCallbacks cb;
  // Each delivery raises `progress`, whatever its format or size; the watch in `session_main`
  // takes an unchanged count as silence from the device.
  cb.f32 = [sink, stats](std::span<const float> b) {
    sink->on_data(b);
    stats->progress.fetch_add(1);
  };
  cb.i32 = [sink, stats](std::span<const std::int32_t> b) {
    sink->on_data(b);
    stats->progress.fetch_add(1);
  };
  cb.i16 = [sink, stats](std::span<const std::int16_t> b) {
    sink->on_data(b);
    stats->progress.fetch_add(1);
  };
  cb.u16 = [sink, stats](std::span<const std::uint16_t> b) {
    sink->on_data(b);
    stats->progress.fetch_add(1);
  };
  cb.error = [slot](const std::string& text) { slot->keep(text); };
  cb.overrun = [stats](std::uint64_t lost) {
    stats->xruns.fetch_add(1);
    stats->lost_frames.fetch_add(lost);
  };
  auto stream = deps.input->build_stream(dev, {n, rate, format}, std::move(cb));
  if (!stream) return fail(device(stream.error()));
  // Done before `start`, so that an overrun counted by the running stream isn't wiped.
  if ((*stream)->reports_overruns()) stats->xruns.store(0);
  if (auto s = (*stream)->start(); !s) return fail(device(s.error()));

  SessionInfo info{name, n, m, rate, format, profile};
  return Built{std::move(recorder), std::move(info), std::move(*stream), std::move(shared),
               std::move(stats)};
}

// Takes its arguments by value because the thread can outlive the `open` call that started it.
void session_main(SessionOptions options, SessionDeps deps,
                  std::shared_ptr<CaptureSession::Link> link) {
  set_thread_name("vantorel-capture-stream");
  std::unique_ptr<audio::InputStream> stream;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<StreamStats> stats;
  bool sent = false;
  {
    CaptureResult<Built> built = fail(device(audio::backend_error("the session did not start")));
    // An exception leaving a thread's function would end the process, so it becomes the session's
    // error instead.
    try {
      built = build(options, deps, link->device_error);
    } catch (const std::exception& e) {
      built = fail(device(audio::backend_error(e.what())));
    }
    std::unique_ptr<Recorder> late;  // dropped outside the lock when nobody waits any more
    {
      std::lock_guard lock(link->mu);
      if (!built) {
        link->ready = fail(built.error());
      } else if (link->waiter_gone) {
        // Only the recorder is moved. The stream stays in `built` and is destroyed at the end of
        // the outer block, also outside the lock.
        late = std::move(built->recorder);
      } else {
        stream = std::move(built->stream);
        shared = built->shared;
        stats = built->stats;
        // Set under the same lock as `ready`, so a session that was handed out finds its stream
        // until the thread clears the pointer.
        link->stream = stream.get();
        link->ready = Started{std::move(built->recorder), std::move(built->info)};
        sent = true;
      }
    }
    link->cv.notify_all();
  }
  if (sent) {
    const std::stop_token stop = link->stop.get_token();
    const auto interval =
        std::chrono::duration_cast<std::chrono::milliseconds>(CaptureSession::kWatchInterval);
    std::uint64_t seen = stats->progress.load();
    std::chrono::milliseconds still{0};
    // Runs until `sleep_for` returns false on a stop request.
    while (deps.clock->sleep_for(interval, stop)) {
      // An input that stops delivering without a word (a device that hangs, a feed that dried
      // up) fails the session as an unplugged one does.
      const std::uint64_t now = stats->progress.load();
      // Adds up slept intervals, not measured time: at 50 ms a round, the 60th round in a row
      // without a delivery reaches 3 s. A single delivery sets it back to zero.
      still = now == seen ? still + interval : std::chrono::milliseconds(0);
      seen = now;
      if (still >= CaptureSession::kStallTimeout)
        link->device_error->keep(std::string(kInputStalled));
      // Taken only after `keep` has returned, since `keep` locks the same mutex and a second lock
      // by this thread would deadlock.
      std::lock_guard lock(link->device_error->mu);
      // The text is never cleared, so the flag is raised again each round, even if audio resumes.
      if (link->device_error->text) shared->device_stopped.exchange(true);
    }
  }
  {
    // Clearing the pointer under the lock waits for a running `set_monitor` and keeps later ones
    // away from the stream destroyed next. The destruction itself is outside the lock: if it
    // hangs, `shutdown` can still take `mu` and give up at its deadline.
    std::lock_guard lock(link->mu);
    link->stream = nullptr;
  }
  stream.reset();  // stops the stream: no callback runs after this
  {
    std::lock_guard lock(link->mu);
    // Set on every path, a failed build included, and as the thread's last change to the link, so
    // a join after it is short.
    link->thread_ended = true;
  }
  link->cv.notify_all();
}

}  // namespace

// Stops at the first bad field. For the fields read through `opt`, null means the same as a
// missing key.
std::expected<SessionOptions, std::string> read_session_options(const Json& v) {
  SessionOptions out;
  if (v.is_null()) return out;
  if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "struct SessionOptions"));
  auto opt = [&]<class T>(const char* key,
                          std::optional<T>& into) -> std::expected<void, std::string> {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return {};
    auto x = read_as<T>(*it);
    if (!x) return std::unexpected(x.error());
    into = std::move(*x);
    return {};
  };
  if (auto r = opt("deviceId", out.device_id); !r) return std::unexpected(r.error());
  if (auto r = opt("channels", out.channels); !r) return std::unexpected(r.error());
  if (auto r = opt("sampleRate", out.sample_rate); !r) return std::unexpected(r.error());
  if (auto r = opt("ringSeconds", out.ring_seconds); !r) return std::unexpected(r.error());
  // Unlike the fields above, a null here isn't skipped but handed to the reader.
  if (auto it = v.find("channelMap"); it != v.end()) {
    auto map = read_as<std::vector<std::uint16_t>>(*it);
    if (!map) return std::unexpected(map.error());
    out.channel_map = std::move(*map);
  }
  // Checked for its type only; the value isn't kept.
  if (auto it = v.find("acceptFewerChannels"); it != v.end())
    if (auto b = read_as<bool>(*it); !b) return std::unexpected(b.error());
  if (auto it = v.find("android"); it != v.end())
    if (auto a = read_android(*it); !a) return std::unexpected(a.error());
  return out;
}

Json to_json(const SessionInfo& info) {
  Json j;
  j["deviceName"] = info.device_name;
  j["inputChannels"] = info.input_channels;
  j["recordedChannels"] = info.recorded_channels;
  j["sampleRate"] = info.sample_rate;
  j["sampleFormat"] = audio::format_name(info.format);
  j["profile"] = info.profile ? to_json(*info.profile) : Json(nullptr);
  j["android"] = nullptr;
  return j;
}

CaptureResult<std::unique_ptr<CaptureSession>> CaptureSession::open(const SessionOptions& options,
                                                                    const SessionDeps& deps) {
  auto link = std::make_shared<Link>();
  try {
    link->thread = std::thread(session_main, options, deps, link);
  } catch (const std::system_error& e) {
    return fail_io(fs::IoError::from_errno(e.code().value()));
  }
  // Never cancelled: after a start in time it still fires and sets a flag nobody waits for. The
  // captured pointer keeps the link alive until then.
  deps.clock->run_after(std::chrono::duration_cast<std::chrono::milliseconds>(kStartDeadline),
                        [link] {
                          {
                            std::lock_guard lock(link->mu);
                            link->start_late = true;
                          }
                          link->cv.notify_all();
                        });
  std::unique_lock lock(link->mu);
  link->cv.wait(lock, [&] { return link->ready || link->thread_ended || link->start_late; });
  // A result that arrives together with the deadline still counts, as only `ready` is tested.
  // `waiter_gone` is set under the same lock as this test, so the thread either has delivered
  // already or will see that nobody waits.
  if (!link->ready) {
    // Left to end by itself: it stops its own stream when it finds nobody waiting.
    link->waiter_gone = true;
    lock.unlock();
    link->thread.detach();
    return fail(device("the input didn't start in time"));
  }
  auto ready = std::move(*link->ready);
  link->ready.reset();
  // Released before the join below, because the thread needs `mu` to mark its end.
  lock.unlock();
  if (!ready) {
    link->thread.join();
    return fail(ready.error());
  }
  std::unique_ptr<CaptureSession> s(new CaptureSession());
  s->recorder_ = std::move(ready->first);
  s->info_ = std::move(ready->second);
  s->link_ = std::move(link);
  s->clock_ = deps.clock;
  return s;
}

CaptureSession::~CaptureSession() {
  if (recorder_ && recorder_->has_take()) (void)recorder_->finish(TakeCommand::Stop);
  shutdown();
}

CaptureResult<std::optional<TakeSummary>> CaptureSession::close() {
  std::optional<CaptureResult<TakeSummary>> take;
  // The result is held back until after `shutdown`, so a take that fails to finish doesn't leave
  // the stream running.
  if (recorder_->has_take()) take = recorder_->finish(TakeCommand::Stop);
  shutdown();
  // No take is a success with an empty summary, distinct from a failed one.
  if (!take) return std::optional<TakeSummary>{};
  if (!*take) return fail(take->error());
  return std::optional<TakeSummary>(std::move(**take));
}

void CaptureSession::shutdown() {
  if (!link_) return;
  // Emptying `link_` makes a second call do nothing. From then on `set_monitor` reports no input
  // and `device_error` returns nothing, even if an error was kept.
  auto link = std::move(link_);
  link->stop.request_stop();
  clock_->run_after(std::chrono::duration_cast<std::chrono::milliseconds>(kStopWait), [link] {
    {
      std::lock_guard lock(link->mu);
      link->stop_late = true;
    }
    link->cv.notify_all();
  });
  std::unique_lock lock(link->mu);
  link->cv.wait(lock, [&] { return link->thread_ended || link->stop_late; });
  // Read under the lock, since the thread may still change the flag after a timeout. A detached
  // thread goes on with its own reference to the link.
  const bool ended = link->thread_ended;
  lock.unlock();
  // A thread that hangs in the audio layer is let go rather than holding every command up.
  if (ended)
    link->thread.join();
  else
    link->thread.detach();
}

CaptureResult<void> CaptureSession::set_monitor(bool on) {
  if (!link_) return fail(CaptureError(ErrorKind::NoInput));
  // Held during the call into the stream, so the session thread can't destroy it meanwhile.
  std::lock_guard lock(link_->mu);
  if (!link_->stream) return fail(CaptureError(ErrorKind::NoInput));
  if (auto r = link_->stream->set_monitor(on); !r) return fail(device(r.error()));
  return {};
}

std::optional<std::string> CaptureSession::device_error() const {
  if (!link_) return std::nullopt;
  std::lock_guard lock(link_->device_error->mu);
  return link_->device_error->text;
}

}  // namespace kestrin::capture
