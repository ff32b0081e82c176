/*
 * Checks the asset service against a small site written to a temporary folder. Each test packs the
 * folder into a table and puts a service over the table's view, then asks for paths and inspects
 * the key, body, type and policy that come back. The tests rely on the fixture's exact contents,
 * such as two identical images and one inline script, so editing a file there can break counts and
 * hashes further down.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/assets.h"
#include "platform/core/encoding.h"
#include "platform/core/sha256.h"

#include <unistd.h>
#include "tools/asset_table/asset_table_builder.h"

namespace kestrin {
namespace {
namespace fs = std::filesystem;

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // reuse the name, so TearDown has to empty it.
    dir_ = fs::temp_directory_path() / ("kestrin-assets-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "assets");
    write("index.html",
          "<!doctype html><html><head><script>var inline = 1;</script>"
          "<script type=\"module\" src=\"/assets/app.js\"></script></head></html>");
    write("assets/app.js", "console.log('app');");
    write("logo512.png", "PNG-BYTES");
    write("assets/vantorel-mark.png", "PNG-BYTES");
    write("docs/index.html", "<p>docs</p>");
    write("about.html", "<p>about</p>");
    // Built after the last write, since the table is made from what the folder holds at this
    // point.
    table_ = std::make_unique<tools::BuiltAssetTable>(tools::BuiltAssetTable::from_folder(dir_));
    // The policy callback appends each hash it is given, which lets a test look for them in the
    // answer's policy.
    service_ = std::make_unique<AssetService>(table_->view(), [](const auto& hashes) {
      std::string p = "script-src 'self'";
      for (const auto& h : hashes) p += " " + h;
      return p;
    });
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << text;
  }

  fs::path dir_;
  // Declared before `service_` and so destroyed after it, which keeps the table alive behind the
  // view the service was given.
  std::unique_ptr<tools::BuiltAssetTable> table_;
  std::unique_ptr<AssetService> service_;
};

TEST_F(AssetsTest, UnknownPathsFallBackThroughTheChainToTheInterface) {
  struct Case {
    std::string path;
    std::string key;
  };
  // `/about` gains `.html`, `/docs` gains `/index.html`, and `/project-library` matches neither
  // and gets the root page with status 200. A query string plays no part in the lookup.
  const Case cases[] = {{"/", "/index.html"},
                        {"/index.html", "/index.html"},
                        {"/project-library", "/index.html"},
                        {"/about", "/about.html"},
                        {"/docs", "/docs/index.html"},
                        {"/assets/app.js?v=1", "/assets/app.js"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = service_->answer(c.path);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.key, c.key);
  }
  auto page = service_->answer("/project-library");
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page.body, *service_->get("/index.html"));
}

TEST_F(AssetsTest, IdenticalFilesShareOneCompressedBody) {
  EXPECT_EQ(table_->body_count(), 5u);  // six files, two identical
  EXPECT_EQ(service_->get("/logo512.png"), service_->get("/assets/vantorel-mark.png"));
  const auto& recs = table_->view().records;
  auto find = [&](std::string_view k) {
    return std::find_if(recs.begin(), recs.end(), [&](const auto& r) { return r.key == k; });
  };
  // Equal contents would not prove sharing, so the addresses of the compressed bytes are compared.
  EXPECT_EQ(find("/logo512.png")->compressed.data(),
            find("/assets/vantorel-mark.png")->compressed.data());
}

TEST_F(AssetsTest, HtmlCarriesThePolicyWithScriptAndInlineHashes) {
  auto a = service_->answer("/");
  ASSERT_TRUE(a.security_policy);
  auto hashes = service_->csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 2u);  // the script asset, then the page's inline script
  // The hash covers the exact text between the script tags, 15 bytes without the terminating zero;
  // one added space would change it.
  EXPECT_EQ(
      hashes[1],
      "'sha256-" +
          to_base64(Sha256::of({reinterpret_cast<const std::uint8_t*>("var inline = 1;"), 15})) +
          "'");
  for (const auto& h : hashes) EXPECT_NE(a.security_policy->find(h), std::string::npos);
  // Only the HTML answer is expected to carry a policy; the script has none.
  EXPECT_FALSE(service_->answer("/assets/app.js").security_policy);
  EXPECT_EQ(service_->answer("/assets/app.js").content_type, "text/javascript; charset=utf-8");
}

TEST(AssetContentTypes, ByExtension) {
  EXPECT_EQ(AssetService::content_type("/a.woff2"), "font/woff2");
  EXPECT_EQ(AssetService::content_type("/a/b.wav"), "audio/wav");
  EXPECT_EQ(AssetService::content_type("/favicon.ico"), "image/x-icon");
  // A path without an extension gets the generic binary type.
  EXPECT_EQ(AssetService::content_type("/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace kestrin
