// A process that records from the sound card of an ALSA rig through the capture plugin until it
// is killed: `rig_recorder <rig folder> <data folder> <input key> <take path>`. It prints
// "recording" once the take runs, or the refusal it got.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/audio/alsa_audio_input.h"
#include "platform/core/testing/test_app.h"
#include "plugins/capture/capture_plugin.h"

int main(int argc, char** argv) {
  using namespace kestrin;
  if (argc != 5) return 2;
  const std::filesystem::path rig = argv[1];
  ::setenv("ALSA_CONFIG_PATH", (rig / "asoundrc").c_str(), 1);
  AppFolders folders = testing::temp_folders();
  folders.data = argv[2];
  Builder b(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
  b.plugin(capture_plugin::plugin(audio::make_alsa_audio_input({rig / "proc", rig / "sys"})));
  PermissionSet permissions;
  for (auto name : {"open", "record"})
    permissions.grant(std::string(capture_plugin::kPluginName), name);
  b.permissions(std::move(permissions));
  testing::TestApp app(std::move(b));
  const std::string plugin = "plugin:vantorel-capture|";
  for (auto [command, args] : {std::pair{"open", Json{{"options", Json{{"deviceId", argv[3]}}}}},
                               std::pair{"record", Json{{"options", Json{{"path", argv[4]}}}}}}) {
    Response r = app.call(plugin + command, args);
    if (r.is_error()) {
      std::printf("%s\n", r.value().dump().c_str());
      return 1;
    }
  }
  std::printf("recording\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
