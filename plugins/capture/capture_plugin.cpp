/*
 * Builds the capture plugin: setup registers the shared state and the recordings root, and
 * commands that need them look them up through the call's context. Most commands go through
 * `blocking`, which splits them into a prepare step on the async worker and a work step on the
 * blocking pool. Work that touches the session runs inside `locked`, which hands it the slot under
 * the mutex and refuses once an exception has poisoned it. Failures of that work travel as
 * CaptureResult and become error text in `answer`. Listing inputs, recovering a take and preparing
 * a take's path stay outside the mutex.
 */
#include "plugins/capture/capture_plugin.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>

#include "lib/capture/devices.h"
#include "lib/capture/scope.h"
#include "lib/library/names.h"

namespace kestrin::capture_plugin {

namespace {

using capture::CaptureError;
using capture::CaptureResult;
using capture::ErrorKind;

Response answer(const CaptureResult<Json>& r) {
  return r ? Response::json(*r) : Response::error(r.error().text());
}

using Work = std::function<CaptureResult<Json>()>;

// A command whose work runs on the blocking pool and answers from there: `prepare` reads the
// arguments on the async worker, which goes back to the pool at once (a slow input never holds
// up other plugins' commands). Work that ends abnormally is a device error.
Command blocking(std::string name, std::function<Work(CommandCall&)> prepare) {
  return Command::later(std::move(name), CommandMode::kAsync,
                        [prepare = std::move(prepare)](CommandCall& c, Responder responder) {
                          // The init capture runs prepare(c) here, while the call is at hand; only
                          // the returned Work goes to the pool. A Work must therefore own what it
                          // uses and keep no reference to `c`. A throw from prepare happens
                          // outside the try below, so it is not reported as a device error.
                          c.ctx().runtime().spawn_blocking([work = prepare(c), responder] {
                            std::string failure;
                            try {
                              return responder.respond(answer(work()));
                            } catch (const std::exception& e) {
                              failure = e.what();
                            } catch (...) {
                              failure = "an unknown failure";
                            }
                            // A work that throws runtime_error("disk gone") is answered with a
                            // device error built from "capture task failed: disk gone", so the
                            // caller still gets a reply.
                            responder.respond(Response::error(
                                CaptureError::device("capture task failed: " + failure).text()));
                          });
                        });
}

using SlotFn = std::function<CaptureResult<Json>(std::unique_ptr<capture::CaptureSession>&)>;

// Holds the slot for the whole of `fn`; a throw leaves it poisoned.
CaptureResult<Json> locked(CaptureState& state, const SlotFn& fn) {
  std::lock_guard lock(state.mu);
  // Only a thrown exception poisons the slot; an error returned as CaptureResult leaves it usable.
  // Nothing clears the flag, so after one throw every later call stops here, `close` and `status`
  // included.
  if (state.poisoned) return capture::fail(CaptureError(ErrorKind::WriterPanicked));
  try {
    return fn(state.session);
  } catch (...) {
    // Set while the lock is still held, so a command already waiting on the mutex sees it. The
    // rethrow reaches the catch in `blocking`, which answers the caller.
    state.poisoned = true;
    throw;
  }
}

using SessionFn = std::function<CaptureResult<Json>(capture::CaptureSession&)>;

// A command on the open session: the slot held for the whole of `fn`.
Command with_session(std::string name, SessionFn fn) {
  return blocking(std::move(name), [fn = std::move(fn)](CommandCall& c) -> Work {
    auto state = c.ctx().try_state<CaptureState>();
    return [state, fn] {
      return locked(*state,
                    [&](std::unique_ptr<capture::CaptureSession>& s) -> CaptureResult<Json> {
                      // Tested under the lock and not in the prepare step, because another command
                      // may close the session between the two.
                      if (!s) return capture::fail(CaptureError(ErrorKind::NoInput));
                      return fn(*s);
                    });
    };
  });
}

// Closing a session may yield no take summary; the reply is then JSON null, not an error.
Json summary_json(const std::optional<capture::TakeSummary>& s) {
  return s ? capture::to_json(*s) : Json(nullptr);
}

// Passes an error on unchanged before the value is touched; the to_json overload follows from T,
// which lets stop, cancel and recover share this.
template <class T>
CaptureResult<Json> as_json(CaptureResult<T> r) {
  if (!r) return capture::fail(r.error());
  return Json(capture::to_json(*r));
}

std::shared_ptr<fs::Fs> fs_of(CommandCall& c) {
  return c.ctx().state<CaptureState>().deps.fs;
}

}  // namespace

std::optional<std::string> check_folder_name(std::string_view name) {
  const std::filesystem::path p{std::string(name)};
  std::vector<std::string> parts;
  for (const auto& part : p)
    if (!part.empty()) parts.push_back(part.string());
  // The size test must come before parts[0], since an empty name has no parts. "usb-recordings"
  // passes; "a/b" has two parts, "/a" is absolute, and "", "." and ".." are refused. "a/" passes,
  // as its empty last part was dropped above.
  const bool plain = !p.is_absolute() && parts.size() == 1 && parts[0] != "." && parts[0] != "..";
  if (plain) return std::nullopt;
  return "recordings folder must be one plain name, not " + library::quoted_form(name);
}

Plugin plugin(std::shared_ptr<audio::AudioInput> input, std::shared_ptr<Clock> clock,
              std::string folder) {
  Plugin p;
  p.name = std::string(kPluginName);
  // Both checks throw before anything is registered, so a refused setup leaves neither the capture
  // state nor the recordings root behind.
  p.setup = [input, clock, folder](AppContext& ctx) {
    if (auto refused = check_folder_name(folder)) throw std::runtime_error(*refused);
    if (ctx.folders().data.empty()) throw std::runtime_error("no app data folder");
    auto state = std::make_shared<CaptureState>();
    // `deps` is filled once here and not changed afterwards, which is why list_inputs, record and
    // recover may read it without the mutex. Sessions and recover share the one LiveTakes through
    // it.
    state->deps = {input, clock ? clock : make_system_clock(), std::make_shared<fs::PosixFs>(),
                   std::make_shared<capture::LiveTakes>()};
    ctx.manage(state);
    ctx.manage(std::make_shared<Recordings>(Recordings{ctx.folders().data / folder}));
  };

  p.commands.add(blocking("availability", [](CommandCall&) -> Work {
    return []() -> CaptureResult<Json> { return Json{{"available", true}, {"reason", nullptr}}; };
  }));
  // Takes the input alone and not the slot, so a listing neither waits for a session command nor
  // fails when the slot is poisoned.
  p.commands.add(blocking("list_inputs", [](CommandCall& c) -> Work {
    auto input = c.ctx().state<CaptureState>().deps.input;
    return [input]() -> CaptureResult<Json> {
      auto inputs = capture::list_inputs(*input);
      if (!inputs) return capture::fail(inputs.error());
      Json out = Json::array();
      for (const auto& i : *inputs) out.push_back(capture::to_json(i));
      return out;
    };
  }));
  // Fixed answers that read no state, so they are the same with or without an open session.
  for (const char* name : {"check_permission", "request_permission"})
    p.commands.add(Command::async(name, [](CommandCall&) { return Response::json("granted"); }));
  p.commands.add(Command::async("open_settings", [](CommandCall&) {
    return Response::error(CaptureError(ErrorKind::Unsupported).text());
  }));
  p.commands.add(Command::sync("profiles", [](CommandCall&) {
    Json out = Json::array();
    for (const auto& profile : capture::device_profiles()) out.push_back(capture::to_json(profile));
    return Response::json(std::move(out));
  }));

  p.commands.add(blocking("open", [](CommandCall& c) -> Work {
    auto options =
        capture::read_session_options(c.args().optional<Json>("options").value_or(Json(nullptr)));
    // The dereference of `options` below relies on fail() not returning.
    if (!options) c.args().fail("options", options.error());
    auto state = c.ctx().try_state<CaptureState>();
    return [state, o = *options]() {
      return locked(*state,
                    [&](std::unique_ptr<capture::CaptureSession>& slot) -> CaptureResult<Json> {
                      if (slot) {
                        // Moving out empties the slot before close() runs, so a failed close still
                        // leaves it empty and the next open starts afresh. The old session is
                        // destroyed at the end of this block, before the new one opens; its take
                        // summary is dropped.
                        auto previous = std::move(slot);
                        if (auto r = previous->close(); !r) return capture::fail(r.error());
                      }
                      auto s = capture::CaptureSession::open(o, state->deps);
                      // A failed open leaves no session: the previous one is already gone and the
                      // slot stays empty.
                      if (!s) return capture::fail(s.error());
                      slot = std::move(*s);
                      return capture::to_json(slot->info());
                    });
    };
  }));
  p.commands.add(blocking("close", [](CommandCall& c) -> Work {
    auto state = c.ctx().try_state<CaptureState>();
    return [state]() {
      return locked(*state,
                    [](std::unique_ptr<capture::CaptureSession>& slot) -> CaptureResult<Json> {
                      // Closing twice is no error: the second call finds an empty slot and answers
                      // null.
                      if (!slot) return Json(nullptr);
                      // The session leaves the slot first, so it is gone even when close() fails,
                      // and it is destroyed before the mutex is released.
                      auto session = std::move(slot);
                      auto r = session->close();
                      if (!r) return capture::fail(r.error());
                      return summary_json(*r);
                    });
    };
  }));
  p.commands.add(blocking("status", [](CommandCall& c) -> Work {
    auto state = c.ctx().try_state<CaptureState>();
    return [state]() {
      return locked(*state,
                    [](std::unique_ptr<capture::CaptureSession>& slot) -> CaptureResult<Json> {
                      Json j;
                      // Having no session is a normal answer here, unlike in `meters`: the same
                      // three keys come back, all null, so a polling page needs no error path.
                      if (!slot) {
                        j["session"] = nullptr;
                        j["recorder"] = nullptr;
                        j["deviceError"] = nullptr;
                        return j;
                      }
                      j["session"] = capture::to_json(slot->info());
                      j["recorder"] = capture::to_json(slot->recorder().status());
                      const auto error = slot->device_error();
                      j["deviceError"] = error ? Json(*error) : Json(nullptr);
                      return j;
                    });
    };
  }));
  p.commands.add(with_session("meters", [](capture::CaptureSession& s) -> CaptureResult<Json> {
    // JSON has no infinity or NaN, so a non-finite reading is sent as null.
    auto number = [](float v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    Json rows = Json::array();
    for (const auto& m : s.recorder().shared()->read_meters()) {
      Json row;
      row["peak"] = number(m.peak);
      row["clipped"] = m.clipped;
      row["level"] = number(m.level);
      row["rms"] = number(m.rms);
      rows.push_back(std::move(row));
    }
    return rows;
  }));
  // Written out without with_session, whose `fn` sees only the session and could not receive
  // `enabled`.
  p.commands.add(blocking("monitor", [](CommandCall& c) -> Work {
    const bool on = c.args().required<bool>("enabled");
    auto state = c.ctx().try_state<CaptureState>();
    return [state, on]() {
      return locked(*state,
                    [&](std::unique_ptr<capture::CaptureSession>& s) -> CaptureResult<Json> {
                      if (!s) return capture::fail(CaptureError(ErrorKind::NoInput));
                      if (auto r = s->set_monitor(on); !r) return capture::fail(r.error());
                      return Json(nullptr);
                    });
    };
  }));
  // Take paths name files inside the recordings folder only: relative, no "..", printable. The
  // dispatcher refuses any other before the command runs; the folder walk that follows opens
  // each part without following links.
  const auto take_path = [](bool nested_in_options) {
    PathCheck check = [](CommandCall&,
                         const std::string& text) -> std::expected<fs::Path, std::string> {
      auto rel = capture::TakeScope::checked(text);
      if (!rel) return std::unexpected(rel.error().text());
      return *rel;
    };
    // The argument name and the nested flag must agree: record carries its path inside the options
    // object, recover as a top-level argument.
    return std::vector<PathArg>{{nested_in_options ? "options.path" : "path", std::move(check),
                                 PathArg::Shape::kOne, nested_in_options}};
  };
  p.commands.add(
      blocking("record", [](CommandCall& c) -> Work {
        auto options = capture::read_take_options(c.args().required<Json>("options"));
        if (!options) c.args().fail("options", options.error());
        auto state = c.ctx().try_state<CaptureState>();
        const fs::Path root = c.ctx().state<Recordings>().root;
        return [state, root, o = *options]() -> CaptureResult<Json> {
          // The path comes first: its folders exist even when no input is open.
          auto& fs = *state->deps.fs;
          // Disk work is done before the slot is taken, so slow storage does not hold up `status`
          // or `meters`. A record refused below, for a poisoned slot too, has already passed
          // through create_take_path.
          auto scope = capture::TakeScope::open(fs, root);
          if (!scope) return capture::fail(scope.error());
          auto path = scope->create_take_path(fs, o.path);
          if (!path) return capture::fail(path.error());
          // Capturing by reference is sound because `locked` runs the lambda before it returns.
          // The mutex covers starting the take, not its whole length.
          return locked(*state,
                        [&](std::unique_ptr<capture::CaptureSession>& slot) -> CaptureResult<Json> {
                          if (!slot) return capture::fail(CaptureError(ErrorKind::NoInput));
                          if (auto r = slot->recorder().record(*path, o); !r)
                            return capture::fail(r.error());
                          return Json(nullptr);
                        });
        };
      }).with_paths(take_path(true)));
  p.commands.add(with_session("marker", [](capture::CaptureSession& s) -> CaptureResult<Json> {
    auto m = s.recorder().marker();
    if (!m) return capture::fail(m.error());
    return Json(*m);
  }));
  // Ends the take but leaves the session in its slot, so another record can follow without a new
  // open. `cancel` differs only in the command it passes.
  p.commands.add(with_session("stop", [](capture::CaptureSession& s) {
    return as_json(s.recorder().finish(capture::TakeCommand::Stop));
  }));
  p.commands.add(with_session("cancel", [](capture::CaptureSession& s) {
    return as_json(s.recorder().finish(capture::TakeCommand::Cancel));
  }));
  p.commands.add(blocking("recover", [](CommandCall& c) -> Work {
                   auto path = c.args().required<std::string>("path");
                   auto state = c.ctx().try_state<CaptureState>();
                   const fs::Path root = c.ctx().state<Recordings>().root;
                   // Works on files without the slot, so a take can be recovered with no session
                   // open or after the slot was poisoned.
                   return [state, root, path]() -> CaptureResult<Json> {
                     auto& fs = *state->deps.fs;
                     auto scope = capture::TakeScope::open(fs, root);
                     if (!scope) return capture::fail(scope.error());
                     return as_json(scope->recover(fs, path, state->deps.live.get()));
                   };
                 }).with_paths(take_path(false)));
  // Answers with the root as the opened scope reports it, so a folder that cannot be opened gives
  // an error instead of a path.
  p.commands.add(Command::sync("recordings_dir", [](CommandCall& c) {
    auto scope = capture::TakeScope::open(*fs_of(c), c.ctx().state<Recordings>().root);
    if (!scope) return Response::error(scope.error().text());
    return Response::json(scope->root().string());
  }));
  return p;
}

}  // namespace kestrin::capture_plugin
