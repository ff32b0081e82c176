/*
 * Builds the list of EP-2350 commands and the Env they work on. Each command runs in two steps: a
 * reader takes the arguments out of the call and returns a job, then the job runs on the service's
 * worker and answers through the responder. Jobs own copies of what they need, because they run
 * after the reader has returned. Arguments that name a mic are tied to a check that accepts only
 * places where removable volumes are mounted. Errors from the work come back as values, and answer
 * or the job itself turns them into responses.
 */
#include "src/ep2350/commands.h"

#include <exception>

#include "platform/core/fs/fs.h"
#include "src/ep2350/discovery.h"
#include "src/ep2350/interrupted.h"
#include "src/ep2350/kept_notes.h"
#include "src/ep2350/operations.h"
#include "src/ep2350/pairings.h"
#include "src/ep2350/run_commands.h"
#include "src/ep2350/runs.h"
#include "src/ep2350/state.h"
#include "src/ep2350/transaction.h"
#include "src/ep2350/write_keys.h"

namespace kestrin::ep2350 {

namespace {

using Job = std::function<Response(Env&)>;

// Reads the arguments now (`read` may throw ArgError, which the dispatcher answers), then queues
// the work. An exception escaping the work is answered with its message, as the dispatcher would.
Command on_worker(std::shared_ptr<Service> service, std::string name,
                  std::function<Job(CommandCall&)> read) {
  // The command shares ownership of the service, so the service lives at least as long as any
  // command made from it. Only the posted job goes without a share.
  return Command::later(
      std::move(name), CommandMode::kMain,
      [service = std::move(service), read = std::move(read)](CommandCall& call, Responder done) {
        Job job = read(call);
        // The job holds the service's env by pointer: the service stops its worker before it
        // goes, and a job must never be the last owner of the worker it runs on.
        Service* s = service.get();
        s->worker.post([s, job = std::move(job), done] {
          // Whatever the job throws is caught here, so the caller still gets an answer and the
          // exception does not escape into the worker.
          try {
            done.respond(job(s->env));
          } catch (const std::exception& e) {
            done.respond(Response::error(e.what()));
          } catch (...) {
            done.respond(Response::error("the command failed with an unknown error"));
          }
        });
      });
}

// Transactions and snapshot restores refuse while a run on the same mic is unfinished.
void check_runs_in(Env& env, const fs::Path& data) {
  // A hook that is already set stays, so the data folder of the first call is the one it goes on
  // using. The hook refers to the Env it is stored in, so that Env must not be moved or copied
  // elsewhere once the hook is set.
  if (env.ensure_no_unfinished_run) return;
  env.ensure_no_unfinished_run = [&env, data](std::string_view pairing_id) {
    return ensure_no_unfinished_run(*env.fs, data, pairing_id);
  };
}

// A mic is reached only by the folder it is mounted at: a folder directly in one of the folders
// where removable volumes are mounted, named as it is (no "." or ".." steps). The commands then
// find the mic itself among the connected volumes (a link or a plain folder there is none); what
// this check keeps out, without touching the disk, is a page naming any other folder.
PathCheck on_a_mount_point(std::shared_ptr<Service> service) {
  return [service](CommandCall&, const std::string& text) -> std::expected<Path, std::string> {
    const Path path(text);
    const auto refuse = [&] {
      return std::unexpected("'" + text + "' is not where a removable volume is mounted");
    };
    // Empty text is refused here too, as an empty path is not absolute.
    if (!path.is_absolute()) return refuse();
    // The test below compares the parent by its text, so a ".." step could name a folder outside
    // the mount roots while seeming to lie in one.
    for (const auto& part : path) {
      if (part == "." || part == "..") return refuse();
    }
    const auto parts = volumes::path_components(path);
    if (parts.empty()) return refuse();
    // Rebuilds the path without its last part. With a mount root "/Volumes", "/Volumes/MIC" has
    // the parent "/Volumes" and passes, while "/Volumes/MIC/sub" has "/Volumes/MIC" and is
    // refused. Writing i + 1 < size avoids an unsigned subtraction.
    Path parent = "/";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
    bool under_a_root = false;
    // The roots are asked for on each call and not when the command is built, so a change in them
    // takes effect at once.
    for (const auto& root : service->env.volumes->mount_roots())
      under_a_root = under_a_root || volumes::same_path(parent, root);
    if (!under_a_root) return refuse();
    return path;
  };
}

// Turns a result into a response: an error gives its message, a void success gives null, anything
// else goes through the to_json overload for its type. The branch must be `if constexpr`, since a
// void result has no value to pass on and the other branch would not compile. Lists, raw bytes and
// values that are already Json are answered by the jobs themselves.
template <class T>
Response answer(const std::expected<T, std::string>& r) {
  if (!r) return Response::error(r.error());
  if constexpr (std::is_void_v<T>) {
    return Response::null();
  } else {
    return Response::json(to_json(*r));
  }
}

}  // namespace

std::vector<Command> commands(std::shared_ptr<Service> service) {
  // The order of the entries carries no meaning here; each command is found by the name it is
  // given.
  std::vector<Command> out;
  // `volume_keys`: the arguments that name a mic by its mount point. One inside an object is
  // checked when it is there; a missing one is the object reader's to report.
  auto add = [&](std::string name, std::function<Job(CommandCall&)> read,
                 std::vector<std::string> volume_keys = {}, std::size_t raw_limit = 0) {
    std::vector<PathArg> paths;
    for (auto& key : volume_keys) {
      // Must be worked out before the key is moved from in the next statement. "request.volume"
      // has a dot and so may be absent, while a plain "volume" or "path" is required.
      const bool nested = key.find('.') != std::string::npos;
      paths.push_back(
          {std::move(key), on_a_mount_point(service), PathArg::Shape::kOne, nested, false});
    }
    out.push_back(on_worker(service, std::move(name), std::move(read))
                      .with_paths(std::move(paths))
                      .with_raw_body(raw_limit));
  };

  // Takes no arguments and has no error to report: whatever the scan finds is the answer.
  add("scan_ep2350_volumes", [](CommandCall&) -> Job {
    return [](Env& env) { return Response::json(to_json(scan_volumes(*env.fs, *env.volumes))); };
  });

  // The volume has already passed the mount point check when the reader gets it; the name is only
  // known to be a string and is handed on for read_volume_file_command to judge. A success is
  // answered as raw bytes, not JSON.
  add("read_ep2350_file",
      [](CommandCall& c) -> Job {
        auto volume = c.path("volume").string();
        auto name = c.args().required<std::string>("name");
        return [volume, name](Env& env) {
          auto bytes = read_volume_file_command(env, volume, name);
          if (!bytes) return Response::error(bytes.error());
          return Response::bytes(Bytes(bytes->begin(), bytes->end()));
        };
      },
      {"volume"});

  add("quarantine_ep2350_config",
      [](CommandCall& c) -> Job {
        auto volume = c.path("volume").string();
        auto data = c.ctx().folders().data;
        return [volume, data](Env& env) { return answer(quarantine_config(env, data, volume)); };
      },
      {"volume"});

  add("ep2350_eject",
      [](CommandCall& c) -> Job {
        auto path = c.path("path").string();
        return [path](Env& env) { return answer(eject_mic(env, path)); };
      },
      {"path"});

  add("ep2350_backups", [](CommandCall& c) -> Job {
    auto pairing = c.args().required<std::string>("pairingId");
    auto data = c.ctx().folders().data;
    return [pairing, data](Env& env) {
      auto list = list_backups(env, data, pairing);
      if (!list) return Response::error(list.error());
      Json out = Json::array();
      for (const auto& s : *list) out.push_back(to_json(s));
      return Response::json(std::move(out));
    };
  });

  add("ep2350_take_backup",
      [](CommandCall& c) -> Job {
        auto path = c.path("path").string();
        auto kind_text = c.args().required<std::string>("kind");
        auto kind = parse_kind(kind_text);
        // An unknown word is answered as an argument error and no job is queued. The dereference
        // of `kind` below relies on fail leaving this function by an exception.
        if (!kind) c.args().fail("kind", unknown_kind_message(kind_text));
        auto reason = c.args().required<std::string>("reason");
        auto data = c.ctx().folders().data;
        return [path, kind = *kind, reason, data](Env& env) {
          return answer(take_backup(env, data, path, kind, reason));
        };
      },
      {"path"});

  add("ep2350_state_load", [](CommandCall& c) -> Job {
    auto data = c.ctx().folders().data;
    return [data](Env& env) {
      auto state = state_load(*env.fs, data);
      if (!state) return Response::error(state.error());
      return Response::json(std::move(*state));
    };
  });

  add("ep2350_state_set", [](CommandCall& c) -> Job {
    auto key = c.args().required<std::string>("key");
    // A missing "value" does not fail the call: it stays nullopt, so state_set can tell it from a
    // value that was given. The Json is copied because the pointer leads into the call's own
    // arguments, which the job must not rely on.
    std::optional<Json> value;
    if (const Json* v = c.args().find("value")) value = *v;
    auto data = c.ctx().folders().data;
    return [key, value, data](Env& env) { return answer(state_set(*env.fs, data, key, value)); };
  });

  // The file's bytes are the raw body (or `data`, an array of numbers, in a JSON call).
  add(
      "ep2350_write_restore_file",
      [](CommandCall& c) -> Job {
        auto name = c.args().required<std::string>("name");
        std::string bytes;
        // A raw body wins over `data`: when there is one, the array is not looked at. Both ways
        // end in the same string of bytes, so the job does not know which was used. In the array
        // each number must fit in 8 bits.
        if (c.body()) {
          const Bytes body = c.take_body();
          bytes.assign(body.begin(), body.end());
        } else {
          auto array = c.args().required<std::vector<std::uint8_t>>("data");
          bytes.assign(array.begin(), array.end());
        }
        auto data = c.ctx().folders().data;
        return [name, bytes = std::move(bytes), data](Env& env) {
          return answer(write_restore_file(*env.fs, data, name, bytes));
        };
      },
      {}, kMaxRestoreFileBytes);

  // The audio's bytes are the raw body, the request beside it with `audio: {name}`; a JSON call
  // carries them as `audio.data`.
  add(
      "commit_ep2350_transaction",
      [](CommandCall& c) -> Job {
        // The body is taken out first because request_from_json needs the audio and the JSON
        // together to build one request. Without a body it gets nullopt. A request that cannot be
        // built fails as an argument error, before anything is queued.
        std::optional<Bytes> body;
        if (c.body()) body = c.take_body();
        auto request = request_from_json(c.args().required_json("request"), std::move(body));
        if (!request) c.args().fail("request", request.error());
        auto data = c.ctx().folders().data;
        return [request = std::move(*request), data](Env& env) {
          // Must come before the commit, which gets the refusal of unfinished runs only through
          // this hook in the Env. The restore of a snapshot needs the same step.
          check_runs_in(env, data);
          return answer(commit_ep2350_transaction(env, data, request));
        };
      },
      {"request.volume"}, kMaxVolumeBytes);

  // Takes no volume, so interrupted transactions can be listed with no mic connected; the data
  // folder is all the call supplies.
  add("list_ep2350_interrupted", [](CommandCall& c) -> Job {
    auto data = c.ctx().folders().data;
    return [data](Env& env) {
      auto list = list_ep2350_interrupted(env, data);
      if (!list) return Response::error(list.error());
      Json out = Json::array();
      for (const auto& j : *list) out.push_back(to_json(j));
      return Response::json(std::move(out));
    };
  });

  add("restore_ep2350_snapshot",
      [](CommandCall& c) -> Job {
        auto id = c.args().required<std::string>("transactionId");
        auto volume = c.path("volume").string();
        auto data = c.ctx().folders().data;
        return [id, volume, data](Env& env) {
          check_runs_in(env, data);
          auto result = restore_ep2350_snapshot(env, data, id, volume);
          // The result is wrapped in Json directly and does not go through to_json, which is why
          // answer is not used.
          if (!result) return Response::error(result.error());
          return Response::json(Json(*result));
        };
      },
      {"volume"});

  add("dismiss_ep2350_interrupted", [](CommandCall& c) -> Job {
    auto id = c.args().required<std::string>("transactionId");
    auto data = c.ctx().folders().data;
    return [id, data](Env& env) { return answer(dismiss_ep2350_interrupted(env, data, id)); };
  });

  // The reader only makes sure that both texts are there. The expected hash goes on to
  // write_config together with the new text, as the comparison needs the mic and belongs on the
  // worker.
  add("ep2350_write_config",
      [](CommandCall& c) -> Job {
        auto path = c.path("path").string();
        auto text = c.args().required<std::string>("configText");
        auto expected = c.args().required<std::string>("expectedConfigSha256");
        auto data = c.ctx().folders().data;
        return [path, text, expected, data](Env& env) {
          return answer(write_config(env, data, path, text, expected));
        };
      },
      {"path"});

  add("ep2350_restore_backup",
      [](CommandCall& c) -> Job {
        auto path = c.path("path").string();
        auto id = c.args().required<std::string>("backupId");
        auto data = c.ctx().folders().data;
        return [path, id, data](Env& env) { return answer(restore_backup(env, data, path, id)); };
      },
      {"path"});

  add("ep2350_set_test_state",
      [](CommandCall& c) -> Job {
        auto path = c.path("path").string();
        auto data = c.ctx().folders().data;
        return [path, data](Env& env) { return answer(set_test_state(env, data, path)); };
      },
      {"path"});

  add("ep2350_unfinished_runs", [](CommandCall& c) -> Job {
    auto data = c.ctx().folders().data;
    return [data](Env& env) {
      auto runs = unfinished_runs(*env.fs, data);
      if (!runs) return Response::error(runs.error());
      Json out = Json::array();
      for (const auto& r : *runs) out.push_back(to_json(r));
      return Response::json(std::move(out));
    };
  });

  // Resuming needs both the mic's mount point and the run's id, as does restoring an unfinished
  // run below. Dismissing one takes the id alone, so it can be asked for without a mount point.
  add("ep2350_resume_run",
      [](CommandCall& c) -> Job {
        auto path = c.path("path").string();
        auto id = c.args().required<std::string>("operationId");
        auto data = c.ctx().folders().data;
        return [path, id, data](Env& env) { return answer(resume_run(env, data, path, id)); };
      },
      {"path"});

  add("ep2350_restore_unfinished_run",
      [](CommandCall& c) -> Job {
        auto path = c.path("path").string();
        auto id = c.args().required<std::string>("operationId");
        auto data = c.ctx().folders().data;
        return [path, id, data](Env& env) {
          return answer(restore_unfinished_run(env, data, path, id));
        };
      },
      {"path"});

  add("ep2350_dismiss_run", [](CommandCall& c) -> Job {
    auto id = c.args().required<std::string>("operationId");
    auto data = c.ctx().folders().data;
    return [id, data](Env& env) { return answer(dismiss_run(env, data, id)); };
  });

  // The pairing id and the mount point are separate arguments, and the reader does not check that
  // they belong together; both are passed to kept_notes.
  add("ep2350_kept_notes",
      [](CommandCall& c) -> Job {
        auto pairing = c.args().required<std::string>("pairingId");
        auto path = c.path("path").string();
        auto data = c.ctx().folders().data;
        return [pairing, path, data](Env& env) {
          auto notes = kept_notes(env, data, pairing, path);
          if (!notes) return Response::error(notes.error());
          Json out = Json::array();
          for (const auto& n : *notes) out.push_back(to_json(n));
          return Response::json(std::move(out));
        };
      },
      {"path"});

  // The names must come as an array of strings; one element of another type fails the whole call
  // before the job is queued.
  add("ep2350_ack_kept_names", [](CommandCall& c) -> Job {
    auto pairing = c.args().required<std::string>("pairingId");
    auto names = c.args().required<std::vector<std::string>>("names");
    auto data = c.ctx().folders().data;
    return [pairing, names, data](Env& env) {
      return answer(ack_kept_names(env, data, pairing, names));
    };
  });

  add("ep2350_ack_kept_notes", [](CommandCall& c) -> Job {
    auto id = c.args().required<std::string>("operationId");
    auto data = c.ctx().folders().data;
    return [id, data](Env& env) { return answer(ack_kept_notes(env, data, id)); };
  });

  add("ep2350_devices", [](CommandCall& c) -> Job {
    auto data = c.ctx().folders().data;
    return [data](Env& env) {
      auto scan = list_devices(env, data);
      if (!scan) return Response::error(scan.error());
      // list_devices already answers with Json, so its value is moved straight into the response.
      return Response::json(std::move(*scan));
    };
  });

  add("ep2350_state_firmware", [](CommandCall& c) -> Job {
    auto pairing = c.args().required<std::string>("pairingId");
    auto build = c.args().required<std::string>("build");
    auto data = c.ctx().folders().data;
    return [pairing, build, data](Env& env) {
      return answer(state_firmware(env, data, pairing, build));
    };
  });

  return out;
}

// Fills an Env with the real file system, the system clock and the write keys of this process.
// `volumes` must not be null, since the mount point check and the scan use it without testing. The
// hook against unfinished runs is left unset; check_runs_in adds it once the Env sits in its final
// place in the service.
Env system_env(std::shared_ptr<volumes::VolumeSystem> volumes,
               std::shared_ptr<volumes::Ejector> ejector) {
  Env env;
  env.fs = fs::posix_fs();
  env.volumes = std::move(volumes);
  env.ejector = std::move(ejector);
  env.clock = make_system_clock();
  env.keys = WriteKeys::process();
  return env;
}

}  // namespace kestrin::ep2350
