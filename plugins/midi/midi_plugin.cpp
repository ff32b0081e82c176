#include "plugins/midi/midi_plugin.h"

#include <thread>

#include "platform/core/log.h"
#include "plugins/midi/midi_state.h"
#include "plugins/midi/port_poll.h"

namespace kestrin::midi {

namespace {

// What lives beside MidiState for the life of the application: the device-update registration
// and the poll thread (stopped and joined when the application goes).
struct MidiBackground {
  std::unique_ptr<DeviceWatch> watch;
  std::unique_ptr<PortPoll> poll;
  std::jthread thread;  // last: stops before the poll it runs
};

Response answer(const MidiState::Result& result) {
  return result ? Response::null() : Response::error(result.error());
}

}  // namespace

Plugin init(std::shared_ptr<MidiSystem> system, std::shared_ptr<Clock> clock) {
  if (!clock) clock = make_system_clock();
  Plugin p;
  p.name = std::string(kPluginName);
  p.init_scripts = {std::string(kBridgeScriptKey)};

  p.setup = [system, clock](AppContext& ctx) {
    auto emit = [&ctx](std::string_view event, const Json& payload) {
      ctx.events().emit(std::string(event), payload);
    };
    auto state = std::make_shared<MidiState>(system, clock, emit);
    ctx.manage(state);

    auto background = std::make_shared<MidiBackground>();
    // Made before any other client of the process, as the system's notifications require.
    auto watch = system->watch_devices([] {});
    if (watch) {
      background->watch = std::move(*watch);
    } else {
      log::warn(kLogTarget, "Failed to register for MIDI device updates: {}", watch.error());
    }
    background->poll = std::make_unique<PortPoll>(
        system, clock, [emit](const Json& report) { emit(kStateChangeEvent, report); },
        [weak = std::weak_ptr<MidiState>(state)] {
          if (auto s = weak.lock()) s->resubscribe();
        });
    // A thread that cannot start throws, and the application fails to build.
    background->thread =
        std::jthread([poll = background->poll.get()](std::stop_token stop) { poll->run(stop); });
    ctx.manage(std::move(background));
  };

  p.commands.add(Command::async("open_input", [](CommandCall& c) {
    auto id = c.args().required<std::string>("id");
    return answer(c.ctx().state<MidiState>().open_input(id));
  }));
  p.commands.add(Command::async("close_input", [](CommandCall& c) {
    auto id = c.args().required<std::string>("id");
    c.ctx().state<MidiState>().close_input(id);
    return Response::null();
  }));
  p.commands.add(Command::async("open_output", [](CommandCall& c) {
    auto id = c.args().required<std::string>("id");
    return answer(c.ctx().state<MidiState>().open_output(id));
  }));
  p.commands.add(Command::async("close_output", [](CommandCall& c) {
    auto id = c.args().required<std::string>("id");
    c.ctx().state<MidiState>().close_output(id);
    return Response::null();
  }));
  p.commands.add(Command::async("output_send", [](CommandCall& c) {
    auto id = c.args().required<std::string>("id");
    auto msg = c.args().required<std::vector<std::uint8_t>>("msg");
    auto timestamp = c.args().optional<std::string>("timestamp");
    return answer(c.ctx().state<MidiState>().send(id, msg, timestamp));
  }));
  return p;
}

}  // namespace kestrin::midi
