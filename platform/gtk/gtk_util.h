#pragma once

#include <glib-object.h>

#include <memory>

namespace kestrin::gtk {

// Owns one GObject reference.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Attaches a C++ value to a GObject; it is deleted when the object is finalised.
template <class T>
T* attach(gpointer object, const char* key, T* value) {
  g_object_set_data_full(G_OBJECT(object), key, value,
                         [](gpointer p) { delete static_cast<T*>(p); });
  return value;
}

}  // namespace kestrin::gtk
