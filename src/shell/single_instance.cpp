#include "src/shell/single_instance.h"

namespace kestrin::shell {

void on_second_instance(AppContext& ctx, const services::SingleInstancePayload& payload) {
  ctx.events().emit("newInstance", payload.to_json());
}

}  // namespace kestrin::shell
