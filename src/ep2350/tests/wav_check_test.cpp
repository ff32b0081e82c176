/*
 * Feeds hand-built WAV files to verify_wav_structure and compares the sentence it returns, or the
 * lack of one, with the expected text. Every file is put together from the byte builders in
 * wav_bytes.h, so a header can contradict its contents in exactly one place and show which rule
 * answers.
 */
#include "src/ep2350/wav_check.h"

#include <gtest/gtest.h>

#include "src/ep2350/tests/wav_bytes.h"

namespace kestrin::ep2350 {
namespace {

using namespace testing;

TEST(WavCheck, EveryRuleGivesItsReason) {
  // 12 bytes of RIFF header, 24 of fmt chunk and 16 of data chunk make 52 bytes, of which the
  // header declares 44.
  const std::string good = wav();
  std::string long_declared = good;
  long_declared.replace(4, 4, le32(static_cast<std::uint32_t>(good.size())));  // 8 too many
  std::string short_riff = good;
  // With the 8 bytes before it counted in, a declared size of 8 means a 16-byte file.
  short_riff.replace(4, 4, le32(8));
  const std::string fmt16 = chunk("fmt ", fmt_body({}));
  const std::string pad(1, '\0');
  struct Case {
    std::string name, bytes;
    // Empty means the file must be accepted.
    std::optional<std::string> reason;
  };
  // The numbers follow from the layout. A declared size of 52 plus 8 gives 60 against 52 present.
  // 24-bit stereo has 2 × 3 = 6 bytes per frame, so a block align of 8 is wrong and 8 bytes of
  // audio are not whole frames. An odd chunk needs one padding byte, even at the end of the file.
  // With two data chunks, the first holds 3 bytes, no whole number of 2-byte frames, and passes
  // because the later one is judged.
  const std::vector<Case> cases = {
      {"canonical", good, std::nullopt},
      {"43 bytes", std::string(43, 'R'), "the file is 43 bytes, too short to be a WAV"},
      {"not RIFF", "RIFX" + good.substr(4), "the file does not start with a RIFF/WAVE header"},
      {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12),
       "the file does not start with a RIFF/WAVE header"},
      {"declares more than present", long_declared,
       "the RIFF header declares 60 bytes but only 52 are present"},
      {"declares too little", short_riff,
       "the RIFF header declares only 16 bytes, too few to hold a fmt chunk"},
      {"chunk past the end", riff(fmt16 + "data" + le32(100) + std::string(8, '\0')),
       "chunk 'data' declares 100 bytes but the file ends early"},
      {"odd last chunk without padding", riff(fmt16 + chunk("data", std::string(9, '\1'))),
       "chunk 'data' needs a padding byte that the file does not contain"},
      {"odd chunk with padding, then data",
       riff(chunk("LIST", "abc") + pad + fmt16 + chunk("data", std::string(4, '\1'))),
       std::nullopt},
      {"no fmt", riff(chunk("data", std::string(32, '\1'))), "the file has no fmt chunk"},
      {"no data", riff(fmt16 + chunk("junk", std::string(8, '\0'))), "the file has no data chunk"},
      {"id not UTF-8",
       riff(fmt16 +
            "d\xff"
            "ta" +
            le32(100) + std::string(4, '\0')),
       "chunk 'd\xEF\xBF\xBDta' declares 100 bytes but the file ends early"},
      {"short fmt",
       riff(chunk("fmt ", std::string(14, '\0')) + chunk("data", std::string(14, '\1'))),
       "the fmt chunk is 14 bytes; a PCM header needs at least 16"},
      {"tag 2", wav({.tag = 2}), "unsupported WAV format tag 2"},
      {"extensible stereo", wav({.tag = 65534, .channels = 2}), std::nullopt},
      {"four channels", wav({.channels = 4}),
       "the device plays mono or stereo; this declares 4 channels"},
      {"float 16-bit", wav({.tag = 3, .bits = 16}), "a float WAV must be 32-bit"},
      {"float 64-bit", wav({.tag = 3, .bits = 64}, 16), "unsupported bit depth 64"},
      {"float 32-bit", wav({.tag = 3, .bits = 32}), std::nullopt},
      {"96 kHz", wav({.rate = 96000}), std::nullopt},
      {"96,001 Hz", wav({.rate = 96001}),
       "the sample rate is 96001 Hz; the device documents up to 96,000"},
      {"0 Hz", wav({.rate = 0}), "the sample rate is 0 Hz; the device documents up to 96,000"},
      {"24-bit stereo says 8", wav({.channels = 2, .bits = 24, .block_align = 8}, 12),
       "the header says 8 bytes per frame but 2 channels at 24-bit is 6"},
      {"part of a frame", wav({.channels = 2, .bits = 24}, 8),
       "the audio is 8 bytes, which is not a whole number of 6-byte frames"},
      {"no audio", wav({}, 0), "the file contains no audio"},
      {"two data chunks: the later one judged",
       riff(fmt16 + chunk("data", std::string(3, '\1')) + pad +
            chunk("data", std::string(4, '\1'))),
       std::nullopt},
      {"bytes after the declared end ignored", good + "trailing", std::nullopt},
      {"fewer than 8 bytes after the last chunk", riff(fmt16 + chunk("data", "\1\1") + "xyz" + pad),
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The case's name is printed on a mismatch, since all cases share this one line.
    EXPECT_EQ(verify_wav_structure(c.bytes), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace kestrin::ep2350
