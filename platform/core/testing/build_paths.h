#pragma once

// Files of the tree or the build that a test or a benchmark names. The build defines them
// relative to the program's own folder (kestrin_path_definitions in the top CMakeLists.txt):
// compile lines then carry no absolute path, so a clone in another folder shares the compiler
// cache. Header-only, for programs that do not link the core.

#include <filesystem>
#include <string>

namespace kestrin::testing {

inline std::filesystem::path beside_program(const std::string& relative) {
  static const std::filesystem::path dir =
      std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return (dir / relative).lexically_normal();
}

}  // namespace kestrin::testing
