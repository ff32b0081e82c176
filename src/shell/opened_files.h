#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/app_context.h"
#include "platform/core/command.h"
#include "platform/core/plugin.h"

namespace kestrin::shell {

// More files than the editor's largest list holds are never worth handing over.
inline constexpr std::size_t kMaxOpenedFiles = 64;

// The sound files among a launch's arguments (program path first), as a file manager's "Open
// With" passes them: absolute paths, paths relative to `cwd` and local file:// URLs, kept when
// they name a regular file with an extension the Sample Editor opens (.wav, .aif, .aiff, .mp3).
// Links of other schemes (the program's own kestrin: links), options and anything else are
// skipped, and so is a link whose target is not such a file. Absolute and normalised, each
// once, in the order given, at most `kMaxOpenedFiles`.
std::vector<std::filesystem::path> opened_sound_files(const std::vector<std::string>& args,
                                                      const std::filesystem::path& cwd);

// The files handed to the program by this launch and by later launches forwarded to it, waiting
// for the page to take them. Each is also allowed as if the user had picked it in a dialog, so
// the page reads it (`read_file_bytes`) and nothing else of the disk comes with it.
class OpenedFiles {
 public:
  // Adds the sound files among `args`; answers how many.
  std::size_t add(AppContext& ctx, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd);
  // The waiting files' paths, once.
  std::vector<std::string> take();

 private:
  std::mutex mu_;
  std::vector<std::string> waiting_;
};

// Keeps the files of this launch (its own arguments unless given) for the page.
Plugin opened_files_plugin(std::optional<std::vector<std::string>> launch_args = std::nullopt);

// `take_opened_files`: the waiting files' paths, once (an empty list when there are none).
Command take_opened_files_command();

}  // namespace kestrin::shell
