/*
 * Builds a plugin whose page-load hook does nothing and whose one command answers null.
 */
#include "plugins/splash/splash_plugin.h"

namespace kestrin::plugins {

Plugin splash_plugin() {
  Plugin p;
  p.name = "vantorel-splash";
  p.on_page_load = [](AppContext&, const PageLoad&) {};
  p.commands.add(Command::async("ready", [](CommandCall&) { return Response::null(); }));
  return p;
}

}  // namespace kestrin::plugins
