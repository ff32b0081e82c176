// Test helper: opens a library and changes it in a loop until it is killed, printing one line per
// finished change ("import <name>") so the test knows what must survive the kill.

#include <cstdio>
#include <random>
#include <string>

#include "lib/library/library.h"

using namespace kestrin::library;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <library folder> <seed>\n", argv[0]);
    return 2;
  }
  Options options;
  options.app_id = "stress";
  options.app_version = "1";
  auto opened = Library::open(argv[1], options);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().message().c_str());
    return 1;
  }
  Library& lib = **opened;
  if (!lib.register_kinds({KindRegistration{"sample", "Sample"}})) return 1;
  std::mt19937_64 rng(std::stoull(argv[2]));
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < 100000; ++i) {
    std::vector<std::uint8_t> bytes(1024 + rng() % 65536);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    auto up = lib.stage_bytes(bytes);
    if (!up) return 1;
    ImportRequest req;
    req.kind = "sample";
    req.name = "take " + std::string(argv[2]) + "-" + std::to_string(i);
    req.members = {MemberInput{MemberSource::staged(up->id), "take.wav", "audio"}};
    req.provenance = ProvenanceInput{ProvenanceMethod::kCreated, "stress", "1", {}, {}};
    auto r = lib.import(req);
    if (!r) {
      std::fprintf(stderr, "import: %s\n", r.error().message().c_str());
      return 1;
    }
    std::printf("import %s\n", r->asset.name.c_str());
    std::fflush(stdout);
  }
  return 0;
}
