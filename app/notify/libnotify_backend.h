// The desktop's notification server through libnotify (the freedesktop.org notification
// protocol on the session bus). The library is initialised with the product's name when the
// backend is made; its calls are made from the sending thread only.
#pragma once

#include <memory>

#include "app/core/outbox.h"

namespace app::notify {

std::unique_ptr<Backend> libnotify_backend();

}  // namespace app::notify
