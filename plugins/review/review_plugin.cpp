/*
 * Builds a plugin whose one command reads no arguments and reports that no review was requested.
 */
#include "plugins/review/review_plugin.h"

namespace kestrin::plugins {

Plugin review_plugin() {
  Plugin p;
  p.name = "vantorel-review";
  p.commands.add(Command::async("request_review", [](CommandCall&) {
    Json reply = Json::object();
    reply["requested"] = false;
    return Response::json(reply);
  }));
  return p;
}

}  // namespace kestrin::plugins
