#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/app_folders.h"
#include "platform/core/command.h"
#include "src/shell/audio_files.h"

namespace kestrin::shell {

// A desktop sound-settings program, run by its absolute path (the search path is never used).
struct SettingsProgram {
  std::filesystem::path program;
  std::vector<std::string> args;
};

struct ShellCommandOptions {
  AppFolders::Env env = AppFolders::process_env();  // HOME for the crash log
  std::vector<SettingsProgram> sound_settings = default_sound_settings();
  std::uint64_t max_read_bytes = 512ull * 1024 * 1024;
  AudioWalkLimits audio_walk;

  static std::vector<SettingsProgram> default_sound_settings();
};

// The shell's own application commands. The other application modules (launch recovery, the
// EP-2350 and the stem commands) add theirs to the same table before it is registered.
CommandTable commands(ShellCommandOptions options = {});

// Starts the first program of `candidates` that is present and executable, without waiting for
// it; answers null, or a plain-string error.
Response open_sound_settings(const std::vector<SettingsProgram>& candidates);

}  // namespace kestrin::shell
