// A fuzzing harness for the readers of state files: valid texts are mutated (byte flips, cuts,
// insertions, repeated members, deep nesting, bytes that are not UTF-8, huge, negative and
// fractional numbers) by a seeded generator and fed to a reader. The reader must never crash
// (the sanitizer tree runs this too), and a text that reads as a record must render to a text
// that reads back as an equal record. The number of runs comes from VELUCARTA_FUZZ_RUNS; a
// failure names the seed, and VELUCARTA_FUZZ_SEED replays one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/unicode.h"

namespace testing_support {

// One mutation of `text`, drawn from `random`.
std::string mutate_json_text(std::string text, std::mt19937_64& random);

// The seeds of this run: VELUCARTA_FUZZ_SEED alone when set, else `fallback_runs` (or
// VELUCARTA_FUZZ_RUNS) seeds from a fresh random start.
std::vector<std::uint64_t> fuzz_seeds(std::size_t fallback_runs = 2000);

template <typename R>
void fuzz_state_reader(const std::vector<std::string>& valid_texts,
                       const std::function<std::optional<R>(std::string_view)>& read,
                       const std::function<std::string(const R&)>& render) {
  ASSERT_FALSE(valid_texts.empty());
  for (const std::string& text : valid_texts) {
    ASSERT_TRUE(read(text).has_value()) << "a valid text does not read: " << text;
  }
  for (const std::uint64_t seed : fuzz_seeds()) {
    std::mt19937_64 random(seed);
    std::string text = valid_texts[random() % valid_texts.size()];
    const int rounds = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < rounds; ++i) text = mutate_json_text(std::move(text), random);
    const std::optional<R> record = read(text);
    if (!record) continue;
    const std::string rendered = render(*record);
    const std::optional<R> again = read(rendered);
    ASSERT_TRUE(again.has_value())
        << "seed " << seed << ": the rendering does not read back: " << rendered;
    ASSERT_TRUE(*again == *record) << "seed " << seed << ": read back differs: " << rendered;
  }
}

// What the state-file readers accept of a text: valid UTF-8, then one record `R::from_json`
// reads whole.
template <typename R>
std::optional<R> read_state_record(std::string_view text) {
  if (!platform::unicode::is_valid_utf8(text)) return std::nullopt;
  auto record = R::from_json(text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace testing_support
