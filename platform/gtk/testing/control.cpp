/*
 * Lets an outside program drive the running application with one JSON request per line on standard
 * input and one JSON answer per line on standard output. start_control() sets a watch on the GLib
 * main loop, on_input() reads a line, and handle() picks the action by "op". Scripts and
 * screenshots finish in callbacks, so their answers may come after those of later requests; the
 * echoed "id" pairs them up. When the input ends, the application exits.
 */
#include "platform/gtk/testing/control.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <mutex>

#include "platform/gtk/testing/fake_backends.h"
#include "platform/gtk/testing/report.h"

namespace kestrin::gtk::testing {

// The lock keeps lines from different threads from mixing. The flush matters because standard
// output is normally block-buffered when it is a pipe, and the reader would wait for the answer.
void report(const Json& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  // An indent of -1 keeps the text on one line, which the line protocol needs. Invalid UTF-8 is
  // replaced, where the default handler would throw.
  auto text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

namespace {

// Holds references, so the host and the application must outlive the input watch.
struct Control {
  GtkHost& host;
  App& app;
  std::string buffer;
};

// An empty optional means failure, and only then is the error text used. A JSON null is still a
// value: a script returning undefined is answered with ok true and value null.
void answer(const Json& id, std::optional<Json> value, const std::string& error = "") {
  if (value) {
    report({{"id", id}, {"ok", true}, {"value", *value}});
  } else {
    report({{"id", id}, {"ok", false}, {"error", error}});
  }
}

// Carries the request's id to the callback that answers it. The path is used by screenshots and
// left empty for scripts.
struct Pending {
  Json id;
  std::string path;
};

// WebKit runs the script as the body of an async function, so it must use "return" to give a
// value, and a returned promise is awaited before the answer.
void run_eval(WebKitWebView* view, const Json& id, const std::string& script) {
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // No value means the script threw or could not run; WebKit's message becomes the error.
        if (!value) {
          answer(pending->id, std::nullopt, error ? error->message : "no value");
          g_clear_error(&error);
          return;
        }
        Json out = nullptr;
        // Undefined and null skip the conversion and leave the answer null, as does a value that
        // has no JSON text.
        if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
          char* text = jsc_value_to_json(value, 0);
          if (text) out = Json::parse(text, nullptr, false);
          g_free(text);
        }
        g_object_unref(value);
        answer(pending->id, out);
      },
      new Pending{id, ""});
}

// Takes only the visible part of the page, writes it as a PNG to the path, and answers with the
// image's size.
void run_screenshot(WebKitWebView* view, const Json& id, const std::string& path) {
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          answer(pending->id, std::nullopt, error ? error->message : "no snapshot");
          g_clear_error(&error);
          return;
        }
        auto status = cairo_surface_write_to_png(surface, pending->path.c_str());
        // The size must be read before the surface is released below.
        Json size = {{"width", cairo_image_surface_get_width(surface)},
                     {"height", cairo_image_surface_get_height(surface)}};
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
          answer(pending->id, std::nullopt, cairo_status_to_string(status));
          return;
        }
        answer(pending->id, size);
      },
      new Pending{id, path});
}

// The menu item reached by following `path` (labels) from the window's menu bar.
GtkMenuItem* find_menu_item(GtkWindow* window, const Json& path) {
  // Relies on the layout create_window() builds: the window holds one box, and the menu bar is a
  // child of that box.
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (!GTK_IS_CONTAINER(box) || !path.is_array() || path.empty()) return nullptr;
  GtkWidget* shell = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_MENU_BAR(l->data)) shell = GTK_WIDGET(l->data);
  // Frees only the list; the widgets still belong to their container.
  g_list_free(children);
  GtkMenuItem* found = nullptr;
  // Each label is looked up one level deeper. For ["Edit", "Copy"], "Edit" is found in the bar,
  // shell becomes its submenu, and "Copy" is found there. A label after an item without a submenu
  // meets a null shell and gives null.
  for (const auto& label : path) {
    if (!shell || !label.is_string()) return nullptr;
    found = nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = items; l; l = l->next) {
      if (!GTK_IS_MENU_ITEM(l->data)) continue;
      const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
      // The search does not stop at a match, so of two items with the same label the last one is
      // taken.
      if (text && label.get<std::string>() == text) found = GTK_MENU_ITEM(l->data);
    }
    g_list_free(items);
    if (!found) return nullptr;
    shell = gtk_menu_item_get_submenu(found);
  }
  return found;
}

// The main window and its page are looked up before the op is examined, so once they are gone any
// well-formed request gets the "gone" error, even one with an unknown op.
void handle(Control& c, const std::string& line) {
  auto request = Json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    answer(nullptr, std::nullopt, "not a JSON object");
    return;
  }
  Json id = request.value("id", Json(nullptr));
  std::string op = request.value("op", "");
  WebKitWebView* view = c.host.webview("main");
  GtkWindow* window = c.host.gtk_window("main");
  if (!view || !window) return answer(id, std::nullopt, "window main is gone");
  if (op == "eval") return run_eval(view, id, request.value("script", ""));
  if (op == "screenshot") return run_screenshot(view, id, request.value("path", ""));
  if (op == "window") {
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(window, &w, &h);
    gtk_window_get_position(window, &x, &y);
    // Null until the window is realised; the state then counts as empty and maximized is reported
    // false.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    GdkPixbuf* icon = gtk_window_get_icon(window);
    return answer(id, Json{{"width", w},
                           {"height", h},
                           {"x", x},
                           {"y", y},
                           {"visible", c.host.is_visible("main")},
                           {"maximized", (state & GDK_WINDOW_STATE_MAXIMIZED) != 0},
                           {"decorated", gtk_window_get_decorated(window) != 0},
                           {"title", gtk_window_get_title(window)},
                           {"iconWidth", icon ? gdk_pixbuf_get_width(icon) : 0}});
  }
  if (op == "close") return answer(id, Json(c.host.request_close("main")));
  if (op == "activate_menu") {
    GtkMenuItem* item = find_menu_item(window, request.value("path", Json::array()));
    if (!item) return answer(id, std::nullopt, "no such menu item");
    // The signal is emitted synchronously, so the item's handler has already returned when the
    // answer is sent.
    gtk_menu_item_activate(item);
    return answer(id, Json(true));
  }
  if (op == "activate_tray") {
    if (!activate_fake_tray_item(request.value("tray", "main"), request.value("item", "")))
      return answer(id, std::nullopt, "no such tray");
    return answer(id, Json(true));
  }
  if (op == "answer_dialogs") {
    if (!queue_dialog_answers(request.value("answers", Json::object())))
      return answer(id, std::nullopt, "answers must be {message: [bool], pick: [[path] | null]}");
    return answer(id, Json(true));
  }
  if (op == "crash") {
    webkit_web_view_terminate_web_process(view);
    return answer(id, Json(true));
  }
  answer(id, std::nullopt, "unknown op " + op);
}

// Reads one line per call; lines still in the channel's buffer wake the watch again. With input
// and hang-up together the input is read first, so requests sent just before closing are still
// handled.
gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer p) {
  auto* c = static_cast<Control*>(p);
  if (condition & G_IO_IN) {
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line) {
      std::string text(line, length);
      g_free(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      // Blank lines get no answer.
      if (!text.empty()) handle(*c, text);
      return G_SOURCE_CONTINUE;
    }
    g_free(line);
    // No complete line yet, so keep watching. End of file or a read error falls through to the
    // exit.
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  }
  // End of input: whoever drove the program is gone.
  c->app.context().exit(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void start_control(GtkHost& host, App& app) {
  auto* control = new Control{host, app, {}};  // lives as long as the program
  GIOChannel* channel = g_io_channel_unix_new(0);
  // A null encoding passes raw bytes. With the default UTF-8 checking, a bad byte would be a read
  // error, which on_input() treats as the end of input.
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, control);
  // The watch keeps its own reference to the channel.
  g_io_channel_unref(channel);
}

}  // namespace kestrin::gtk::testing
