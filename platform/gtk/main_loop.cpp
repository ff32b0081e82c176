/*
 * Queues a task on GLib's default main context as a one-shot idle source. The source owns a heap
 * copy of the task, and its destroy callback deletes it.
 */
#include "platform/gtk/main_loop.h"

#include <glib.h>

#include <exception>

#include "platform/core/log.h"

namespace kestrin::gtk {

void GlibMainThread::post(std::function<void()> task) {
  using Task = std::function<void()>;
  // The default priority outranks GLib's usual idle priority, so tasks need not wait for a quiet
  // loop.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        // An exception must not unwind through GLib's C frames.
        try {
          (*static_cast<Task*>(p))();
        } catch (const std::exception& e) {
          log::error("kestrin::gtk", "main-thread task failed: {}", e.what());
        } catch (...) {
          log::error("kestrin::gtk", "main-thread task failed with an unknown error");
        }
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer p) { delete static_cast<Task*>(p); });
}

}  // namespace kestrin::gtk
