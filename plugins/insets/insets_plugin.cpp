/*
 * Builds the insets plugin with a page-load hook that does nothing.
 */
#include "plugins/insets/insets_plugin.h"

namespace kestrin::plugins {

Plugin insets_plugin() {
  Plugin p;
  p.name = "vantorel-insets";
  p.on_page_load = [](AppContext&, const PageLoad&) {};
  return p;
}

}  // namespace kestrin::plugins
