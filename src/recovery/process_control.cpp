/*
 * Carries out a quit or a restart by passing it to the application context.
 */
#include "src/recovery/process_control.h"

namespace kestrin::recovery {
namespace {

class ContextProcessControl final : public ProcessControl {
 public:
  explicit ContextProcessControl(AppContext& ctx) : ctx_(ctx) {}
  void restart() override {
    ctx_.request_restart();
    ctx_.exit(0);
  }
  void exit(int code) override { ctx_.exit(code); }

 private:
  // Held by reference, so the context must outlive this object.
  AppContext& ctx_;
};

}  // namespace

std::shared_ptr<ProcessControl> make_context_process_control(AppContext& ctx) {
  return std::make_shared<ContextProcessControl>(ctx);
}

}  // namespace kestrin::recovery
