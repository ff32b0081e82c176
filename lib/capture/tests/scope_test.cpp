/*
 * Checks which names TakeScope lets into the recordings folder and how it repairs takes that were
 * cut off, using real files in temporary folders. The path tests compare refusal texts word for
 * word and lay out links and folders to see where a name really leads. The repair tests build WAV
 * bytes by hand or through TakeWriter, store them, call recover, then compare the report and the
 * bytes left behind. The last test shares one LiveTakes between a writer and recover, which is how
 * an open part is told from a closed one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/capture/scope.h"
#include "lib/capture/summary.h"
#include "lib/capture/tests/wav_bytes.h"
#include "lib/capture/writer.h"
#include "platform/core/testing/temp_dir.h"

namespace kestrin::capture {
namespace {

namespace sfs = std::filesystem;
using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;
using testing::le;
using testing::take_file;

fs::Fs& posix() {
  return *fs::posix_fs();
}

// The order of the members matters: folder is built from t.path, and scope opens folder, creating
// the missing "data" level too. Destruction runs in reverse, so the temporary folder outlives the
// scope.
struct Recordings {
  TempDir t;
  sfs::path folder = t.path / "data" / "usb-recordings";
  TakeScope scope = *TakeScope::open(posix(), folder);
};

// checked() gets neither a folder nor a file system, so these refusals rest on the text alone.
// "..wav" passes because its last piece is a stem "." with the extension, not the piece "..".
TEST(TakePaths, TheRulesRefuseWithOneReasonEach) {
  struct Case {
    // A std::string because one name holds a NUL: built with its length of 7, it keeps the bytes
    // behind it.
    std::string path;
    const char* refusal;  // null: accepted
  };
  const std::vector<Case> cases = {
      {"take.wav", nullptr},
      {"sub/take.WAV", nullptr},
      {"a.b.Wav", nullptr},
      {"..wav", nullptr},
      {"take.mp3", "a take must be a .wav file"},
      {".wav", "a take must be a .wav file"},
      {"take.", "a take must be a .wav file"},
      {"wav", "a take must be a .wav file"},
      {"sub.wav/", "it has an empty folder name"},
      {"/take.wav", "it must be relative to the recordings folder"},
      {"", "it is empty"},
      {"a//b.wav", "it has an empty folder name"},
      {"./a.wav", "it contains \".\""},
      {"a/../b.wav", "it contains \"..\""},
      {"..", "it contains \"..\""},
      {"a:b.wav", "names can't contain \":\", \"\\\" or NUL"},
      {"a\\b.wav", "names can't contain \":\", \"\\\" or NUL"},
      {std::string("a\0b.wav", 7), "names can't contain \":\", \"\\\" or NUL"},
      {"x:y/../b.wav", "names can't contain \":\", \"\\\" or NUL"},  // pieces in order
      {"\xff.wav", "it isn't valid text"},
      {"\xc0\xaf.wav", "it isn't valid text"},  // an overlong "/"
      {"caf\xc3\xa9.wav", nullptr},
      {"take\n1.wav", "names can't contain control characters"},
      {"sub\r/take.wav", "names can't contain control characters"},
      {"\x1b[31mtake.wav", "names can't contain control characters"},
      {"take\xc2\x85.wav", "names can't contain control characters"},
      {"evil\xe2\x80\xaevaw.exe.wav", "names can't contain control characters"},
      {"take\xe2\x80\xa8.wav", "names can't contain control characters"},
  };
  for (const auto& c : cases) {
    auto r = TakeScope::checked(c.path);
    if (!c.refusal) {
      EXPECT_TRUE(r) << c.path;
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), std::string("take path refused: ") + c.refusal) << c.path;
  }
}

TEST(TakePaths, NewTakesStayInsideTheFolderWhateverLinksSay) {
  Recordings r;
  TempDir outside;
  sfs::create_directories(r.folder / "inner");
  sfs::create_directory_symlink(outside.path, r.folder / "out");
  sfs::create_directory_symlink(r.folder / "inner", r.folder / "alias");
  spit(r.folder / "file", "x");
  spit(r.folder / "taken.wav", "x");
  // The target doesn't exist, so a check that follows links would call this name free. The link
  // itself has to count as a taken name.
  sfs::create_symlink(r.folder / "nowhere", r.folder / "dangling.wav");

  struct Case {
    const char* path;
    const char* refusal;  // null: created
  };
  for (const Case& c : std::vector<Case>{
           {"out/take.wav", "it leads out of the recordings folder"},
           {"file/take.wav", "part of it is a file, not a folder"},
           {"taken.wav", "a file with that name already exists"},
           {"dangling.wav", "a file with that name already exists"},
           {"..\\x.wav", "names can't contain \":\", \"\\\" or NUL"},
       }) {
    auto p = r.scope.create_take_path(posix(), c.path);
    ASSERT_FALSE(p) << c.path;
    EXPECT_EQ(p.error().text(), std::string("take path refused: ") + c.refusal) << c.path;
  }
  // A refusal alone isn't enough: nothing may have been created through the link first.
  EXPECT_TRUE(sfs::is_empty(outside.path));

  // Missing folders are made; a link to a folder inside is followed to its real place.
  auto made = r.scope.create_take_path(posix(), "new/deeper/take.wav");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, r.folder / "new" / "deeper" / "take.wav");
  EXPECT_TRUE(sfs::is_directory(r.folder / "new" / "deeper"));
  auto aliased = r.scope.create_take_path(posix(), "alias/take.wav");
  ASSERT_TRUE(aliased);
  EXPECT_EQ(*aliased, r.folder / "inner" / "take.wav");
}

TEST(TakePaths, TheRecordingsFolderIsMadeAndMustBeAPlainFolder) {
  TempDir t;
  auto made = TakeScope::open(posix(), t.path / "a" / "." / "b//c");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->root(), t.path / "a" / "b" / "c");

  // The link leads to a real folder and is still refused. Links below the root are judged by where
  // they lead; the root itself may not be one.
  sfs::create_directory_symlink(t.path / "a", t.path / "link");
  auto link = TakeScope::open(posix(), t.path / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "take path refused: the recordings folder is a link");

  spit(t.path / "file", "x");
  auto file = TakeScope::open(posix(), t.path / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "File exists (os error 17)");
}

// ---- repair -----------------------------------------------------------------------------------

std::vector<std::int32_t> ramp(std::size_t n, std::int32_t step = 70001) {
  std::vector<std::int32_t> s;
  // The modulus 2^24 and the offset keep the samples within signed 24 bits, -8388608 to 8388607.
  // With the default step the first is -8388608 and the second -8318607.
  for (std::size_t i = 0; i < n; ++i)
    s.push_back(static_cast<std::int32_t>((i * step) % 16777216) - 8388608);
  return s;
}

// A finished take written by the writer itself.
std::string finished_take(const sfs::path& path, std::uint16_t channels,
                          const std::vector<std::int32_t>& samples,
                          const std::vector<std::uint64_t>& markers) {
  TakeWriter w(fs::posix_fs(), path, channels, 48000, 1 << 20, 48000 * channels);
  EXPECT_TRUE(w.open_next_part());
  EXPECT_TRUE(w.write(samples));
  for (auto m : markers) w.add_marker(m);
  // finish consumes the writer, hence the move. The file is read only afterwards, when the closing
  // sizes and the cue chunk are in place.
  EXPECT_TRUE(std::move(w).finish(0, false));
  return slurp(path);
}

// Overwrites the RIFF size at offset 4 and the data size at offset 40, so it fits only files whose
// data chunk starts at offset 36. Four bytes replace four, and nothing behind them moves.
std::string with_sizes(std::string file, std::uint32_t riff, std::uint32_t data) {
  std::string r, d;
  le(r, riff, 4);
  le(d, data, 4);
  file.replace(4, 4, r);
  file.replace(40, 4, d);
  return file;
}

// A consistent 16-bit PCM file of `frames` stereo frames.
std::string pcm16(std::uint32_t frames) {
  std::string f = "RIFF";
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36, plus 4 bytes a frame. Six frames give
  // 60 in a file of 68 bytes.
  le(f, 36 + frames * 4, 4);
  f += "WAVEfmt ";
  le(f, 16, 4);
  le(f, 1, 2);
  le(f, 2, 2);
  le(f, 44100, 4);
  le(f, 44100 * 4, 4);
  le(f, 4, 2);
  le(f, 16, 2);
  f += "data";
  le(f, frames * 4, 4);
  f.append(frames * 4, '\x11');
  return f;
}

// Another program's 24-bit file laid out like a take, with its metadata after the audio: a "LIST"
// chunk the RIFF size counts, or leaves out as some writers do.
std::string foreign_24bit(bool counted) {
  // The body is 22 bytes: 8 for the two ids, 4 for the inner size, 10 for the text with its NUL.
  // With its 8-byte header the chunk adds 30 bytes, exactly five 6-byte stereo frames, so its
  // length alone can't tell it from audio.
  std::string list = "LIST";
  le(list, 22, 4);
  list += "INFOISFT";
  le(list, 10, 4);
  list += "Other app";
  list.push_back('\0');
  std::string f = take_file(2, 48000, ramp(8), {});
  // Eight stereo samples are 24 audio bytes, which makes the file 68 bytes before the chunk.
  // Counted, the RIFF size becomes 68 - 8 + 30 = 90.
  if (counted) f = with_sizes(f, static_cast<std::uint32_t>(f.size() - 8 + list.size()), 24);
  return f + list;
}

TEST(Recover, TheFourCutsGiveTheirReportAndBytes) {
  Recordings r;
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    wav::RepairReport report;
  };
  std::vector<Case> cases;

  const std::string closed = finished_take(r.folder / "closed.wav", 2, ramp(20), {3, 7});
  cases.push_back({"closed normally: nothing changes", closed, closed, {false, 10, 0}});

  // Cut during recording: the header one refresh behind, half a frame at the end.
  const auto audio = ramp(10);
  // Ten samples are 30 bytes, five stereo frames, but the header admits only 24. With the stray
  // bytes 33 follow the header: 30 are kept, and the 3 that don't fill a 6-byte frame are cut.
  std::string cut = take_file(2, 4, audio, {}, 24);
  cut += std::string("\x01\x02\x03", 3);
  cases.push_back({"cut while recording", cut, take_file(2, 4, audio, {}), {true, 5, 3}});

  // The cue chunk went out but the closing header did not (a mono take with a pad byte).
  const std::string marked = finished_take(r.folder / "marked.wav", 1, ramp(7), {1, 5});
  // Seven mono samples are 21 bytes. The sizes 36 and 0 are those of a take without audio, so
  // recovery must find the 21 again without taking the pad byte or the cue chunk for sound.
  cases.push_back(
      {"cue chunk without its header", with_sizes(marked, 36, 0), marked, {true, 7, 0}});

  cases.push_back({"another layout that is consistent", pcm16(6), pcm16(6), {false, 6, 0}});
  cases.push_back({"another program's 24-bit file with its metadata counted", foreign_24bit(true),
                   foreign_24bit(true), wav::RepairReport{false, 4, 0}});

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string name = "case" + std::to_string(i) + ".wav";
    spit(r.folder / name, c.before);
    auto report = r.scope.recover(posix(), name, nullptr);
    ASSERT_TRUE(report) << c.name << ": " << report.error().text();
    EXPECT_EQ(to_json(*report), to_json(c.report)) << c.name;
    EXPECT_TRUE(slurp(r.folder / name) == c.after) << c.name;
  }
  EXPECT_EQ(to_json(wav::RepairReport{true, 5, 3}).dump(),
            "{\"repaired\":true,\"frames\":5,\"truncatedBytes\":3}");
}

TEST(Recover, RefusesWhatItCannotRepairWithoutChangingIt) {
  Recordings r;
  TempDir outside;
  // Twenty bytes with a matching RIFF size of 12, so only the length can refuse it. With 23 more
  // zeros it is 43 bytes, one short of a 44-byte header.
  std::string tiny = "RIFF";
  le(tiny, 12, 4);
  tiny += "WAVE";
  tiny.append(8, '\0');
  std::string no_fmt = "RIFF";
  le(no_fmt, 40, 4);
  no_fmt += "WAVEdata";
  le(no_fmt, 28, 4);
  no_fmt.append(28, '\0');
  std::string no_data = pcm16(2);
  no_data.replace(36, 4, "junk");
  std::string short16 = pcm16(6);
  short16.resize(short16.size() - 3);

  // x.wav and y.wav start with the same bytes and only x.wav is linked to, so comparing them at
  // the end shows whether recovery wrote through the link.
  spit(outside.path / "x.wav", finished_take(outside.path / "y.wav", 1, ramp(3), {}));
  sfs::create_symlink(outside.path / "x.wav", r.folder / "escape.wav");
  sfs::create_directories(r.folder / "folder.wav");
  // At 22 bytes this is too small for a header as well, yet it is refused as not being a WAV file:
  // that check comes before the one on size.
  spit(r.folder / "text.wav", "hello, not a wave file");

  struct Case {
    const char* path;
    std::string content;  // written first unless empty
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {"tiny.wav", tiny,
            "not a WAV file this recorder can repair: too small to hold a WAV header"},
           {"43.wav", tiny + std::string(23, '\0'),
            "not a WAV file this recorder can repair: too small to hold a WAV header"},
           {"nofmt.wav", no_fmt, "not a WAV file this recorder can repair: no fmt chunk"},
           {"nodata.wav", no_data, "not a WAV file this recorder can repair: no data chunk"},
           {"short16.wav", short16,
            "not a WAV file this recorder can repair: only this recorder's own 24-bit layout can "
            "be repaired"},
           // Its metadata would have become audio.
           {"foreign24.wav", foreign_24bit(false),
            "not a WAV file this recorder can repair: only this recorder's own 24-bit layout can "
            "be repaired"},
           {"escape.wav", "", "take path refused: it leads out of the recordings folder"},
           {"folder.wav", "", "take path refused: it isn't a file"},
           {"text.wav", "", "take path refused: it isn't a WAV file"},
           {"missing.wav", "", "No such file or directory (os error 2)"},
           {"../x.wav", "", "take path refused: it contains \"..\""},
       }) {
    if (!c.content.empty()) spit(r.folder / c.path, c.content);
    auto report = r.scope.recover(posix(), c.path, nullptr);
    ASSERT_FALSE(report) << c.path;
    EXPECT_EQ(report.error().text(), c.text) << c.path;
    if (!c.content.empty()) {
      EXPECT_TRUE(slurp(r.folder / c.path) == c.content) << c.path;
    }
  }
  EXPECT_EQ(slurp(outside.path / "x.wav"), slurp(outside.path / "y.wav"));
}

TEST(Recover, NeverTouchesATakeThatIsStillBeingWritten) {
  Recordings r;
  auto live = std::make_shared<LiveTakes>();
  auto path = r.scope.create_take_path(posix(), "live.wav");
  ASSERT_TRUE(path);
  // Parts of 2 frames: part 1 closes, part 2 stays open with its header behind its audio.
  TakeWriter w(fs::posix_fs(), *path, 1, 2, 2, 2, live);
  ASSERT_TRUE(w.open_next_part());
  // Samples 1 and 2 fill part 1; sample 3 goes into part 2 and leaves it half full.
  ASSERT_TRUE(w.write(std::vector<std::int32_t>{1, 2, 3}));
  // A hard link gives the open part a second name, so a live check that compared names would let
  // it through. The identity of the file has to decide.
  ASSERT_EQ(::link(part_path(*path, 2).c_str(), (r.folder / "other-name.wav").c_str()), 0);

  const std::string open_part = slurp(part_path(*path, 2));
  for (const char* name : {"live-part02.wav", "other-name.wav"}) {
    auto refused = r.scope.recover(posix(), name, live.get());
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().text(), "take path refused: it is still being recorded");
  }
  EXPECT_EQ(slurp(part_path(*path, 2)), open_part);
  // The closed part is no longer live and is whole.
  auto first = r.scope.recover(posix(), "live.wav", live.get());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->repaired);
  EXPECT_EQ(first->frames, 2u);

  // Sample 4 completes part 2. Once finish has closed it, the name refused above is accepted, with
  // 2 frames and nothing to repair.
  ASSERT_TRUE(w.write(std::vector<std::int32_t>{4}));
  ASSERT_TRUE(std::move(w).finish(0, false));
  auto done = r.scope.recover(posix(), "live-part02.wav", live.get());
  ASSERT_TRUE(done);
  EXPECT_EQ(to_json(*done), to_json(wav::RepairReport{false, 2, 0}));
}

}  // namespace
}  // namespace kestrin::capture
