// GTK's dark preference follows the desktop's colour scheme as the settings portal reports it
// ("org.freedesktop.appearance" "color-scheme": 1 prefers dark), at start and whenever it
// changes; the web views follow GTK. Without a portal nothing changes.
#pragma once

#include <cstdint>
#include <optional>

typedef struct _GVariant GVariant;

namespace app::shell {

// The colour-scheme value out of the portal's answer, however deeply it is wrapped in
// variants; none when it holds no unsigned 32-bit number.
std::optional<std::uint32_t> color_scheme_of(GVariant* value);
bool prefers_dark(std::uint32_t color_scheme);

// Main thread, once: reads the scheme and follows its changes for the rest of the process.
void follow_portal_color_scheme();

}  // namespace app::shell
