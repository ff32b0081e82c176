/*
 * Translates accelerator text into GTK's accelerator string by splitting it at '+': each token
 * before the last must be a modifier, and the last must be a key. Modifiers are emitted in the
 * order written, so "Ctrl+Shift+T" becomes "<Control><Shift>t". One unknown token rejects the
 * whole text, so there is no partial result.
 */
#include "platform/gtk/accelerator.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "platform/core/ascii_case.h"

namespace kestrin::gtk {
namespace {

// Expects a token already in lower case, since the map is keyed that way; key() lowers its own
// input instead.
std::optional<std::string> modifier(const std::string& token) {
  static const std::map<std::string, std::string> kModifiers = {
      {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"},
      {"ctrl", "<Control>"},      {"control", "<Control>"},
      {"shift", "<Shift>"},       {"alt", "<Alt>"},
      {"option", "<Alt>"},        {"cmd", "<Super>"},
      {"command", "<Super>"},     {"super", "<Super>"},
      {"meta", "<Super>"},
  };
  auto it = kModifiers.find(token);
  if (it == kModifiers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> key(std::string_view token) {
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
  }
  static const std::map<std::string, std::string> kKeys = {
      {"enter", "Return"},
      {"return", "Return"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"space", "space"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"plus", "plus"},
      {"minus", "minus"},
      {"comma", "comma"},
      {"period", "period"},
      {",", "comma"},
      {".", "period"},
      {"-", "minus"},
      {"=", "equal"},
      {"/", "slash"},
      {";", "semicolon"},
  };
  std::string t = ascii_lower(token);
  if (auto it = kKeys.find(t); it != kKeys.end()) return it->second;
  // Two or three characters leave stoi at most two digits, so it cannot overflow: "f11" gives F11,
  // while "f0" and "f25" fall through to nullopt.
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' &&
      std::all_of(t.begin() + 1, t.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int n = std::stoi(t.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  std::vector<std::string_view> tokens;
  std::string_view rest = accelerator;
  // "Ctrl++" names the plus key itself.
  bool plus_key = rest.ends_with("++");
  // "Ctrl++" leaves "Ctrl" once both characters are dropped, and "plus" is appended after the loop
  // as the key. A bare "++" leaves nothing and yields plus alone.
  if (plus_key) rest.remove_suffix(2);
  while (!rest.empty()) {
    auto plus = rest.find('+');
    tokens.push_back(rest.substr(0, plus));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
    if (rest.empty()) return std::nullopt;  // a dangling '+'
  }
  if (plus_key) tokens.push_back("plus");
  if (tokens.empty()) return std::nullopt;

  std::string mods;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    // An empty token, as in "+Q", is no modifier and ends the parse here too.
    auto m = modifier(ascii_lower(tokens[i]));
    if (!m) return std::nullopt;
    mods += *m;
  }
  auto k = key(tokens.back());
  if (!k) return std::nullopt;
  return mods + *k;
}

}  // namespace kestrin::gtk
