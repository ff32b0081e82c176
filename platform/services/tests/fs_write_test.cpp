// The fs plugin's writes: bytes as raw bodies, durable writes that replace a file only once the
// new bytes are flushed, and folders and moves flushed where they happen, checked with the power
// cut at every step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/core/bridge_body.h"
#include "platform/core/fs/fault_fs.h"
#include "platform/services/fs_plugin.h"
#include "platform/services/resources.h"
#include "platform/services/testing/service_app.h"

namespace kestrin::services {
namespace {

using kestrin::testing::ServiceApp;
using kestrin::testing::slurp;
using kestrin::testing::TempDir;
namespace stdfs = std::filesystem;

// What a test sets up before the power-loss record starts counts as on disk.
void put(const stdfs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Names in a folder that are not `keep` (temporary files left behind).
std::vector<std::string> others(const stdfs::path& dir, std::initializer_list<std::string> keep) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) out.push_back(name);
  }
  return out;
}

class FsWriteTest : public ::testing::Test {
 protected:
  std::shared_ptr<fs::FaultFs> disk = std::make_shared<fs::FaultFs>();
  ServiceApp app{{fs_plugin(disk), resources_plugin()}, [](PermissionSet& p) {
                   p.set_global_scope("fs", kestrin::testing::main_window_fs_scope());
                 }};
  stdfs::path data = app.folders.data;

  void SetUp() override { stdfs::create_directories(data); }

  Response raw(const std::string& command, Json args, std::string_view body) {
    return app.t->call(command, std::move(args), bytes_of(body));
  }
  Json target(const stdfs::path& p, Json options = Json::object()) {
    return {{"path", p.string()}, {"options", std::move(options)}};
  }
};

TEST_F(FsWriteTest, BytesComeAsTheRawBodyWithTheirArgumentsBeside) {
  const auto file = data / "kit.wav";
  ASSERT_FALSE(raw("plugin:fs|write_file", target(file), "RIFF").is_error());
  EXPECT_EQ(slurp(file), "RIFF");
  auto rid = app.ok("plugin:fs|open", target(file, {{"write", true}, {"append", true}}));
  Response n = raw("plugin:fs|write", {{"rid", rid}}, "WAVE");
  ASSERT_FALSE(n.is_error()) << n.value().dump();
  EXPECT_EQ(n.value(), 4);
  app.ok("plugin:resources|close", {{"rid", rid}});
  EXPECT_EQ(slurp(file), "RIFFWAVE");

  // Each command has its own limit, told before anything is read.
  Bytes over(kMaxWriteBody + 1, 7);
  Response big = app.t->call("plugin:fs|write_file", target(data / "big.bin"), std::move(over));
  EXPECT_EQ(big.value(), body_too_large_message(kMaxWriteBody));
  EXPECT_FALSE(stdfs::exists(data / "big.bin"));
  // Commands that take no bytes take no raw body.
  EXPECT_EQ(raw("plugin:fs|mkdir", target(data / "x"), "?").value(), body_too_large_message(0));
}

TEST_F(FsWriteTest, ADurableWriteReplacesTheFileOnlyWhenCommitted) {
  const auto file = data / "project.tar";
  put(file, "old");

  ASSERT_FALSE(raw("plugin:fs|write_file", target(file, {{"durable", true}}), "new").is_error());
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(others(data, {"project.tar"}), std::vector<std::string>{});

  // In pieces: the target keeps its bytes until the commit.
  const Json durable = {{"write", true}, {"create", true}, {"truncate", true}, {"durable", true}};
  auto rid = app.ok("plugin:fs|open", target(file, durable));
  ASSERT_FALSE(raw("plugin:fs|write", {{"rid", rid}}, "pie").is_error());
  ASSERT_FALSE(raw("plugin:fs|write", {{"rid", rid}}, "ces").is_error());
  EXPECT_EQ(slurp(file), "new");
  app.ok("plugin:fs|commit", {{"rid", rid}});
  EXPECT_EQ(slurp(file), "pieces");
  EXPECT_EQ(app.error("plugin:fs|commit", {{"rid", rid}}),
            ResourceTable::invalid(rid.get<ResourceId>()));

  // Closed without its commit, a durable write leaves nothing behind.
  rid = app.ok("plugin:fs|open", target(file, durable));
  ASSERT_FALSE(raw("plugin:fs|write", {{"rid", rid}}, "dropped").is_error());
  app.ok("plugin:resources|close", {{"rid", rid}});
  EXPECT_EQ(slurp(file), "pieces");
  EXPECT_EQ(others(data, {"project.tar"}), std::vector<std::string>{});

  // A durable write replaces the whole file: no appending, no reading; createNew still holds.
  EXPECT_NE(app.error("plugin:fs|open", target(file, {{"append", true}, {"durable", true}}))
                .find("replaces the whole file"),
            std::string::npos);
  EXPECT_NE(
      app.error("plugin:fs|write_file", {{"path", file.string()},
                                         {"data", Json::array({1})},
                                         {"options", {{"durable", true}, {"createNew", true}}}})
          .find("os error 17"),
      std::string::npos);
  EXPECT_NE(app.error("plugin:fs|commit", {{"rid", app.ok("plugin:fs|open", target(file))}})
                .find("not a durable write"),
            std::string::npos);

  // A link out of the scope at the target is refused; the file it leads to is never written.
  TempDir outside;
  outside.write("victim.txt", "safe");
  stdfs::create_symlink(outside / "victim.txt", data / "link.txt");
  EXPECT_EQ(
      raw("plugin:fs|write_file", target(data / "link.txt", {{"durable", true}}), "x").value(),
      "forbidden path: " + (data / "link.txt").string());
  EXPECT_EQ(slurp(outside / "victim.txt"), "safe");
  EXPECT_TRUE(stdfs::is_symlink(data / "link.txt"));
}

// One call of the plugin, the power cut at each of its steps in turn: what it made must be
// there whole once it answered, and never half there whatever it answered.
struct Step {
  std::function<void()> set_up;  // nothing recorded
  std::function<bool()> act;     // true: the plugin answered success
  std::function<void(bool acknowledged)> check;
};

void cut_at_every_step(fs::FaultFs& disk, const Step& s, const char* what) {
  auto run = [&](std::optional<std::uint64_t> at) {
    s.set_up();
    disk.disarm();
    disk.reset_count();
    disk.record_for_power_loss();
    if (at) disk.crash_at(*at);
    const bool acknowledged = s.act();
    const auto steps = disk.mutations();
    disk.lose_power();
    disk.disarm();
    SCOPED_TRACE(std::string(what) + (at ? ", cut at step " + std::to_string(*at) : ", uncut"));
    s.check(acknowledged);
    return steps;
  };
  const auto steps = run(std::nullopt);
  EXPECT_GT(steps, 0u) << what;
  for (std::uint64_t k = 0; k < steps; ++k) run(k);
}

TEST_F(FsWriteTest, WhatAWriteAnsweredSurvivesThePowerCutAtEveryStep) {
  const auto folder = data / "project-library" / "p1";
  const auto file = folder / "sample-0-1.wav";
  const std::string old_bytes(3000, 'o'), new_bytes(5000, 'n');
  auto reset = [&] {
    stdfs::remove_all(data / "project-library");
    stdfs::create_directories(folder);
    put(file, old_bytes);
  };
  auto old_or_new = [&](bool acknowledged) {
    const auto now = slurp(file);
    if (acknowledged) {
      EXPECT_EQ(now.size(), new_bytes.size()) << "an acknowledged write was lost";
    }
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << now.size() << " bytes";
  };

  cut_at_every_step(*disk,
                    {reset,
                     [&] {
                       return !raw("plugin:fs|write_file", target(file, {{"durable", true}}),
                                   new_bytes)
                                   .is_error();
                     },
                     old_or_new},
                    "a durable write_file");

  cut_at_every_step(*disk,
                    {reset,
                     [&] {
                       Response open = app.t->call(
                           "plugin:fs|open",
                           target(file, {{"write", true}, {"truncate", true}, {"durable", true}}));
                       if (open.is_error()) return false;
                       const Json rid = {{"rid", open.value()}};
                       bool ok =
                           !raw("plugin:fs|write", rid, new_bytes.substr(0, 2000)).is_error() &&
                           !raw("plugin:fs|write", rid, new_bytes.substr(2000)).is_error() &&
                           !app.t->call("plugin:fs|commit", rid).is_error();
                       if (!ok) app.t->call("plugin:resources|close", rid);
                       return ok;
                     },
                     old_or_new},
                    "a durable write in pieces");

  // A new folder, two levels deep, then a durable file in it: once answered, both are there.
  const auto deep = data / "sample-packs" / "k1__u1";
  cut_at_every_step(
      *disk,
      {[&] { stdfs::remove_all(data / "sample-packs"); },
       [&] {
         return !app.t->call("plugin:fs|mkdir", target(deep, {{"recursive", true}})).is_error() &&
                !raw("plugin:fs|write_file", target(deep / "a.wav", {{"durable", true}}), new_bytes)
                     .is_error();
       },
       [&](bool acknowledged) {
         if (acknowledged) {
           EXPECT_EQ(slurp(deep / "a.wav"), new_bytes);
         }
         if (stdfs::exists(deep / "a.wav")) {
           EXPECT_EQ(slurp(deep / "a.wav"), new_bytes);
         }
       }},
      "a folder made and a file written in it");

  // A rename is flushed in its folder: once answered, the file is found under its new name.
  cut_at_every_step(
      *disk,
      {reset,
       [&] {
         return !app.t
                     ->call("plugin:fs|rename",
                            {{"oldPath", file.string()}, {"newPath", (folder / "b").string()}})
                     .is_error();
       },
       [&](bool acknowledged) {
         if (acknowledged) {
           EXPECT_EQ(slurp(folder / "b"), old_bytes);
         }
         EXPECT_EQ(slurp(stdfs::exists(folder / "b") ? folder / "b" : file), old_bytes);
       }},
      "a rename");
}

}  // namespace
}  // namespace kestrin::services
