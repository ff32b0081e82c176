#include "src/shell/single_instance.h"

namespace kestrin::shell {

Json SingleInstancePayload::to_json() const {
  Json j = Json::object();
  j["args"] = args;
  j["cwd"] = cwd;
  return j;
}

void on_second_instance(AppContext& ctx, std::vector<std::string> args, std::string cwd) {
  ctx.events().emit("newInstance",
                    SingleInstancePayload{std::move(args), std::move(cwd)}.to_json());
}

}  // namespace kestrin::shell
