#include "src/testing/ep2350_test_hooks.h"

#include <filesystem>
#include <fstream>

namespace kestrin::testing {

namespace sfs = std::filesystem;

void add_ep2350_test_hooks(Plugin& plugin,
                           std::shared_ptr<volumes::testing::FakeVolumeSystem> system,
                           std::shared_ptr<volumes::testing::FakeEjector> ejector) {
  plugin.commands.add(Command::sync("ep2350_add_mic", [system](CommandCall& c) {
    auto name = c.args().required<std::string>("name");
    auto disk = c.args().required<std::string>("disk");
    auto serial = c.args().optional<std::string>("serial");
    auto files =
        c.args().optional<Json>("files").value_or(Json{{"config.json", "{}"}, {"1_.wav", "RIFF"}});
    const bool measure_free = c.args().optional<bool>("measureFree").value_or(false);
    const auto size = c.args().optional<std::uint64_t>("sizeBytes").value_or(1 << 20);
    if (size < 524'288 || size > 2'097'152 || size % 2048 != 0)
      return Response::error("a mic holds 524288 to 2097152 bytes, in 2048-byte clusters");
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      return Response::error("a mic's name is one folder name");
    const sfs::path media = c.ctx().folders().home / "ep2350-media";
    const sfs::path root = media / name;
    sfs::create_directories(root);
    for (const auto& [rel, text] : files.items()) {
      const sfs::path p = root / rel;
      if (!p.lexically_normal().string().starts_with(root.string()))
        return Response::error("a file path stays inside the mic");
      sfs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << text.get<std::string>();
    }
    system->set_roots({media});
    system->add_mic(root, disk, serial, "4A1B-2C3D", size);
    if (measure_free) system->measure_free_from_files(root);
    return Response::json(Json{{"path", root.string()}});
  }));
  plugin.commands.add(Command::sync("ep2350_queue_eject", [ejector](CommandCall& c) {
    auto kind = c.args().required<std::string>("kind");
    auto detail = c.args().required<std::string>("detail");
    using Kind = volumes::EjectResult::Kind;
    Kind k = kind == "refused"       ? Kind::kRefused
             : kind == "not-started" ? Kind::kNotStarted
                                     : Kind::kEjected;
    ejector->push({k, detail});
    return Response::null();
  }));
}

void grant_ep2350_test_hooks(PermissionSet& permissions) {
  for (const char* name : {"ep2350_add_mic", "ep2350_queue_eject"})
    permissions.grant("kestrin-test", name);
}

}  // namespace kestrin::testing
