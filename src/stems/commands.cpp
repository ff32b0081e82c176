#include "src/stems/commands.h"

#include <exception>

#include <fmt/format.h>

#include "lib/stem-engine/model_status.h"
#include "src/stems/engine.h"

namespace kestrin::stems {

namespace vse = vantorel_stem_engine;

std::vector<Command> commands(std::shared_ptr<const Env> env) {
  std::vector<Command> out;

  out.push_back(Command::sync("stems_runtime", [env](CommandCall& call) {
    auto c = context(call.ctx(), *env);
    if (!c) return Response::error(c.error());
    return Response::json(to_json(call.ctx().state<vse::StemsRuntime>()));
  }));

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

  return out;
}

}  // namespace kestrin::stems
