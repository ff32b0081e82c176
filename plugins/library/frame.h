#pragma once

// The road every library command takes: arguments (read by the handler), the access check,
// command-specific checks, the open library, the work under the library mutex on the blocking
// pool, the reply. Internal to the plugin.

#include <functional>
#include <optional>
#include <string>

#include "platform/core/command.h"
#include "plugins/library/library_plugin.h"

namespace kestrin::library_plugin {

// A command's reply or its library error.
using Answer = library::Result<Response>;
using Work = std::function<Answer(library::Library&)>;
using After = std::function<void(Answer&)>;

inline constexpr std::string_view kStoppedDetail =
    "the library stopped after an internal error; restart the app";

library::Error io_error(std::string message);

// Takes the library mutex and runs the work; an exception escaping the work stops the library
// for every later command (`corrupt`) and answers `io` with its description. Running out of
// memory only fails the one command.
Answer run_unchecked(LockedLibrary& library, const Work& work);

// JSON replies from core results.
template <class T>
Answer json_answer(library::Result<T> r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_void_v<T>) {
    return Response::null();
  } else {
    return Response::json(library::to_json(*r));
  }
}

// A bin entry as the reply to the move that made it, with the token that undoes the move.
inline Json deleted_entry(const library::RecycleEntry& entry, const std::string& token) {
  Json j = library::to_json(entry);
  j["undoToken"] = token;
  return j;
}

template <class T>
Json json_list(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(library::to_json(i));
  return out;
}

// One running command.
class Call {
 public:
  Call(CommandCall& call, Responder responder);

  LibraryState& state() { return *state_; }
  std::shared_ptr<LibraryState> shared_state() const { return state_; }
  AppContext& ctx() { return ctx_; }
  const Args& args() const { return call_.args(); }
  CommandCall& command() { return call_; }
  const Responder& responder() const { return responder_; }

  // Answers the call (a second answer is dropped).
  void reply(const Answer& answer) const;
  void fail(const library::Error& error) const { reply(std::unexpected(error)); }

  // The access check; answers the refusal and returns false.
  bool access(Access access) const;
  // The open library; answers why there is none.
  std::optional<LibraryHandle> library() const;
  // The work under the library mutex on the blocking pool. `after` runs on the same worker once
  // the mutex is released and may change the answer.
  void blocking(LibraryHandle library, Work work, After after = nullptr) const;
  // access, library, blocking.
  void run(Access access, Work work, After after = nullptr) const;

 private:
  CommandCall& call_;
  AppContext& ctx_;
  std::shared_ptr<LibraryState> state_;
  Responder responder_;
};

using Handler = std::function<void(Call&)>;

// The deferred, asynchronous command around a handler.
Command command(std::string name, Handler handler);

// Reads a form argument with its reader; a reader's complaint is the bridge's argument error.
template <class T>
T read_form(const Call& call, std::string_view key, library::FormResult<T> (*reader)(const Json&)) {
  // Read in place: the form is never copied before its reader has checked it.
  auto r = reader(call.args().required_json(key));
  if (!r) call.args().fail(key, r.error());
  return std::move(*r);
}

// `onNameClash`: absent or null means kind-rule.
std::optional<library::OnNameClash> read_on_name_clash(const Call& call);

// The commands, by the part of the library they serve.
void add_asset_commands(std::vector<Command>& out);
void add_bin_commands(std::vector<Command>& out);
void add_save_copy_commands(std::vector<Command>& out);

}  // namespace kestrin::library_plugin
