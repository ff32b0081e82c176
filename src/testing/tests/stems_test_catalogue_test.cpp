/*
 * Tests which addresses a stem model pack may be downloaded from and which catalogue files are
 * turned down. For each case a fixture serves a small pack over loopback HTTP and writes a
 * catalogue naming the address under test; the catalogue is loaded into an environment, and a
 * model download runs with that environment's catalogue, file system and download set-up. The
 * outcome is judged by the returned result, the model file on disk and the requests the second
 * server saw.
 */
#include "src/testing/stems_test_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/stem-engine/download.h"
#include "lib/stem-models/testing/packs.h"
#include "lib/stem-models/testing/test_catalogue.h"
#include "lib/stem-models/validation.h"
#include "platform/core/encoding.h"
#include "platform/core/json.h"
#include "platform/core/sha256.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/services/testing/loopback_server.h"

namespace kestrin::testing {
namespace {

namespace vse = vantorel_stem_engine;
namespace sm = vantorel_stem_models;

std::string digest_of(const std::string& s) {
  Sha256 h;
  h.update(s.data(), s.size());
  return to_hex(h.finish());
}

// A loopback server with one small 4-stem pack, and catalogue files that point at it.
struct PackServer {
  LoopbackServer server;
  LoopbackServer elsewhere{"127.0.0.2"};  // reachable, but not 127.0.0.1
  TempDir dir;
  std::string body;

  PackServer() {
    const auto bytes = sm::testing::pack(sm::kMagic4Stems);
    body.assign(bytes.begin(), bytes.end());
    // The handlers reach body through this when a request arrives, so the fixture must stay at one
    // address while its servers run.
    server.server.Get("/pack", [this](const auto&, auto& res) {
      res.set_content(body, "application/octet-stream");
    });
    elsewhere.server.Get("/pack", [this](const auto&, auto& res) {
      res.set_content(body, "application/octet-stream");
    });
    server.start();
    elsewhere.start();
  }
  std::filesystem::path catalogue_file(const std::string& address) {
    // Only the middle size and digest pair describes the served bytes, so the pack can match its
    // catalogue entry; the other two are filler.
    auto doc = Json::parse(sm::testing::test_catalogue_text(
        {5, std::string(64, 'a')}, {body.size(), digest_of(body)}, {5, std::string(64, 'c')}));
    doc["models"][1]["originUrl"] = address;
    const auto path = dir / "catalogue.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // path is returned.
    std::ofstream(path) << doc.dump();
    return path;
  }
  std::expected<vse::ModelStatus, std::string> download(const stems::Env& env, const char* id) {
    auto c = vse::EngineContext::with_backend(dir / id, dir / "stems", dir / "inputs", nullptr,
                                              nullptr, env.catalogue, env.fs);
    return vse::download_model(c, "htdemucs-4s", id, {"demucs-mit-2023", digest_of(body), 1},
                               env.download);
  }
};

TEST(HeadlessStemCatalogue, FetchesPlainHttpOnlyFromThisMachineAndTheProgramNever) {
  struct Case {
    std::string address;  // a leading "/" is a route of the pack server
    bool program;         // whether the program's own set-up is used instead of the seam
    bool installs;
  };
  const Case cases[] = {
      {"/pack", false, true},
      {"/pack", true, false},  // the program fetches https only
      {"elsewhere", false, false},
      {"https://127.0.0.1:1/pack", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    PackServer s;
    const auto address = c.address == "elsewhere"     ? s.elsewhere.origin() + "/pack"
                         : c.address.starts_with("/") ? s.server.origin() + c.address
                                                      : c.address;
    auto seam = loopback_stems_env(s.catalogue_file(address));
    ASSERT_TRUE(seam) << seam.error();
    // A copy of the environment, so swapping its download set-up below leaves the loaded one as it
    // was.
    auto env = std::make_shared<stems::Env>(**seam);
    if (c.program) env->download = stems::system_env()->download;
    // Ids run from dl-1 to dl-4 and also name the model folder checked below.
    const std::string id = "dl-" + std::to_string(++n);
    auto r = s.download(*env, id.c_str());
    EXPECT_EQ(r.has_value(), c.installs) << address << (r ? "" : ": " + r.error());
    EXPECT_EQ(std::filesystem::exists(s.dir / id / "ggml-model-htdemucs-4s-f16.bin"), c.installs)
        << address;
    // Separates an address refused before any connection from a download that was tried and then
    // failed.
    EXPECT_TRUE(s.elsewhere.seen().empty()) << address;
  }
}

TEST(HeadlessStemCatalogue, AFileThatIsNoCatalogueIsRefused) {
  TempDir dir;
  std::ofstream(dir / "broken.json") << R"({"manifestVersion": 1})";
  // 1,048,577 spaces, one byte more than 1 MiB.
  std::ofstream(dir / "huge.json") << std::string((1 << 20) + 1, ' ');
  std::filesystem::create_symlink(dir / "broken.json", dir / "link.json");
  for (const char* name : {"missing.json", "broken.json", "huge.json", "link.json"}) {
    EXPECT_FALSE(loopback_stems_env(dir / name)) << name;
  }
}

}  // namespace
}  // namespace kestrin::testing
