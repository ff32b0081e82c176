#include "src/shell/single_instance.h"

#include "src/shell/opened_files.h"

namespace kestrin::shell {

void on_second_instance(AppContext& ctx, const services::SingleInstancePayload& payload) {
  // The files it was opened with wait for the page before the page hears of the launch.
  if (auto files = ctx.try_state<OpenedFiles>()) files->add(ctx, payload.args, payload.cwd);
  ctx.events().emit("newInstance", payload.to_json());
}

}  // namespace kestrin::shell
