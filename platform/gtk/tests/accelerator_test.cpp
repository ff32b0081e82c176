/*
 * Checks gtk_accelerator against a table of shortcuts: modifier names are matched in either case
 * and come before one final key, and anything else gives nullopt.
 */
#include "platform/gtk/accelerator.h"

#include <gtest/gtest.h>

namespace kestrin::gtk {
namespace {

// `Cmd` alone becomes Super while `CmdOrCtrl` becomes Control. In "Ctrl++" the last plus is the
// key itself, whereas "Ctrl+" has no key.
TEST(Accelerator, TranslatesToGtkForm) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"CmdOrCtrl+Q", "<Control>q"},
      {"Ctrl+Shift+T", "<Control><Shift>t"},
      {"Ctrl+Q", "<Control>q"},
      {"cmdorctrl+shift+z", "<Control><Shift>z"},
      {"Alt+F4", "<Alt>F4"},
      {"F11", "F11"},
      {"Cmd+,", "<Super>comma"},
      {"CmdOrCtrl+1", "<Control>1"},
      {"Ctrl++", "<Control>plus"},
      {"Shift+PageDown", "<Shift>Page_Down"},
      {"", std::nullopt},
      {"Ctrl", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl+Hyper+Q", std::nullopt},
      {"Q+Ctrl", std::nullopt},
      {"F25", std::nullopt},
      {"Ctrl+Whatever", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk_accelerator(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kestrin::gtk
