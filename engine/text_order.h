// The case-blind order of texts in which the planner walks a folder tree: texts compare by
// their full Unicode lower-case forms, byte by byte, a prefix before the longer text. It is a
// strict weak order for std::stable_sort; texts with equal lower-case forms keep their order.
#pragma once

#include <string_view>

namespace engine {

bool lower_text_less(std::string_view x, std::string_view y);

}  // namespace engine
