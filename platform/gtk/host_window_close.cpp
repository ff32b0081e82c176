// Closing a window through its page: the close request delivered to the page, its answer or the
// time-out, and the destruction that follows.

#include "platform/gtk/host_impl.h"

namespace kestrin::gtk {

// The result says only that the label named a window when the call began, not that the window
// closed. It is true as well when the guard withholds delivery or the window vanished during the
// event.
bool GtkHost::Impl::request_close(const std::string& label) {
  Window* w = find(label);
  if (!w) return false;
  if (app) app->run_event({RunEvent::Kind::kWindowCloseRequested, label});
  w = find(label);  // a plugin may have closed it meanwhile
  if (!w) return true;
  // Any action other than kDeliver ends here, with no new timer and no second script.
  if (w->close.request() != CloseGuard::Action::kDeliver) return true;
  std::uint64_t ticket = w->close.ticket();
  // Armed before anything is delivered: settle_delivery() may destroy the window, after which w
  // must not be used. Timer and answer carry the same ticket, so the guard can tell which request
  // each belongs to.
  arm_close_timer(*w, ticket);
  // Without the app's page there is nothing to run the script, so the guard is told at once, with
  // no handler count.
  if (!showing_app(*w)) {
    settle_delivery(label, ticket, std::nullopt);
    return true;
  }
  auto script = event_script({{std::string(kCloseRequestedEvent), Json{{"window", label}}}});
  // The script ends on a later turn of the loop, when the window or the host may be gone. Hence a
  // label to look up again instead of a Window pointer, and a weak reference checked before impl
  // is touched.
  struct Pending {
    Impl* impl;
    std::weak_ptr<int> alive;
    std::string label;
    std::uint64_t ticket;
  };
  webkit_web_view_evaluate_javascript(
      w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // Stays empty when the script failed or gave no number, which the guard can tell apart
        // from a count of 0.
        std::optional<int> handlers;
        if (value && jsc_value_is_number(value)) handlers = jsc_value_to_int32(value);
        if (value) g_object_unref(value);
        g_clear_error(&error);
        if (!pending->alive.expired())
          pending->impl->settle_delivery(pending->label, pending->ticket, handlers);
      },
      new Pending{this, alive, label, ticket});
  return true;
}

// Replaces a timer already running, so a window has at most one. The callback finds the window by
// label and does nothing if it is gone.
void GtkHost::Impl::arm_close_timer(Window& w, std::uint64_t ticket) {
  disarm_close_timer(w);
  struct Timer {
    Impl* impl;
    std::string label;
    std::uint64_t ticket;
  };
  w.close_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(backends.close_answer_timeout.count()),
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Timer*>(p);
        if (Window* win = t->impl->find(t->label)) {
          // This source ends with this call. Cleared before destroy(), whose disarm_close_timer()
          // would otherwise remove the source that is still running; a stale id would also be
          // removed later.
          win->close_timer = 0;
          if (win->close.timed_out(t->ticket) == CloseGuard::Action::kClose) {
            log::warn(kLog, "window {} did not answer its close request in time; closing",
                      t->label);
            t->impl->destroy(t->label);
          }
        }
        return G_SOURCE_REMOVE;
      },
      new Timer{this, w.config.label, ticket}, [](gpointer p) { delete static_cast<Timer*>(p); });
}

// Zero means no timer, so repeated calls do nothing.
void GtkHost::Impl::disarm_close_timer(Window& w) {
  if (w.close_timer) g_source_remove(w.close_timer);
  w.close_timer = 0;
}

void GtkHost::Impl::settle_delivery(const std::string& label, std::uint64_t ticket,
                                    std::optional<int> handlers) {
  Window* w = find(label);
  if (!w) return;
  if (w->close.delivered(ticket, handlers) == CloseGuard::Action::kClose) destroy(label);
}

// False for an unknown label or when the guard refuses. The timer is removed only after the guard
// accepts, so a refused cancel leaves the time-out running.
bool GtkHost::Impl::cancel_close(const std::string& label) {
  Window* w = find(label);
  if (!w || !w->close.cancel()) return false;
  disarm_close_timer(*w);
  return true;
}

// The state is captured first because size and position are read from the live GTK window.
bool GtkHost::Impl::destroy(const std::string& label) {
  Window* w = find(label);
  if (!w) return false;
  capture_state(*w);
  disarm_close_timer(*w);
  gtk_widget_destroy(w->window);  // on_destroy forgets the window
  return true;
}

void GtkHost::Impl::on_page_close(WebKitWebView*, gpointer p) {
  auto* w = static_cast<Window*>(p);
  w->impl->request_close(w->config.label);
}

// TRUE stops GTK's default handling, which would destroy the window at once.
gboolean GtkHost::Impl::on_delete_event(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<Window*>(p);
  w->impl->request_close(w->config.label);
  return TRUE;  // the close guard decides
}

}  // namespace kestrin::gtk
