/*
 * Checks the mapping from error texts to the short codes sent along with them, and the JSON object
 * that carries both. The code is worked out from the wording alone, so rewording a message
 * elsewhere can change its code; the table pins down the texts in use.
 */
#include "lib/stem-engine/errors.h"

#include <gtest/gtest.h>

namespace vantorel_stem_engine {
namespace {

TEST(ErrorCodeFor, RulesInOrder) {
  struct Case {
    const char* text;
    const char* code;
  };
  // Several rows share words but need different codes. "Wait for the ..." is busy for a separation
  // and install_in_progress for a pack, and a cancelled download gives cancelled, not
  // download_failed. Texts that fit no rule end as "io". Upper-case "CANCELLED" still matches,
  // while the row that opens with non-ASCII bytes does not.
  const Case cases[] = {
      {"cancelled", "cancelled"},
      {"Interrupted", "cancelled"},
      {"Download cancelled. Partial download removed.", "cancelled"},
      {"busy", "busy"},
      {"Cannot clear a running job", "busy"},
      {"Wait for the current separation to finish", "busy"},
      {"Wait for the splitter pack to finish installing before extracting stems.",
       "install_in_progress"},
      {"A model install is in progress", "install_in_progress"},
      {"Unknown separation model 'x'", "unknown_model"},
      {"model is not installed", "model_not_installed"},  // both tests on one short text
      {"The 6-Stem Splitter Pack isn't installed.", "model_not_installed"},
      {"No splitter pack is installed.", "model_not_installed"},
      {"Demucs v3 packs are not supported", "unsupported_model"},
      {"The selected file could not be read", "invalid_model_file"},
      {"This file isn't a splitter pack I can read. Check you chose the right .bin file.",
       "invalid_model_file"},
      {"This model has no download source", "no_download_source"},
      {"Accept the current licence first", "licence_not_accepted"},
      {"There isn't enough free memory to split stems right now. Close other apps and try again.",
       "low_memory"},
      {"Not enough disk space for the model", "disk_space"},
      {"Download failed: timed out. Try again.", "download_failed"},
      {"No desktop sidecar selected", "io"},
      {"Stem separation is not available in this build", "sidecar_unavailable"},
      {"Stem separation failed (3): boom", "separation_failed"},
      {"Source file /x does not exist", "invalid_request"},
      {"Invalid job id 'a b'", "invalid_request"},
      {"Select at least one second of audio to separate", "invalid_request"},
      {"A selection needs both a start and an end", "invalid_request"},
      {"This splitter pack can't run on this device.", "io"},
      {"\xE2\x84\xAA"
       "illed",
       "io"},
      {"CANCELLED", "cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_code_for(c.text), c.code) << c.text;
}

TEST(StemsCommandError, KeepsTheTextAsProduced) {
  // The digit and the capital in "(2): Bad" must survive: matching ignores case, but the message
  // isn't altered.
  EXPECT_EQ(stems_command_error("Stem separation failed (2): Bad").dump(),
            R"({"code":"separation_failed","message":"Stem separation failed (2): Bad"})");
}

}  // namespace
}  // namespace vantorel_stem_engine
