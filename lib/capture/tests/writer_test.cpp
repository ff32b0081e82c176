/*
 * Records takes into real files in a temporary directory and compares them byte for byte with
 * files that take_file builds separately from the layout. The scripted test runs the whole path:
 * blocks of samples enter a Gate, which feeds a TakeOutput holding a TakeWriter and a dropout
 * detector, and finish closes the last part and returns the summary. The other file tests drive
 * TakeWriter directly. A part has to be opened with open_next_part before the first write, and
 * finish is called on an rvalue, so the writer is used up by it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "lib/capture/take_output.h"
#include "lib/capture/tests/wav_bytes.h"
#include "platform/core/fs/fault_fs.h"
#include "platform/core/testing/temp_dir.h"

namespace kestrin::capture {
namespace {

namespace sfs = std::filesystem;
using kestrin::testing::names_in;
using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;
using testing::take_file;

// Part 1 is the take's own path. Later parts put "-partNN" before the last extension, so "x.y.wav"
// becomes "x.y-part02.wav", and a name without an extension gets it at the end. The number is
// padded to at least two digits and grows past them, as 100 shows. The extension keeps its case.
TEST(PartNames, FollowTheTakesStemAndExtension) {
  struct Case {
    const char* take;
    std::uint32_t n;
    const char* part;
  };
  for (const Case& c : std::vector<Case>{{"/r/a.wav", 1, "/r/a.wav"},
                                         {"/r/a.wav", 2, "/r/a-part02.wav"},
                                         {"/r/a.wav", 9, "/r/a-part09.wav"},
                                         {"/r/a.wav", 10, "/r/a-part10.wav"},
                                         {"/r/a.wav", 100, "/r/a-part100.wav"},
                                         {"/r/s/Take.WAV", 3, "/r/s/Take-part03.WAV"},
                                         {"/r/x.y.wav", 2, "/r/x.y-part02.wav"},
                                         {"/r/noext", 2, "/r/noext-part02.wav"}})
    EXPECT_EQ(part_path(c.take, c.n), sfs::path(c.part)) << c.take << " " << c.n;
}

// A signal through the trigger gate into three parts with 257 markers in the second: every
// file equals the one built from the layout by hand.
TEST(TakeWriter, ScriptedTakeThroughTheGateMatchesTheLayoutByteForByte) {
  TempDir t;
  constexpr std::uint16_t kChannels = 2;
  constexpr std::uint32_t kRate = 8000;
  constexpr std::uint64_t kPartFrames = 300;
  constexpr std::uint64_t kTrigger = 40;
  constexpr std::uint64_t kTotal = 724;  // 24 discarded, 16 of pre-roll, then the trigger
  // Frames 0 to 39 stay within 120 in magnitude, so the gate must stay shut until frame 40 jumps
  // to 100000. From there the values spread over the signed 24-bit range, and the two channels
  // differ, so a swapped channel, a shifted frame or a lost sign byte shows up in the comparison.
  auto signal = [](std::uint64_t f, int c) -> std::int32_t {
    if (f < kTrigger) return static_cast<std::int32_t>((f + 1) * 3) * (c ? -1 : 1);
    if (f == kTrigger) return c ? -100000 : 100000;
    return static_cast<std::int32_t>((f * 7919 + c * 104729) % 16777216) - 8388608;
  };

  const auto base = t.path / "take.wav";
  // The writer's last two numbers count samples, not frames: 300 * 2 = 600 samples to a part, and
  // a header refresh interval of 8000 * 2 = 16000.
  TakeOutput out(TakeWriter(fs::posix_fs(), base, kChannels, kRate, kPartFrames * kChannels,
                            kRate * kChannels),
                 DropoutDetector(kChannels, kRate));
  ASSERT_TRUE(out.writer().open_next_part());
  Gate gate(TriggerOptions{-60.0f, 2}, std::nullopt, kRate, kChannels);  // 16 frames of pre-roll

  // Markers arrive as captured-frame counts and wait while the gate is armed.
  std::vector<std::uint64_t> queued = {5, 30, 30};
  // Queued positions count from the start of capture, while add_marker wants positions within the
  // take, so the skipped frames are subtracted once the gate is open. With 24 skipped, 30 becomes
  // 6, and 5, which lies in the discarded stretch, is clamped to 0 instead of wrapping below zero.
  auto place_queued = [&] {
    if (!gate.is_open()) return;
    for (std::uint64_t m : queued)
      out.writer().add_marker(m > gate.skipped() ? m - gate.skipped() : 0);
    queued.clear();
  };
  std::vector<std::int32_t> block;
  // Blocks of 37 frames line up with none of the boundaries: the trigger falls inside the second
  // block, and both part changes (source frames 324 and 624) fall inside later ones. The writer
  // therefore has to split a block between two files.
  for (std::uint64_t start = 0; start < kTotal; start += 37) {
    place_queued();
    block.clear();
    for (std::uint64_t f = start; f < std::min(kTotal, start + 37); ++f)
      for (int c = 0; c < kChannels; ++c) block.push_back(signal(f, c));
    ASSERT_TRUE(gate.feed(block, out));
    // These markers are handed over at the start of the third block, when the take holds just 50
    // frames, so the writer must keep positions far ahead of the audio, and for parts not yet
    // opened.
    if (start == 37) {
      ASSERT_TRUE(gate.is_open());
      for (std::uint64_t p = 310; p <= 566; ++p) queued.push_back(p + 24);  // 257 in part 2
      queued.push_back(600 + 24);  // exactly where part 3 begins
    }
  }
  place_queued();
  EXPECT_EQ(gate.skipped(), 24u);
  // The take ends at frame 700, so 10000 turns up in part 3 as offset 100, which is that part's
  // frame count.
  out.writer().add_marker(10000);  // past the end: lands on the last frame
  auto summary = std::move(out).finish(3, false);
  ASSERT_TRUE(summary) << summary.error().text();

  auto take_samples = [&](std::uint64_t from, std::uint64_t frames) {
    std::vector<std::int32_t> s;
    // Take frame 0 is source frame 24, the first one the gate lets through.
    for (std::uint64_t f = from; f < from + frames; ++f)
      for (int c = 0; c < kChannels; ++c) s.push_back(signal(24 + f, c));
    return s;
  };
  // Take positions 310 to 566 are offsets 10 to 266 in part 2. The list stops at 265, which is 256
  // markers: the last one does not fit and is the one counted in dropped_markers. The repeated 30
  // in part 1 merges into a single 6 without being counted.
  std::vector<std::uint32_t> part2_markers;
  for (std::uint32_t o = 10; o <= 265; ++o) part2_markers.push_back(o);
  const std::vector<std::string> expected = {
      take_file(kChannels, kRate, take_samples(0, 300), {0, 6}),
      take_file(kChannels, kRate, take_samples(300, 300), part2_markers),
      take_file(kChannels, kRate, take_samples(600, 100), {0, 100}),
  };
  const std::vector<sfs::path> paths = {base, t.path / "take-part02.wav",
                                        t.path / "take-part03.wav"};
  EXPECT_EQ(names_in(t.path),
            (std::vector<std::string>{"take-part02.wav", "take-part03.wav", "take.wav"}));
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(slurp(paths[i]) == expected[i]) << "part " << i + 1;

  ASSERT_EQ(summary->parts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(summary->parts[i].path, paths[i].string());
    EXPECT_EQ(summary->parts[i].bytes, expected[i].size());
  }
  EXPECT_EQ(summary->parts[0].markers, (std::vector<std::uint32_t>{0, 6}));
  EXPECT_EQ(summary->parts[1].markers, part2_markers);
  EXPECT_EQ(summary->parts[2].frames, 100u);
  EXPECT_EQ(summary->frames, 700u);
  EXPECT_EQ(summary->dropped_markers, 1u);
  // This is the 3 passed to finish. The 24 frames the gate discarded are not part of it.
  EXPECT_EQ(summary->dropped_frames, 3u);
  EXPECT_EQ(summary->dropouts, 0u);

  // The key list and the dumped part are compared in order, so reordering the JSON fields fails
  // here even when the values stay right. The two null fields must still be present as keys.
  const auto j = to_json(*summary);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"parts", "channels", "sampleRate", "frames",
                                            "droppedFrames", "dropouts", "dropoutFrames", "xruns",
                                            "droppedMarkers", "cancelled", "lostFrames"}));
  EXPECT_TRUE(j["xruns"].is_null());
  EXPECT_TRUE(j["lostFrames"].is_null());
  EXPECT_EQ(j["parts"][2].dump(), "{\"path\":\"" + paths[2].string() +
                                      "\",\"frames\":100,\"bytes\":" +
                                      std::to_string(expected[2].size()) + ",\"markers\":[0,100]}");
}

TEST(TakeWriter, PartsRollOverOnlyWhenTheNextFrameArrives) {
  struct Case {
    const char* name;
    std::uint64_t frames;
    std::vector<std::string> files;
    std::uint64_t last_bytes;
  };
  // Mono, 5 frames per part: an odd data size gets a pad byte, counted in `bytes`.
  for (const Case& c : std::vector<Case>{
           {"exactly one part", 5, {"a.wav"}, 44 + 15 + 1},
           {"one frame more", 6, {"a-part02.wav", "a.wav"}, 44 + 3 + 1},
           {"two full parts", 10, {"a-part02.wav", "a.wav"}, 44 + 15 + 1},
       }) {
    // A full part alone must not create the next file: 5 frames leave one file and 10 leave two,
    // while the sixth frame opens part 2.
    TempDir t;
    TakeWriter w(fs::posix_fs(), t.path / "a.wav", 1, 48000, 5, 48000);
    ASSERT_TRUE(w.open_next_part());
    std::vector<std::int32_t> samples(c.frames, -1);
    ASSERT_TRUE(w.write(samples));
    auto s = std::move(w).finish(0, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(names_in(t.path), c.files) << c.name;
    EXPECT_EQ(s->parts.back().bytes, c.last_bytes) << c.name;
    EXPECT_EQ(s->frames, c.frames) << c.name;
    EXPECT_TRUE(s->cancelled);
    // The modulo gives the frames in the last part: 5 gives 5, 6 gives 1 and 10 gives 5.
    // Subtracting one first keeps a full last part from coming out as 0.
    EXPECT_EQ(slurp(s->parts.back().path),
              take_file(1, 48000, std::vector<std::int32_t>((c.frames - 1) % 5 + 1, -1), {}))
        << c.name;
  }
}

TEST(TakeWriter, TheHeaderFollowsTheAudioOnceASecond) {
  TempDir t;
  const auto path = t.path / "a.wav";
  {
    // Stereo at 4 Hz: the header is refreshed every 8 samples.
    TakeWriter w(fs::posix_fs(), path, 2, 4, 1000, 8);
    ASSERT_TRUE(w.open_next_part());
    EXPECT_EQ(slurp(path), take_file(2, 4, {}, {}));  // a complete header from the start
    ASSERT_TRUE(w.write(std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(slurp(path), take_file(2, 4, {}, {}));  // the audio is still buffered
    // These two samples bring the count to 8, the refresh interval, so buffered audio and a header
    // that covers it both reach the file.
    ASSERT_TRUE(w.write(std::vector<std::int32_t>{7, 8}));
    EXPECT_EQ(slurp(path), take_file(2, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {}));
    ASSERT_TRUE(w.write(std::vector<std::int32_t>{9, 10}));
    EXPECT_EQ(w.frames_written(), 5u);
    // Dropped mid-take, as a stop would leave it: the audio is there, the header one refresh
    // behind.
  }
  // The header still declares 24 bytes (8 samples of 3) while 30 bytes of audio follow it. A stale
  // header of this kind is what wav::repair mends.
  EXPECT_EQ(slurp(path), take_file(2, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, 24));
}

TEST(TakeWriter, ALaterPartsNameInUseEndsTheTakeAndKeepsTheEarlierParts) {
  TempDir t;
  spit(t.path / "a-part02.wav", "left over");
  // With 2 mono samples to a part, the third sample needs a-part02.wav, which is already there.
  // The write must fail without touching that file, and finish must still close part 1 with its
  // two samples.
  TakeWriter w(fs::posix_fs(), t.path / "a.wav", 1, 48000, 2, 48000);
  ASSERT_TRUE(w.open_next_part());
  auto r = w.write(std::vector<std::int32_t>{1, 2, 3});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "File exists (os error 17)");
  EXPECT_EQ(slurp(t.path / "a-part02.wav"), "left over");
  auto s = std::move(w).finish(0, false);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->parts.size(), 1u);
  EXPECT_EQ(slurp(t.path / "a.wav"), take_file(1, 48000, {1, 2}, {}));
}

TEST(TakeWriter, AFailedFlushAtCloseIsAnErrorAndTheFileKeepsItsAudio) {
  TempDir t;
  auto fault = std::make_shared<fs::FaultFs>();
  TakeWriter w(fault, t.path / "a.wav", 1, 48000, 100, 48000);
  ASSERT_TRUE(w.open_next_part());
  ASSERT_TRUE(w.write(std::vector<std::int32_t>{1, 2}));
  // The fault is set after the open and the write, so it can hit no sync before those made by
  // finish. The comparison below shows that the header with the final size is in the file even
  // though finish reports the error.
  fault->fail_call(fs::FaultFs::Call::kSync, EIO);
  auto s = std::move(w).finish(0, false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Input/output error (os error 5)");
  EXPECT_EQ(slurp(t.path / "a.wav"), take_file(1, 48000, {1, 2}, {}));
}

TEST(TakeWriter, PartsAreLinkFreeAndExclusive) {
  TempDir t;
  sfs::create_directory(t.path / "real");
  sfs::create_directory_symlink(t.path / "real", t.path / "link");
  // The parent directory is reached through a symbolic link. Opening must fail, and the check on
  // "real" makes sure no file was created behind the link before the refusal.
  TakeWriter through_link(fs::posix_fs(), t.path / "link" / "a.wav", 1, 48000, 100, 48000);
  auto r = through_link.open_next_part();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(names_in(t.path / "real").empty());
}

}  // namespace
}  // namespace kestrin::capture
