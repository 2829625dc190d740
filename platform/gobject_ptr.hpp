// Owners for GLib memory and GObject references.
#pragma once

#include <glib-object.h>

#include <memory>

namespace platform {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
// Holds one reference of a GObject (pass it a transfer-full pointer).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace platform
