/*
 * Tests write_file_durably() against a real folder: a write replaces the whole file, and a failed
 * one leaves the target as it was with no temporary beside it. Each test gets its own folder,
 * deleted afterwards.
 */
#include "platform/core/durable_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrin {
namespace {
namespace fs = std::filesystem;

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrin-durable-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so tmpl must be a writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  fs::path dir_;
};

TEST_F(DurableFileTest, WritesThenReplacesWholeFile) {
  auto target = dir_ / "state.json";
  // The function returns an error code, so false means success.
  ASSERT_FALSE(write_file_durably(target, std::string_view("first, longer content")));
  ASSERT_FALSE(write_file_durably(target, std::string_view("second")));
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(entries(), 1u);  // no temporary file left beside it
}

TEST_F(DurableFileTest, FailureLeavesOldFileAndNoTemporary) {
  auto target = dir_ / "taken";
  fs::create_directory(target);  // a folder in the way: the rename must fail
  fs::create_directory(target / "inner");
  auto ec = write_file_durably(target, std::string_view("x"));
  EXPECT_TRUE(ec);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(entries(), 1u);

  // A missing parent folder is an error; it is not created.
  EXPECT_TRUE(write_file_durably(dir_ / "missing" / "file", std::string_view("x")));
}

}  // namespace
}  // namespace kestrin
