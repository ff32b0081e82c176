#include "plugins/share/share_plugin.h"

namespace kestrin::plugins {

Plugin share_plugin(std::shared_ptr<ShareSheet> sheet) {
  Plugin p;
  p.name = "ks-share";
  p.commands.add(Command::async("share_file", [sheet](CommandCall& c) {
    // All three are read first, so a missing one is reported as such on every platform.
    auto filename = c.args().required<std::string>("filename");
    auto data = c.args().required<std::string>("dataBase64");
    auto mime_type = c.args().required<std::string>("mimeType");
    if (!sheet) return Response::error("Not supported on this platform");
    Json reply = Json::object();
    reply["completed"] = sheet->share(filename, data, mime_type);
    return Response::json(reply);
  }));
  return p;
}

}  // namespace kestrin::plugins
