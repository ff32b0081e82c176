/*
 * Stores commands by name and gives a running command the paths already checked for it. A key must
 * have gone through set_checked_paths before path or paths asks for it.
 */
#include "platform/core/command.h"

#include <stdexcept>

namespace kestrin {

const std::vector<std::filesystem::path>& CommandCall::paths(std::string_view key) const {
  auto it = checked_paths_.find(key);
  if (it == checked_paths_.end())
    throw std::logic_error("the command did not declare the path argument " + std::string(key));
  return it->second;
}

const std::filesystem::path& CommandCall::path(std::string_view key) const {
  const auto& all = paths(key);
  // An optional argument that was left out has an empty list, so it throws here; read it through
  // paths.
  if (all.size() != 1)
    throw std::logic_error("the path argument " + std::string(key) + " is not one path");
  return all.front();
}

void CommandCall::set_checked_paths(std::string key, std::vector<std::filesystem::path> paths) {
  checked_paths_.insert_or_assign(std::move(key), std::move(paths));
}

void CommandTable::add(Command command) {
  // Copied because the command is moved into the map while the error text still needs its name.
  auto name = command.name;
  if (!commands_.emplace(name, std::move(command)).second)
    throw std::logic_error("command registered twice: " + name);
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  // Map nodes stay put, so the pointer remains valid when more commands are added.
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

}  // namespace kestrin
