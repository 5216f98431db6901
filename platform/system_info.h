// What the machine says about itself: a one-line description of the running system and its host
// name. The device description the server keeps, the diagnostics and the about page all show
// the same text, so there is one place that makes it.
#pragma once

#include <string>

namespace platform {

// The kernel as `uname` names it: "Linux 6.1.0-18-amd64".
std::string kernel_description();

// The distribution's own name for itself (PRETTY_NAME of "/etc/os-release") and the kernel:
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64". Without a readable file or a
// non-blank PRETTY_NAME, the kernel description alone. Always valid UTF-8.
std::string os_description();
// The same, with the os-release file read from `os_release_path`.
std::string os_description(const std::string& os_release_path);

// The machine's hardware name as `uname` gives it ("x86_64", "aarch64"); empty when the system
// does not say.
std::string machine_name();

// The host name as the system holds it: raw bytes, not necessarily UTF-8; empty when it cannot
// be read.
std::string host_name();

}  // namespace platform
