/*
 * Runs pack downloads end to end against loopback HTTP servers and a temporary models folder, then
 * checks the returned status or error text, the files left behind, the progress events and the
 * install flag. A bench holds the servers, the engine context and the options; a test picks a
 * route, adjusts options or state, and runs the download. Picking a route replaces the whole
 * context, so changes to the context or its state must come after it. The last two tests need no
 * server and call the cancel bookkeeping and the status text directly.
 */
#include "lib/stem-engine/download.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/stem-engine/errors.h"
#include "lib/stem-engine/install.h"
#include "lib/stem-models/testing/packs.h"
#include "lib/stem-models/validation.h"
#include "platform/core/encoding.h"
#include "platform/core/fs/fault_fs.h"
#include "platform/core/sha256.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/services/testing/loopback_server.h"

namespace vantorel_stem_engine {
namespace {

namespace sm = vantorel_stem_models;
namespace stdfs = std::filesystem;
using kestrin::testing::names_in;
using kestrin::testing::slurp;

constexpr char kFile[] = "ggml-model-htdemucs-4s-f16.bin";

// The pack carries the 4-stem magic, in line with the stemCount of 4 that catalogue_for declares
// for it.
std::string body_bytes() {
  const auto b = sm::testing::pack(sm::kMagic4Stems);
  return std::string(b.begin(), b.end());
}

std::string digest_of(const std::string& s) {
  kestrin::Sha256 h;
  h.update(s.data(), s.size());
  return kestrin::to_hex(h.finish());
}

// Builds a catalogue of two entries. The first is the GGML pack under test, with the size, digest,
// address and file name the caller wants the download to be held to. The second is an ONNX entry
// with a fixed digest, there to be refused. Doubled braces are literal braces to fmt.
std::shared_ptr<const sm::Catalogue> catalogue_for(const std::string& url, std::uint64_t size,
                                                   const std::string& sha,
                                                   const std::string& file = kFile) {
  // The first originUrl has no quotes in the template because an empty `url` must become a JSON
  // null. The quotes are added along with the address when there is one.
  const auto text = fmt::format(
      R"({{ "manifestVersion": 1, "models": [{{
      "id": "htdemucs-4s", "label": "4-Stem Splitter Pack", "description": "d",
      "fileName": "{}", "format": "ggml", "stemCount": 4, "sizeBytes": {}, "sha256": "{}",
      "originUrl": {}, "originLabel": "test/repo", "acceptanceVersion": 3,
      "verificationStatus": "note",
      "licence": {{ "name": "MIT", "version": "mit-1", "text": "MIT" }} }},
      {{ "id": "htdemucs-4s-onnx", "label": "Fast", "description": "d",
      "fileName": "m.onnx", "format": "onnx", "stemCount": 4, "sizeBytes": 5, "sha256": "{}",
      "originUrl": "{}", "originLabel": "test/repo", "acceptanceVersion": 3,
      "verificationStatus": "note",
      "licence": {{ "name": "MIT", "version": "mit-1", "text": "MIT" }} }}] }})",
      file, size, sha, url.empty() ? std::string("null") : fmt::format("\"{}\"", url),
      std::string(64, 'e'), url);
  auto parsed = sm::Catalogue::parse(text, sm::testing::test_layout());
  // Throwing makes a catalogue the parser refuses fail the test with the parser's own words,
  // before any download starts.
  if (!parsed) throw std::runtime_error(parsed.error());
  return *parsed;
}

// A loopback server with the routes the download meets, and an engine whose models folder is
// a temporary one.
struct DownloadBench {
  kestrin::testing::LoopbackServer server;
  kestrin::testing::LoopbackServer elsewhere{"127.0.0.2"};  // reachable, but not 127.0.0.1
  kestrin::testing::TempDir dir;
  // The single source for what the routes serve, the size and digest in the catalogue, and what
  // the installed file is compared with.
  const std::string body = body_bytes();
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::string> events;
  EngineContext c;
  DownloadOptions options;

  DownloadBench() {
    auto& s = server.server;
    s.Get("/exact",
          [this](const auto&, auto& res) { res.set_content(body, "application/octet-stream"); });
    s.Get("/moved", [](const auto&, auto& res) { res.set_redirect("/exact"); });
    // The redirect names the other server's full address. It is put together when a request
    // arrives, by which time both servers have started.
    s.Get("/away",
          [this](const auto&, auto& res) { res.set_redirect(elsewhere.origin() + "/exact"); });
    // The body is complete and correct, so only the status 206 can be the reason for a refusal.
    s.Get("/partial", [this](const auto&, auto& res) {
      res.status = 206;
      res.set_content(body, "application/octet-stream");
    });
    s.Get("/nothing", [](const auto&, auto& res) { res.status = 204; });
    s.Get("/longer", [this](const auto&, auto& res) {
      res.set_content(body + "x", "application/octet-stream");
    });
    s.Get("/shorter", [this](const auto&, auto& res) {
      res.set_content(body.substr(1), "application/octet-stream");
    });
    s.Get("/other", [this](const auto&, auto& res) {
      std::string b = body;
      // Flips one bit of the last byte. The length stays right, so the size checks pass and only
      // the digest can tell.
      b.back() ^= 1;
      res.set_content(b, "application/octet-stream");
    });
    // Sends part of the body, then holds the connection until the test ends; `on_hold` runs
    // once the first part is out.
    s.Get("/stall", [this](const auto&, auto& res) {
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The response declares the full length, but the first call
                                 // writes 8 bytes. The next call comes with offset 8 and blocks
                                 // below, so the client is left waiting in the middle of the body.
                                 if (offset == 0) {
                                   sink.write(body.data(), 8);
                                   if (on_hold) on_hold();
                                   return true;
                                 }
                                 std::unique_lock lock(mu);
                                 cv.wait(lock, [&] { return released; });
                                 // Returning false ends the response as a failed one once the
                                 // bench is going away.
                                 return false;
                               });
    });
    elsewhere.server.Get("/exact", [this](const auto&, auto& res) {
      res.set_content(body, "application/octet-stream");
    });
    server.start();
    elsewhere.start();
    // The loopback servers speak plain HTTP, so the default options of a test have to allow it.
    options.protocols = "http,https";
    // A fixed clock lets the acceptance record be compared as exact text.
    options.now = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    };
    use("/exact");
  }
  // Members are destroyed after this body has run, the servers among them, so a /stall handler
  // that still waits has to be let go first. The flag is set under the mutex so that the waiter
  // can't miss the change between its test and its sleep.
  ~DownloadBench() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
  // An empty `sha` stands for the true digest of the body; pass another one to make the catalogue
  // disagree with what is served.
  void use(const std::string& route, const std::string& sha = "") {
    use_address(server.origin() + route, sha);
  }
  // Replaces the whole context, which drops a catalogue, file system or state a test had put
  // there. The list of events is kept, as it belongs to the bench.
  void use_address(const std::string& url, const std::string& sha = "") {
    c = EngineContext::with_backend(
        dir / "models", dir / "stems", dir / "inputs",
        [this](const std::string& name, const kestrin::Json& p) {
          events.push_back(fmt::format("{} {}", name, p.dump()));
        },
        nullptr, catalogue_for(url, body.size(), sha.empty() ? digest_of(body) : sha),
        kestrin::fs::posix_fs());
  }
  // Matches the licence version, digest and acceptance number of the first catalogue entry while
  // that has the default digest.
  Acceptance accepted() const { return {"mit-1", digest_of(body), 3}; }
  std::expected<ModelStatus, std::string> run(const std::string& id = "dl-1") {
    return download_model(c, "htdemucs-4s", id, accepted(), options);
  }
  // Runs on a server thread while the test's own thread is inside run(), so it must be set before
  // run() is called. Left empty, the route just stalls.
  std::function<void()> on_hold;
};

TEST(ModelDownload, InstallsTheExactFileWithItsMarkerAndAcceptanceRecord) {
  // A redirect that stays on the same server must end exactly like the direct address.
  for (const char* route : {"/exact", "/moved"}) {
    DownloadBench b;
    b.use(route);
    auto status = b.run();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->models[0].state, "present");
    EXPECT_TRUE(status->models[0].matches_catalogue);
    const auto models = b.c.models_dir;
    EXPECT_EQ(slurp(models / kFile), b.body);
    EXPECT_EQ(names_in(models),
              (std::vector<std::string>{std::string(kFile), std::string(kFile) + ".acceptance.json",
                                        std::string(kFile) + ".verified"}));
    EXPECT_EQ(slurp(models / (std::string(kFile) + ".acceptance.json")),
              fmt::format(R"({{
  "acceptance": {{
    "acceptanceVersion": 3,
    "licenceVersion": "mit-1",
    "sha256": "{}"
  }},
  "acceptedAtUnixSeconds": 1700000000,
  "modelId": "htdemucs-4s"
}})",
                          digest_of(b.body)));
    const auto total = b.body.size();
    // Exactly two events are expected: 0 of the total at the start, and the total of the total at
    // the end.
    EXPECT_EQ(
        b.events,
        (std::vector<std::string>{
            fmt::format(
                R"(stems://download-progress {{"download_id":"dl-1","received":0,"total":{}}})",
                total),
            fmt::format(
                R"(stems://download-progress {{"download_id":"dl-1","received":{0},"total":{0}}})",
                total)}));
    EXPECT_FALSE(b.c.state->installing.load());
  }
}

TEST(ModelDownload, AnInstalledPackOutlastsAPowerCut) {
  DownloadBench b;
  // The file system goes into the context after the bench is built, because use_address always
  // puts the ordinary one there.
  auto fs = std::make_shared<kestrin::fs::FaultFs>();
  fs->skip_device_flushes();
  b.c.fs = fs;
  const auto models = b.dir / "models";
  stdfs::create_directories(models);
  kestrin::testing::spit(models / kFile, "an older pack");
  // Recording starts once the older pack is in place, so that pack counts as already stored and
  // only the install is put to the test. The new body must be there after the loss, not the old
  // text or a torn mixture.
  fs->record_for_power_loss();
  ASSERT_TRUE(b.run());
  fs->lose_power();
  EXPECT_EQ(slurp(models / kFile), b.body);
}

TEST(ModelDownload, EveryTransferFailureGivesItsTextAndLeavesNoPartFile) {
  struct Case {
    std::string route;
    std::string text;  // a text ending in ": " is a prefix
  };
  // The first three rows fail on the status, /longer and /shorter on the length, and /other on the
  // digest. /longer is one byte over and /shorter one byte under, so the size limits are tested at
  // their edge.
  const Case cases[] = {
      {"/partial", "Download source returned HTTP 206 Partial Content. Try again."},
      {"/nothing", "Download source returned HTTP 204 No Content. Try again."},
      {"/missing", "Download source returned HTTP 404 Not Found. Try again."},
      {"/longer", "Downloaded file is larger than expected. Try again."},
      {"/shorter", "Download stopped before the splitter pack was complete. Try again."},
      {"/other", "Downloaded splitter pack failed checksum verification. Try again."},
  };
  for (const auto& c : cases) {
    DownloadBench b;
    b.use(c.route);
    auto r = b.run();
    ASSERT_FALSE(r) << c.route;
    EXPECT_EQ(r.error(), c.text);
    // The acceptance record is written before the transfer and stays after a failure. Neither the
    // pack, nor its marker, nor a partial file may remain.
    EXPECT_EQ(names_in(b.c.models_dir),
              (std::vector<std::string>{std::string(kFile) + ".acceptance.json"}))
        << c.route;
    EXPECT_FALSE(b.c.state->installing.load());
    EXPECT_EQ(error_code_for(r.error()), "download_failed");
  }
}

TEST(ModelDownload, NetworkFailuresAndPlainHttpAreRefused) {
  DownloadBench b;
  // The server is up and would serve the file, so the refusal comes from the protocol setting
  // alone.
  b.options.protocols = "https";  // the product's setting: plain http is never fetched
  auto r = b.run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Download failed: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(". Try again.")) << r.error();

  b.options.protocols = "http,https";
  // The port is read while the server runs. After the stop nothing listens there, so the
  // connection itself fails.
  const int port = b.server.port();
  b.server.stop();
  b.c = EngineContext::with_backend(b.dir / "models", b.dir / "stems", b.dir / "inputs", nullptr,
                                    nullptr,
                                    catalogue_for(fmt::format("http://127.0.0.1:{}/exact", port),
                                                  b.body.size(), digest_of(b.body)),
                                    kestrin::fs::posix_fs());
  r = b.run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Download failed: ")) << r.error();
  EXPECT_FALSE(stdfs::exists(b.c.models_dir / kFile));
}

TEST(ModelDownload, LoopbackOnlyReachesNothingBut127001) {
  struct Case {
    std::string address;  // a route of the loopback server, or "elsewhere" (127.0.0.2)
    bool loopback_only;
    bool installs;
  };
  const Case cases[] = {
      {"/exact", true, true},
      {"/moved", true, true},
      {"/away", true, false},  // a redirect to 127.0.0.2
      {"elsewhere", true, false},
      // The other address serves the file: only the check keeps the transfer off it.
      {"/away", false, true},
      {"elsewhere", false, true},
  };
  for (const auto& c : cases) {
    DownloadBench b;
    // Plain HTTP stays allowed in each row, which leaves the loopback check as the only thing that
    // differs between success and refusal.
    b.options.protocols = "http";
    b.options.loopback_only = c.loopback_only;
    if (c.address == "elsewhere") {
      b.use_address(b.elsewhere.origin() + "/exact");
    } else {
      b.use(c.address);
    }
    auto r = b.run();
    EXPECT_EQ(r.has_value(), c.installs) << c.address << (r ? "" : ": " + r.error());
    if (c.installs) continue;
    EXPECT_TRUE(r.error().starts_with("Download failed: ")) << r.error();
    EXPECT_FALSE(stdfs::exists(b.c.models_dir / kFile)) << c.address;
    // The other server saw no request at all: the transfer is stopped before anything is sent
    // there, not after the answer has come.
    EXPECT_TRUE(b.elsewhere.seen().empty()) << c.address;
  }
}

TEST(ModelDownload, CancelStopsTheBodyAndAnEarlyCancelStopsBeforeAnyFile) {
  DownloadBench b;
  b.use("/stall");
  // Cancels from the server thread once 8 bytes are out, so the cancel meets a transfer that is
  // really under way. The captured context must be the one run() uses, which is why the route is
  // chosen first.
  b.on_hold = [&] { cancel_download(*b.c.state, "dl-1"); };
  auto r = b.run();
  EXPECT_EQ(r.error(), "Download cancelled. Partial download removed.");
  EXPECT_EQ(names_in(b.c.models_dir),
            (std::vector<std::string>{std::string(kFile) + ".acceptance.json"}));
  EXPECT_EQ(error_code_for(r.error()), "cancelled");

  DownloadBench early;
  // No download is running yet, so the cancel is kept under its id until a download with that id
  // begins.
  cancel_download(*early.c.state, "dl-2");
  EXPECT_EQ(early.run("dl-2").error(), "Download cancelled. Partial download removed.");
  // Not even the acceptance record exists, unlike after a cancel in the middle of the body.
  EXPECT_TRUE(names_in(early.c.models_dir).empty());
  // The cancel was consumed: the same id downloads now.
  EXPECT_TRUE(early.run("dl-2"));
}

TEST(ModelDownload, ABodyThatStopsComingTimesOut) {
  DownloadBench b;
  b.use("/stall");
  // Shortens the wait for further bytes so that the stalled route fails after about a second.
  b.options.read_timeout = std::chrono::seconds(1);
  auto r = b.run();
  ASSERT_FALSE(r);
  // The body had begun, so the text says "interrupted", where a failed connection says "failed".
  EXPECT_TRUE(r.error().starts_with("Download interrupted: ")) << r.error();
  EXPECT_EQ(names_in(b.c.models_dir),
            (std::vector<std::string>{std::string(kFile) + ".acceptance.json"}));
}

TEST(ModelDownload, AcceptanceAndRefusalsBeforeAnyFile) {
  DownloadBench b;
  const std::string sha = digest_of(b.body);
  struct Case {
    Acceptance acceptance;
    std::string text;
  };
  // Each row differs from a valid acceptance in one field: the licence version, the digest, or the
  // acceptance number (2 where the catalogue has 3).
  const Case cases[] = {
      {{"mit-2", sha, 3}, "Accept the current licence before downloading."},
      {{"mit-1", std::string(64, '0'), 3}, "Accept the current licence before downloading."},
      {{"mit-1", sha, 2}, "Accept the current licence before downloading."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_model(b.c, "htdemucs-4s", "x", c.acceptance, b.options).error(), c.text);
  }
  // Digests compare without regard to case.
  auto upper = b.accepted();
  for (auto& ch : upper.sha256) ch = static_cast<char>(std::toupper(ch));
  EXPECT_TRUE(check_acceptance(*b.c.catalogue->spec_by_name("htdemucs-4s")->model, upper));

  EXPECT_EQ(download_model(b.c, "nope", "x", b.accepted(), b.options).error(),
            "Unknown separation model 'nope'");
  // This acceptance fits the ONNX entry, digest of 64 'e' included, so the refusal is about the
  // device and not the licence.
  EXPECT_EQ(
      download_model(b.c, "htdemucs-4s-onnx", "x", {"mit-1", std::string(64, 'e'), 3}, b.options)
          .error(),
      "This splitter pack can't run on this device.");
  b.c.catalogue = catalogue_for("", b.body.size(), sha);
  EXPECT_EQ(b.run().error(), "This splitter pack has no download source.");
  // A name with "../" would place the file outside the models folder, so it is refused before
  // anything is written.
  b.c.catalogue = catalogue_for(b.server.origin() + "/exact", b.body.size(), sha, "../up.bin");
  EXPECT_EQ(b.run().error(), "Invalid catalogue file name.");
  EXPECT_TRUE(names_in(b.c.models_dir).empty());

  // Brings back a valid catalogue after the two bad ones. It has to come before the state is
  // changed, as it replaces the context.
  b.use("/exact");
  b.c.state->installing = true;
  EXPECT_EQ(b.run().error(), "A splitter pack is already installing.");
  EXPECT_TRUE(b.c.state->installing.load());  // the flag stays with its owner
  b.c.state->installing = false;
  // An entry in the job map is enough to block an install; the handle itself can be empty.
  b.c.state->jobs.emplace("job", JobHandle{});
  EXPECT_EQ(b.run().error(),
            "Wait for the current separation to finish before installing a splitter pack.");
  // A refusal because of a running job must not leave the install flag set, or later installs
  // would be turned away.
  EXPECT_FALSE(b.c.state->installing.load());
  EXPECT_TRUE(names_in(b.c.models_dir).empty());
}

TEST(ModelDownload, EarlyCancelsKeepTheLatestSixteen) {
  EngineState state;
  // Seventeen ids, id-0 to id-16, for a list that holds sixteen: the oldest, id-0, is pushed out
  // and id-1 becomes the front.
  for (int i = 0; i < 17; ++i) cancel_download(state, fmt::format("id-{}", i));
  EXPECT_EQ(state.download_early_cancels.size(), 16u);
  EXPECT_EQ(state.download_early_cancels.front(), "id-1");
  // The cancel for id-0 was forgotten, so this download starts uncancelled. The one for id-5 is
  // still held and takes effect as soon as that download begins.
  begin_download(state, "id-0");
  EXPECT_FALSE(state.download_cancel.load());
  begin_download(state, "id-5");
  EXPECT_TRUE(state.download_cancel.load());
  end_download(state, "id-5");
  EXPECT_FALSE(state.download_current.has_value());
  // The cancel for id-5 was used up, which leaves 16 - 1 = 15.
  EXPECT_EQ(state.download_early_cancels.size(), 15u);
}

TEST(ModelDownload, StatusLinesNameTheirReason) {
  EXPECT_EQ(status_line(206), "206 Partial Content");
  EXPECT_EQ(status_line(503), "503 Service Unavailable");
  // A code without a known reason gives the number alone, with no trailing space.
  EXPECT_EQ(status_line(299), "299");
}

}  // namespace
}  // namespace vantorel_stem_engine
