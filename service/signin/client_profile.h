// The two settings every client of the service is made with (the language its requests ask
// answers in, and the proxy choice) and the profile built from them.
//
// Both settings live in process-wide slots, each behind its own reader-writer lock, and are never
// destroyed: a sign-out's detached worker builds a profile and may still run after `main` has
// returned. A profile copies each setting under its read lock, the language first, and never
// holds both locks, so a profile always carries an old or a new value of each, never a torn one.
// A change reaches only the clients built afterwards. Safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "http/core/client_config.h"
#include "http/proxy/proxy_entry.h"
#include "protocol/sign_in.h"

namespace service {

// The limit on name resolution and on connecting of the sign-in profile: a typed address that
// leads nowhere is told within seconds rather than after the minute of a request.
inline constexpr std::chrono::milliseconds kQuickConnectTimeout{15'000};

// The language the catalogue starts in.
inline constexpr std::string_view kStartLanguage = "it";

void set_language(std::string language);
void set_proxy(http::proxy::ProxySetting proxy);
// The version is the device's client version, else this build's; the platform is the device's
// operating system and its version ("linux Debian 12"), else "linux". Requests may take 60 s, are
// not paced, connect without a limit of their own and only over https.
http::HttpClientConfig client_profile(const std::optional<protocol::DeviceInfo>& device);
// The same with kQuickConnectTimeout.
http::HttpClientConfig client_profile_quick(const std::optional<protocol::DeviceInfo>& device);

}  // namespace service
