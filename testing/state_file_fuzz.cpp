/*
 * Damages JSON texts in a repeatable way and chooses the seeds that drive the damage. All the
 * random choices of a mutation come from the caller's generator, so the same text and generator
 * state give the same result. Mutations applied one after another continue one generator's
 * sequence, which is why a single seed is enough to replay a whole chain of them.
 */
#include "testing/state_file_fuzz.h"

#include <cstdlib>
#include <string>

#include "testing/run_counts.h"

namespace testing_support {
namespace {

// A zero bound gives 0 and draws nothing from the generator; otherwise the result is below
// `bound`.
std::size_t pick(std::mt19937_64& random, std::size_t bound) {
  return bound == 0 ? 0 : static_cast<std::size_t>(random() % bound);
}

const char* const kPieces[] = {
    "\"server_url\":\"x\",",
    "\"email\":\"e\",",
    "\"local_root\":\"/r\",",
    "null",
    "true",
    "1e309",
    "-0",
    "0.5",
    "-12345678901234567890",
    "18446744073709551616",
    "\"\\u0000\"",
    "\"\\ud800\"",
    "\xFF",
    "\xC3",
    "\xED\xA0\x80",
    "{}",
    "[]",
    ",",
    ":",
    "\"",
    "\\",
    "}{",
    "\"unknown\":[1,[2,[3]]],",
    " ",
    "\n",
};

}  // namespace

std::string mutate_json_text(std::string text, std::mt19937_64& random) {
  // May equal the text's size, since insert, erase and resize all accept the end as a position,
  // even in an empty text.
  const std::size_t at = pick(random, text.size() + 1);
  switch (random() % 8) {
    case 0:  // flip a byte
      // The mask is 1 to 255, never 0, so the chosen byte always changes.
      if (!text.empty()) text[pick(random, text.size())] ^= static_cast<char>(1 + random() % 255);
      break;
    case 1:  // cut
      text.resize(at);
      break;
    case 2:  // drop a span
      text.erase(at, pick(random, 8) + 1);
      break;
    case 3:  // insert a piece
      text.insert(at, kPieces[pick(random, std::size(kPieces))]);
      break;
    case 4: {  // repeat a member: copy the text after the opening brace up to a comma
      const std::size_t open = text.find('{');
      const std::size_t comma = text.find(',', open == std::string::npos ? 0 : open);
      if (open != std::string::npos && comma != std::string::npos) {
        // The copied length includes the comma, so the copy is a complete member: {"a":1,"b":2}
        // has its brace at 0 and its comma at 6, and becomes {"a":1,"a":1,"b":2}.
        text.insert(open + 1, text.substr(open + 1, comma - open));
      }
      break;
    }
    case 5: {  // deep nesting as a value
      const std::size_t depth = 1 + pick(random, 300);
      text.insert(at, std::string(depth, '[') + std::string(depth, ']'));
      break;
    }
    case 6: {  // a huge text
      text.insert(at, std::string(1 + pick(random, 100'000), 'a'));
      break;
    }
    default: {  // a number in place of a text value
      const std::size_t quote = text.find('"', at);
      if (quote != std::string::npos) text.insert(quote, "-1.5e-3");
      break;
    }
  }
  return text;
}

std::vector<std::uint64_t> fuzz_seeds(std::size_t fallback_runs) {
  if (const char* one = std::getenv("VELUCARTA_FUZZ_SEED")) {
    // Read as decimal; a value that does not start with a number gives seed 0.
    return {std::strtoull(one, nullptr, 10)};
  }
  const std::size_t runs = runs_from_env("VELUCARTA_FUZZ_RUNS", fallback_runs);
  std::random_device device;
  const std::uint64_t start = (static_cast<std::uint64_t>(device()) << 32) | device();
  std::vector<std::uint64_t> seeds;
  seeds.reserve(runs);
  for (std::size_t i = 0; i < runs; ++i) seeds.push_back(start + i);
  return seeds;
}

}  // namespace testing_support
