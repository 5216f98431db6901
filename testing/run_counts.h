#pragma once

#include <cstddef>

namespace testing_support {

// How many runs a randomized test makes: the whole number in the environment variable `name`
// when it holds one (at least 1), else `fallback`. CI sets these to what fits its time budget.
std::size_t runs_from_env(const char* name, std::size_t fallback);

}  // namespace testing_support
