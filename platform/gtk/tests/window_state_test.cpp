#include "platform/gtk/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace kestrin::gtk {
namespace {

WindowConfig main_config() {
  WindowConfig c;
  c.width = 800;
  c.height = 600;
  c.min_width = 1200;
  c.min_height = 700;
  return c;
}

const std::vector<Rect> kScreen = {{0, 0, 1920, 1080}};

TEST(WindowState, SavesSizePositionAndFlagsButNeverVisibility) {
  WindowStates states;
  states["main"] = WindowState{Size{1400, 900}, Point{-20, 35}, true, false, true, false};
  auto text = serialize_window_states(states);
  EXPECT_EQ(text, R"({
  "main": {
    "width": 1400,
    "height": 900,
    "x": -20,
    "y": 35,
    "maximized": true,
    "decorated": true,
    "fullscreen": false
  }
}
)");
  auto back = parse_window_states(text);
  ASSERT_TRUE(back.contains("main"));
  WindowState expected = states["main"];
  expected.visible = true;  // not saved, so it reads back as shown
  EXPECT_EQ(back["main"], expected);
}

TEST(WindowState, DamagedFilesAndFieldsAreSkipped) {
  for (const char* text : {"", "not json", "[]", "{\"main\": 5}", "{\"main\": []}"})
    EXPECT_TRUE(parse_window_states(text).empty()) << text;

  auto states = parse_window_states(R"({
    "main": {"width": 0, "height": 700, "x": 10.5, "y": 3, "maximized": "yes",
             "fullscreen": true},
    "other": {"width": 1300, "height": 99999, "x": -5, "y": -6}
  })");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_FALSE(states["main"].size);       // zero width
  EXPECT_FALSE(states["main"].position);   // fractional x
  EXPECT_FALSE(states["main"].maximized);  // not a boolean
  EXPECT_TRUE(states["main"].fullscreen);
  EXPECT_FALSE(states["other"].size);  // beyond any screen coordinate
  EXPECT_EQ(states["other"].position, (Point{-5, -6}));
}

TEST(WindowState, FirstLaunchOpensAtTheMinimumNotTheDefault) {
  auto p = place_window(main_config(), std::nullopt, kScreen);
  EXPECT_EQ(p.size, (Size{1200, 700}));
  EXPECT_FALSE(p.position);
  EXPECT_FALSE(p.maximized);
  EXPECT_TRUE(p.decorated);
}

TEST(WindowState, RestoresSavedGeometryWithinLimits) {
  struct Case {
    const char* what;
    WindowState saved;
    Size size;
    std::optional<Point> position;
  } cases[] = {
      {"as saved", {Size{1500, 900}, Point{100, 80}}, {1500, 900}, Point{100, 80}},
      {"below the minimum", {Size{900, 500}, Point{0, 0}}, {1200, 700}, Point{0, 0}},
      {"size only", {Size{1300, 800}, std::nullopt}, {1300, 800}, std::nullopt},
      {"partly off screen", {Size{1200, 700}, Point{1800, 1000}}, {1200, 700}, Point{1800, 1000}},
      {"too little on screen", {Size{1200, 700}, Point{1850, 100}}, {1200, 700}, std::nullopt},
      {"on a monitor that is gone", {Size{1200, 700}, Point{3000, 100}}, {1200, 700}, std::nullopt},
      {"above the screen", {Size{1200, 700}, Point{100, -680}}, {1200, 700}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = place_window(main_config(), c.saved, kScreen);
    EXPECT_EQ(p.size, c.size) << c.what;
    EXPECT_EQ(p.position, c.position) << c.what;
  }
}

TEST(WindowState, SecondMonitorAndFlagsComeBack) {
  WindowState saved{Size{1250, 750}, Point{2000, 50}, true, true, false, false};
  auto p = place_window(main_config(), saved, {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}});
  EXPECT_EQ(p.position, (Point{2000, 50}));
  EXPECT_TRUE(p.maximized);
  EXPECT_TRUE(p.fullscreen);
  EXPECT_FALSE(p.decorated);
}

// The file is read before any page, in a folder the page can write: a link there, a file grown
// past the cap or something other than a file is ignored, and the windows open as configured.
TEST(WindowState, AFileThatIsNotPlainlyOursIsIgnoredAtStart) {
  namespace stdfs = std::filesystem;
  const stdfs::path dir =
      stdfs::temp_directory_path() / ("ks-window-state-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  const stdfs::path file = dir / kWindowStateFile;
  const std::string good = R"({"main": {"width": 1300, "height": 800}})";
  auto write = [](const stdfs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  };
  write(dir / "elsewhere.json", good);

  write(file, good);
  EXPECT_EQ(load_window_states(file).at("main").size, (Size{1300, 800}));

  // A link at the name, even to a good file.
  stdfs::remove(file);
  stdfs::create_symlink(dir / "elsewhere.json", file);
  EXPECT_TRUE(load_window_states(file).empty());

  // Past the cap: padding after a good record, so only the size can refuse it.
  stdfs::remove(file);
  write(file, good + std::string(kMaxWindowStateBytes, ' '));
  EXPECT_TRUE(load_window_states(file).empty());

  // A FIFO nobody writes to: refused, never waited on.
  stdfs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_TRUE(load_window_states(file).empty());

  stdfs::remove(file);
  EXPECT_TRUE(load_window_states(file).empty());
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace kestrin::gtk

namespace kestrin::gtk {
namespace {

// Events of one turn of the loop, in the order a window system may report them, then settle.
TEST(GeometryTracker, MaximisedSizeIsNeverTakenForTheNormalOne) {
  const Size normal{1300, 800}, full{1920, 1050};
  const Point at{40, 60}, corner{0, 30};
  struct Case {
    const char* name;
    bool size_first;  // Wayland reports the new size before the state change
  };
  for (const auto& c : {Case{"size first", true}, Case{"state first", false}}) {
    for (bool fullscreen : {false, true}) {
      GeometryTracker t;
      t.configured(normal, at);
      t.settle();
      if (c.size_first) t.configured(full, corner);
      t.state_changed(!fullscreen, fullscreen);
      if (!c.size_first) t.configured(full, corner);
      t.settle();
      EXPECT_EQ(t.state().size, normal) << c.name << (fullscreen ? ", full screen" : "");
      EXPECT_EQ(t.state().position, at) << c.name;
      EXPECT_EQ(t.state().maximized, !fullscreen);
      EXPECT_EQ(t.state().fullscreen, fullscreen);
    }
  }
}

TEST(GeometryTracker, ResizesAndMovesInNormalStateAreKept) {
  GeometryTracker t(WindowState{Size{1200, 700}, Point{10, 10}, false, false, true, true});
  t.configured(Size{1250, 720}, Point{12, 14});
  t.configured(Size{1400, 900}, Point{30, 40});
  t.settle();
  EXPECT_EQ(t.state().size, (Size{1400, 900}));
  EXPECT_EQ(t.state().position, (Point{30, 40}));

  // Unmaximised again: the restored geometry counts, whatever the order of its events.
  t.state_changed(true, false);
  t.state_changed(false, false);
  t.configured(Size{1410, 910}, Point{31, 41});
  t.settle();
  EXPECT_EQ(t.state().size, (Size{1410, 910}));
  EXPECT_FALSE(t.state().maximized);

  // A size that does not describe a window is ignored.
  t.configured(Size{0, 0}, Point{0, 0});
  t.settle();
  EXPECT_EQ(t.state().size, (Size{1410, 910}));
}

}  // namespace
}  // namespace kestrin::gtk
