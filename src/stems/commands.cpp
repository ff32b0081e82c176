/*
 * Builds the table of stem commands the page can call and turns each call into work on the stem
 * engine. Arguments are read while the call is at hand; the three synchronous commands then answer
 * directly, and the others do their work in a job on the blocking pool that answers through the
 * responder. Handlers that need the engine get it from context(), which builds it on first use and
 * hands out copies sharing one state, so a cancel reaches work started by another command.
 * Expected failures come back as std::expected errors, and standard exceptions inside a job become
 * error replies.
 */
#include "src/stems/commands.h"

#include <exception>

#include <fmt/format.h>

#include "lib/stem-engine/errors.h"

#include "lib/stem-engine/download.h"
#include "lib/stem-engine/install.h"
#include "lib/stem-engine/model_status.h"
#include "platform/services/scopes.h"
#include "src/stems/engine.h"
#include "src/stems/recent.h"
#include "src/stems/separate.h"

namespace kestrin::stems {

namespace vse = vantorel_stem_engine;

namespace {

// Runs `work` on the blocking pool and answers with its JSON or its error text; a task that ends
// by an exception answers with that exception's text.
template <class Work>
void on_pool(CommandCall& call, Responder done, Work work) {
  // The job holds its own copy of the responder and the moved-in work, with no reference to the
  // call. It is mutable so that the work may change or move out what it captured.
  call.ctx().runtime().spawn_blocking([done, work = std::move(work)]() mutable {
    try {
      std::expected<Json, std::string> result = work();
      done.respond(result ? Response::json(std::move(*result)) : Response::error(result.error()));
    } catch (const std::exception& e) {
      done.respond(Response::error(fmt::format("Stem task failed: {}", e.what())));
    } catch (...) {
      // Without this branch an exception of another type would leave the page without a reply.
      done.respond(Response::error("Stem task failed: unknown error"));
    }
  });
}

// The file the page names as a source: a path or a "file://" address, held to what the page may
// read itself (its folders and the files picked in a dialog), with its links resolved.
PathArg source_path_arg() {
  return {"sourcePath",
          [](CommandCall& call, const std::string& text) -> std::expected<vse::Path, std::string> {
            // The text is turned into a plain path first, because the scope check takes a path and
            // not an address.
            auto path = vse::resolve_source_path(text);
            if (!path) return std::unexpected(path.error());
            return services::page_scope(call, "read_file").check(*path);
          }};
}

}  // namespace

// The environment is captured by shared pointer, so it lives as long as a handler or pending job
// that uses it.
std::vector<Command> commands(std::shared_ptr<const Env> env) {
  std::vector<Command> out;

  out.push_back(Command::sync("stems_runtime", [env](CommandCall& call) {
    // Called for its side effect: the StemsRuntime read below is registered by context(), so
    // before a first call there is no such state to read.
    auto c = context(call.ctx(), *env);
    if (!c) return Response::error(c.error());
    return Response::json(to_json(call.ctx().state<vse::StemsRuntime>()));
  }));

  // Runs without the pool and needs the job table's lock, which is why clear_job and clear_recent
  // release that lock before they delete folders.
  out.push_back(Command::sync("stems_cancel", [env](CommandCall& call) {
    const auto job_id = call.args().required<std::string>("jobId");
    auto c = context(call.ctx(), *env);
    if (!c) return Response::error(c.error());
    if (auto ok = vse::validate_job_id(job_id); !ok) return Response::error(ok.error());
    vse::cancel_job(*c->state, job_id);
    return Response::null();
  }));

  // The report hashes files it has not verified yet: blocking work, never on the main thread.
  out.push_back(Command::later(
      "stems_model_status", CommandMode::kAsync, [env](CommandCall& call, Responder done) {
        auto c = context(call.ctx(), *env);
        if (!c) {
          done.respond(Response::error(c.error()));
          return;
        }
        // Not on_pool, because failures here have their own wording. The copied context still
        // shares its state with the managed one.
        call.ctx().runtime().spawn_blocking([c = *c, done] {
          try {
            done.respond(Response::json(to_json(vse::full_model_status(c))));
          } catch (const std::exception& e) {
            done.respond(Response::error(fmt::format("Model status task failed: {}", e.what())));
          } catch (...) {
            done.respond(Response::error("Model status task failed: unknown error"));
          }
        });
      }));

  // Probing a container reads the file: off the main thread.
  out.push_back(Command::later("stems_prepare_source", CommandMode::kAsync,
                               [](CommandCall& call, Responder done) {
                                 // Both forms of the source are needed: the page's text gives the
                                 // displayed path and name, the checked path is what gets probed.
                                 // For a link song.flac that points to a.flac, the reply is named
                                 // song.flac and carries the duration of a.flac.
                                 auto source = call.args().required<std::string>("sourcePath");
                                 on_pool(call, std::move(done),
                                         [source, path = call.path("sourcePath")] {
                                           return prepare_source(source, path);
                                         });
                               })
                    .with_paths({source_path_arg()}));

  // Removing a folder tree is blocking work, so this one runs on the pool too.
  out.push_back(Command::later(
      "stems_clear_job", CommandMode::kAsync, [env](CommandCall& call, Responder done) {
        auto job_id = call.args().required<std::string>("jobId");
        // The job keeps a bare pointer, so the application must outlive the jobs on the pool.
        AppContext* app = &call.ctx();
        on_pool(call, std::move(done), [app, env, job_id]() -> std::expected<Json, std::string> {
          auto c = context(*app, *env);
          if (!c) return std::unexpected(c.error());
          // Refuses an id that is still in the job table. A folder that is already gone counts as
          // cleared, so repeating the command also answers null.
          if (auto ok = clear_job(*c, job_id); !ok) return std::unexpected(ok.error());
          return Json(nullptr);
        });
      }));

  // Removes just the input file inside the job's folder and leaves the stems and the record. As
  // with stems_clear_job, a running job is refused and a missing file is a success.
  out.push_back(Command::later(
      "stems_clear_input", CommandMode::kAsync, [env](CommandCall& call, Responder done) {
        auto job_id = call.args().required<std::string>("jobId");
        AppContext* app = &call.ctx();
        on_pool(call, std::move(done), [app, env, job_id]() -> std::expected<Json, std::string> {
          auto c = context(*app, *env);
          if (!c) return std::unexpected(c.error());
          if (auto ok = clear_input(*c, job_id); !ok) return std::unexpected(ok.error());
          return Json(nullptr);
        });
      }));

  out.push_back(Command::later(
      "stems_clear_recent", CommandMode::kAsync, [env](CommandCall& call, Responder done) {
        auto c = context(call.ctx(), *env);
        if (!c) {
          done.respond(Response::error(c.error()));
          return;
        }
        on_pool(call, std::move(done), [c = *c, env]() -> std::expected<Json, std::string> {
          // A split that cannot be deleted is logged and skipped, so the reply is still a success.
          // With three splits of 100 bytes and one failure it reports 200 freed bytes and 2
          // removed.
          return clear_recent(c, env->clock->epoch_millis());
        });
      }));

  out.push_back(Command::later(
      "stems_list_recent", CommandMode::kAsync, [env](CommandCall& call, Responder done) {
        AppContext* app = &call.ctx();
        on_pool(call, std::move(done), [app, env]() -> std::expected<Json, std::string> {
          auto c = context(*app, *env);
          if (!c) return std::unexpected(c.error());
          // Starts as an array so that no splits gives an empty list and not null.
          Json list = Json::array();
          for (const auto& s :
               vse::settled_splits(*c->fs, *c->state, c->jobs_dir, env->clock->epoch_millis())) {
            list.push_back(vse::to_json(s));
          }
          return list;
        });
      }));

  out.push_back(Command::later(
      "stems_recent_usage", CommandMode::kAsync, [env](CommandCall& call, Responder done) {
        AppContext* app = &call.ctx();
        // When the stored budget cannot be read, this reports the default, while the launch sweep
        // treats the same case as no budget.
        on_pool(call, std::move(done), [app, env] { return recent_usage(*app, *env); });
      }));

  out.push_back(Command::later(
      "stems_set_recent_budget", CommandMode::kAsync, [env](CommandCall& call, Responder done) {
        // Out-of-range values are not refused: set_recent_budget clamps them, so 1 is stored as
        // 268435456 (256 MiB). It writes the file before it asks for the context and prunes, so an
        // error from context() leaves the new budget stored.
        const auto budget = call.args().required<std::uint64_t>("budgetBytes");
        AppContext* app = &call.ctx();
        on_pool(call, std::move(done),
                [app, env, budget] { return set_recent_budget(*app, *env, budget); });
      }));

  // The job runs on the pool; its reply is the measured manifest or a {code, message} error.
  out.push_back(Command::later(
                    "stems_separate", CommandMode::kAsync,
                    [env](CommandCall& call, Responder done) {
                      auto args = read_separate_args(call.args());
                      // The source is taken from the checked path argument, so the job opens what
                      // the scope check allowed and not the raw text.
                      args.source = call.path("sourcePath");
                      AppContext* app = &call.ctx();
                      // Posted directly because on_pool would wrap an exception as plain text,
                      // while this command's errors carry a code.
                      call.ctx().runtime().spawn_blocking([app, env, args = std::move(args), done] {
                        try {
                          auto r = separate_measured(*app, *env, args);
                          done.respond(r ? Response::json(std::move(*r))
                                         : Response::error(r.error()));
                        } catch (const std::exception& e) {
                          // An exception gets the code "io", so the page can read it in the same
                          // shape as the errors separate_measured returns.
                          done.respond(Response::error(vse::stems_command_error(
                              "io", fmt::format("Stem separation task failed: {}", e.what()))));
                        }
                      });
                    })
                    .with_paths({source_path_arg()}));

  out.push_back(Command::later("stems_import_model", CommandMode::kAsync,
                               [env](CommandCall& call, Responder done) {
                                 AppContext* app = &call.ctx();
                                 on_pool(call, std::move(done),
                                         [app, env, path = call.path("sourcePath")]()
                                             -> std::expected<Json, std::string> {
                                           auto c = context(*app, *env);
                                           if (!c) return std::unexpected(c.error());
                                           // Import, delete and download each answer with the
                                           // status the engine returns after the change.
                                           auto status = vse::import_model(*c, path);
                                           if (!status) return std::unexpected(status.error());
                                           return to_json(*status);
                                         });
                               })
                    .with_paths({source_path_arg()}));

  out.push_back(Command::later(
      "stems_delete_model", CommandMode::kAsync, [env](CommandCall& call, Responder done) {
        auto model = call.args().required<std::string>("model");
        AppContext* app = &call.ctx();
        on_pool(call, std::move(done), [app, env, model]() -> std::expected<Json, std::string> {
          auto c = context(*app, *env);
          if (!c) return std::unexpected(c.error());
          auto status = vse::delete_model(*c, model);
          if (!status) return std::unexpected(status.error());
          return to_json(*status);
        });
      }));

  // The network waits and the file writes of a download: off the main thread.
  out.push_back(Command::later(
      "stems_download_model", CommandMode::kAsync, [env](CommandCall& call, Responder done) {
        auto model = call.args().required<std::string>("model");
        auto id = call.args().required<std::string>("downloadId");
        // Parsed here while the call is at hand, but a failure is carried into the job and
        // reported there, after the context check; when both fail, the page sees the context's
        // error.
        auto acceptance = vse::acceptance_from_json(call.args().required_json("acceptance"));
        AppContext* app = &call.ctx();
        on_pool(call, std::move(done),
                [app, env, model, id, acceptance]() -> std::expected<Json, std::string> {
                  auto c = context(*app, *env);
                  if (!c) return std::unexpected(c.error());
                  if (!acceptance) return std::unexpected(acceptance.error());
                  auto status = vse::download_model(*c, model, id, *acceptance, env->download);
                  if (!status) return std::unexpected(status.error());
                  return to_json(*status);
                });
      }));

  // Takes the downloadId that was given to stems_download_model. The null reply says only that the
  // request was passed on; the download's own reply still comes from its job.
  out.push_back(Command::sync("stems_cancel_model_download", [env](CommandCall& call) {
    const auto id = call.args().required<std::string>("downloadId");
    auto c = context(call.ctx(), *env);
    if (!c) return Response::error(c.error());
    vse::cancel_download(*c->state, id);
    return Response::null();
  }));

  return out;
}

}  // namespace kestrin::stems
