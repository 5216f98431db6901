// Names for conflict copies. When two versions of one item must both survive, one is kept
// beside the item under a name that says what it is, which device made it and when:
//   "report (copia in conflitto di PC 2024-03-05 1407).docx", then "... 1407) 2.docx", ...
// The name must be valid on the platform, keep the whole path under the platform's limit and
// be free by the caller's own test; the stem is shortened when it does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/rel_path_ops.h"
#include "platform/fs/name_rules.h"

namespace engine::naming {

// Whether a candidate path is already used, locally or remotely, as the caller judges it.
using TakenTest = std::function<bool(const RelPath&)>;

// The path, in the item's own folder, for a conflict copy of the item at `path` (which has at
// least one component). `label` is the conflict label ("copia in conflitto di"), `device` the
// device label, `now` the wall-clock seconds since 1970, `root_len` the synced root's path
// length in the rules' unit. A folder's name has no extension split off. Never fails: after
// 9999 candidates the name "conflitto-<now><ext>" is returned without any check.
RelPath conflict_copy_name(const platform::NameRules& rules, std::string_view label,
                           std::size_t root_len, const RelPath& path, bool is_folder,
                           std::string_view device, std::int64_t now, const TakenTest& taken);

// The device label with every character a file name cannot safely carry replaced by "-": the
// control characters U+0000..U+001F and U+007F..U+009F and < > : " / \ | ? *. Nothing else
// changes, so the result has as many characters as the label. A byte that is not UTF-8 counts
// as one character and becomes "-" too, since the label comes from the computer's name.
std::string sanitize_device_label(std::string_view label);

}  // namespace engine::naming
