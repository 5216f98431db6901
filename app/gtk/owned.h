// Owning handles for toolkit objects that outlive one scope (an object's members) or that have
// no g_autoptr cleanup of their own (dbusmenu's): each gives back its one reference when it goes,
// on every path. A local takes g_autoptr or g_autofree instead.
#pragma once

#include <memory>

#include <glib-object.h>

namespace app::shell {

template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* owned) const {
    Release(owned);
  }
};

// A GObject of any class.
template <typename T>
using ObjectPtr = std::unique_ptr<T, ReleaseWith<g_object_unref>>;

// A boxed or otherwise counted value with a release function of its own.
template <typename T, auto Release>
using OwnedPtr = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace app::shell
