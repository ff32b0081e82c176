// Test helper: swaps the sample of a mic made of a plain folder back and forth until it is
// killed, printing "done" after each finished transaction. Usage: <mount root> <mic folder>
// <data folder>.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/core/fs/fs.h"
#include "platform/volumes/testing/fake_volume_system.h"
#include "src/ep2350/tests/kill_states.h"
#include "src/ep2350/write_keys.h"

using namespace kestrin;
using namespace kestrin::ep2350;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <mount root> <mic folder> <data folder>\n", argv[0]);
    return 2;
  }
  auto system = std::make_shared<volumes::testing::FakeVolumeSystem>();
  system->set_roots({argv[1]});
  system->add_mic(argv[2], "sdb", "EP2350-0042");
  Env env;
  env.fs = fs::posix_fs();
  env.volumes = system;
  env.ejector = std::make_shared<volumes::testing::FakeEjector>();
  env.clock = make_system_clock();
  env.keys = std::make_shared<WriteKeys>();
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    std::ifstream in(std::string(argv[2]) + "/config.json");
    std::stringstream text;
    text << in.rdbuf();
    const bool on_second = text.str() == testing::kill_state(true).config;
    auto r = commit_ep2350_transaction(env, argv[3],
                                       testing::kill_swap(argv[2], testing::kill_state(on_second),
                                                          testing::kill_state(!on_second)));
    if (!r) {
      std::fprintf(stderr, "commit: %s\n", r.error().c_str());
      return 1;
    }
    std::printf("done\n");
    std::fflush(stdout);
  }
}
