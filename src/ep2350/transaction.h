#pragma once

// Journaled write transactions on a mic: the page's one way to change `config.json` and the
// samples. Every file the transaction will write or delete is first copied into a snapshot in the
// application data folder; a journal there names the last step done; each file is staged on the
// mic, flushed, read back, verified and only then renamed into place. A journal left behind
// blocks every further change of that device until the snapshot is restored or it is dismissed.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"
#include "platform/core/response.h"
#include "src/ep2350/env.h"

namespace kestrin::ep2350 {

// The identity of the connected mic that journals are matched by.
struct DeviceKey {
  std::optional<std::string> pairing_id;
  std::optional<std::string> generation_id;
};

// The confirmed, USB-matched mic at `volume`, or the refusal of the write-trust gates.
std::expected<DeviceKey, std::string> live_key(Env& env, std::string_view volume);

// "{prefix}{tail}.tmp", 12 bytes: the last five letters and digits of the id, read backwards,
// padded on the left with "0". An 8.3 name, so the mic's FAT keeps it as written.
std::string temp_name(std::string_view prefix, std::string_view id);

// A name resolved inside the root (the path rules' messages), refused with "'{name}' resolves
// outside the volume" when a folder on its way is a link: a rename or a removal through it would
// reach off the mic.
std::expected<fs::Path, std::string> resolve_on_volume(fs::Fs& fs, const fs::Path& root,
                                                       std::string_view name);

// Reads a file afresh from the device (its cached pages dropped first): "Could not reopen
// '{path}': {err}", "Could not read back '{path}': {err}".
std::expected<std::string, std::string> read_back(fs::Fs& fs, const fs::Path& path);
// Flushes a folder's entries; failures are ignored (the read-back already proved the bytes).
void sync_directory(fs::Fs& fs, const fs::Path& dir);
// "there is not enough room to write {label}: it needs {bytes} bytes and {free} are free"; allowed
// when the free space cannot be read.
std::expected<void, std::string> ensure_space_for(Env& env, const fs::Path& root,
                                                  std::uint64_t bytes, std::string_view label);

// A check of the bytes read back: nothing when they pass, else the reason.
using ContentCheck = std::function<std::optional<std::string>(std::string_view)>;
// One JSON value ("it is not valid JSON: {err}"), after a byte-order mark if it has one.
std::optional<std::string> config_check(std::string_view bytes);

// A staging name of a transaction or restore ("kss" or "ksc", five hexadecimal digits, ".tmp", in
// any letter case); never a kept configuration ("kssold12.tmp") or a run's "kscstage.tmp".
bool is_transaction_staging_name(std::string_view name);

// A staging file a stopped transaction or restore left at the top of the volume.
struct StrayFile {
  std::string name;
  std::uint64_t size = 0;
};
std::vector<StrayFile> stale_staging_files(fs::Fs& fs, const fs::Path& root);
// Removes them and flushes the folder: "Could not clear the leftover '{name}' from the mic: {err}".
std::expected<void, std::string> remove_stale_staging(fs::Fs& fs, const fs::Path& root,
                                                      const std::vector<StrayFile>& strays);

// Writes `bytes` under the staging name at the top of the volume, flushes, reads back, compares,
// checks and renames over `target`. A staging file is left when the write, flush or read-back
// fails, and removed when the comparison, the check or the rename fails.
std::expected<void, std::string> stage_and_commit(fs::Fs& fs, const fs::Path& root,
                                                  std::string_view staging, std::string_view target,
                                                  std::string_view bytes,
                                                  const ContentCheck& check);

// ---- the request and its rules ----

struct Ep2350AudioWrite {
  std::string name;
  std::string data;
};

struct Ep2350TransactionRequest {
  std::string volume;
  std::optional<Ep2350AudioWrite> audio;
  std::optional<std::string> config_text;
  std::optional<std::string> interim_config_text;
  std::vector<std::string> pre_deletions;
  std::vector<std::string> deletions;
};

// The reader's message ("missing field `volume`") when the value does not fit. The audio's bytes
// are `audio.data` (an array of numbers), or `audio_bytes` (a call's raw body) when given.
std::expected<Ep2350TransactionRequest, std::string> request_from_json(
    const Json& v, std::optional<Bytes> audio_bytes = std::nullopt);

// Backslashes made forward slashes and ASCII capitals made small; nothing else changes.
std::string normalised_name(std::string_view name);
// The message that refuses a name as a sample, or nothing.
std::optional<std::string> describe_protected_name(std::string_view name);
// `label` is "interim" or "final".
std::expected<Json, std::string> parse_config_object(std::string_view label, std::string_view text);
// The normalised `file` of every object in the configuration's "samples" array.
std::vector<std::string> referenced_samples(const Json& config);

// Refuses while a journal of this device is left (matched by pairing id, or by the volume path
// when the journal has none); a journal that cannot be read refuses too.
std::expected<void, std::string> ensure_no_outstanding_journal(fs::Fs& fs, const fs::Path& root,
                                                               std::string_view volume,
                                                               const DeviceKey& key);

struct TransactionReply {
  std::string transaction_id;
  std::vector<std::string> snapshotted;
};
Json to_json(const TransactionReply& r);

// The transaction once the write keys are held.
std::expected<TransactionReply, std::string> apply_transaction(
    Env& env, const fs::Path& write_root, const fs::Path& transaction_folder,
    const Ep2350TransactionRequest& request, const DeviceKey& key);

// The whole command: the mic established afresh, the volume's and the pairing's write keys
// taken (and released on every path, the pairing's first), no unfinished run, the transaction.
std::expected<TransactionReply, std::string> commit_ep2350_transaction(
    Env& env, const fs::Path& data_folder, const Ep2350TransactionRequest& request);

}  // namespace kestrin::ep2350
