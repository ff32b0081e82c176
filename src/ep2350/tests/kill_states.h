#pragma once

// The two states the SIGKILL test's helper moves a mic between, each change a full slot swap
// (interim config, pre-deletion, audio, final config).

#include <string>

#include "platform/core/json.h"
#include "src/ep2350/tests/wav_bytes.h"
#include "src/ep2350/transaction.h"

namespace kestrin::ep2350::testing {

struct KillState {
  std::string sample;
  std::string bytes;
  std::string config;
};

inline std::string config_of(const std::string& sample) {
  return Json{{"samples", Json::array({Json{{"file", sample}}})}}.dump();
}

inline KillState kill_state(bool second) {
  return second ? KillState{"b.wav", wav({.channels = 2}, 40000), config_of("b.wav")}
                : KillState{"a.wav", wav({}, 24000), config_of("a.wav")};
}

// The swap from `from` to `to`.
inline Ep2350TransactionRequest kill_swap(const std::string& volume, const KillState& from,
                                          const KillState& to) {
  Ep2350TransactionRequest r;
  r.volume = volume;
  r.interim_config_text = R"({"samples":[]})";
  r.pre_deletions = {from.sample};
  r.audio = Ep2350AudioWrite{to.sample, to.bytes};
  r.config_text = to.config;
  return r;
}

}  // namespace kestrin::ep2350::testing
