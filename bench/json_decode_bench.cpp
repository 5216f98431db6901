// What reading a large answer costs on each decoding path: one body holding a list of 10,000
// entry-shaped objects, declared through the same record frame as the protocol's records,
// decoded straight from the text by the pull reader (from memory, and from a stream delivering
// 16 KiB reads), and by parsing it into a value first and reading the record from the value.
// The text path builds no tree, so it should win by a wide margin; the ratio benchmark times
// both paths in every iteration and reports value path / text path. A second ratio reads the
// same body as a tree page whose links are read leniently, as the records with a "web_url"
// read them, against nlohmann::json::parse and the value path.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "protocol/entry.h"
#include "protocol/json_record.h"
#include "protocol/json_text/lenient_readers.h"
#include "protocol/json_text/record.h"
#include "protocol/json_text/test_sources.h"
#include "protocol/json_value/parse.h"
#include "protocol/json_value/record.h"
#include "protocol/wire_enums.h"

namespace {

using namespace protocol;

bool default_true() { return true; }
bool default_false() { return false; }

// The link member as the records with a lenient "web_url" read it, on either path.
struct LenientLink {
  using Value = std::optional<std::string>;
  static json_record::Result<Value> from_text(json_text::Reader& reader) {
    return web_url_from_reader(reader);
  }
  static json_record::Result<Value> from_value(nlohmann::json& value) {
    return Entry::web_url_from_value(value);
  }
};

// Shaped like a remote entry: the same member kinds and presence rules. `Link` is the reader of
// "web_url" (void: a plain optional text).
template <typename Link>
struct BasicBenchEntry {
  std::string id;
  std::optional<std::string> parent_id;
  std::string name;
  std::string path;
  NodeKind kind = NodeKind::File;
  std::uint64_t size = 0;
  std::optional<std::string> sha256;
  std::string revision;
  std::optional<AvailabilityStatus> status;
  std::optional<ReadOnlyReason> read_only;
  bool downloadable = true;
  std::optional<std::string> modified_at;
  bool shared_with_others = false;
  std::optional<std::string> web_url;

  static constexpr auto json_declaration() {
    using namespace json_record;
    using BenchEntry = BasicBenchEntry;
    return declare<BenchEntry>(
        "BenchEntry", required("id", &BenchEntry::id),
        optional_positional("parent_id", &BenchEntry::parent_id),
        required("name", &BenchEntry::name), required("path", &BenchEntry::path),
        required("kind", &BenchEntry::kind), required("size", &BenchEntry::size),
        optional("sha256", &BenchEntry::sha256), required("revision", &BenchEntry::revision),
        optional("status", &BenchEntry::status), optional("read_only", &BenchEntry::read_only),
        defaulted("downloadable", &BenchEntry::downloadable, default_true),
        optional("modified_at", &BenchEntry::modified_at),
        defaulted("shared_with_others", &BenchEntry::shared_with_others, default_false),
        optional<Link>("web_url", &BenchEntry::web_url));
  }
  friend bool operator==(const BasicBenchEntry&, const BasicBenchEntry&) = default;
};

template <typename Link>
struct BasicBenchPage {
  std::vector<BasicBenchEntry<Link>> entries;
  std::optional<std::string> next_page_token;

  static constexpr auto json_declaration() {
    using namespace json_record;
    using BenchPage = BasicBenchPage;
    return declare<BenchPage>("BenchPage", required("entries", &BenchPage::entries),
                              optional("next_page_token", &BenchPage::next_page_token));
  }
};

using BenchPage = BasicBenchPage<void>;
// A tree page: every entry carries a link, read leniently.
using LinkedTreePage = BasicBenchPage<LenientLink>;

constexpr int kEntries = 10'000;

std::string make_body() {
  std::string body = "{\"entries\":[";
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) body += ',';
    body += "{\"id\":\"node-" + n + "\",\"parent_id\":\"node-" + std::to_string(i / 100) +
            "\",\"name\":\"Relazione trimestrale " + n + ".pdf\",\"path\":\"/Progetti/Cartella " +
            std::to_string(i / 100) + "/Relazione trimestrale " + n +
            ".pdf\",\"kind\":\"file\",\"size\":" + std::to_string(1000 + i * 37) +
            ",\"sha256\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\","
            "\"revision\":\"r" +
            n +
            "\",\"status\":\"available\",\"read_only\":null,\"downloadable\":true,"
            "\"modified_at\":\"2026-03-14T09:26:53.589Z\",\"shared_with_others\":false,"
            "\"web_url\":\"https://archivio.example/file/node-" +
            n + "\",\"preview\":{\"pages\":[1,2,3],\"thumb\":null}}";
  }
  body += "],\"next_page_token\":null}";
  return body;
}

const std::string& body() {
  static const std::string made = make_body();
  return made;
}

template <typename Page = BenchPage>
std::size_t text_path(const std::string& text) {
  auto page = json_text::read_body<Page>(text);
  if (!page) std::abort();
  return page->entries.size();
}

std::size_t streamed_text_path(const std::string& text) {
  json_text::test_support::ScriptedStream stream(text, {{16 * 1024}, false, std::nullopt});
  auto page = json_text::read_body<BenchPage>(stream);
  if (!page) std::abort();
  return page->entries.size();
}

// The client's own value path: the pull reader builds the value, the record reads it.
template <typename Page = BenchPage>
std::size_t value_path(const std::string& text) {
  auto value = json_value::parse_body(text);
  if (!value) std::abort();
  auto page = json_value::read_record<Page>(std::move(*value));
  if (!page) std::abort();
  return page->entries.size();
}

// The packaged parser building the value, the record reading it.
template <typename Page>
std::size_t packaged_value_path(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) std::abort();
  auto page = json_value::read_record<Page>(std::move(value));
  if (!page) std::abort();
  return page->entries.size();
}

// Both paths must read the same record, or the comparison means nothing.
template <typename Page = BenchPage>
void check_paths_agree() {
  static const bool checked = [] {
    auto from_text = json_text::read_body<Page>(body());
    auto value = json_value::parse_body(body());
    if (!from_text || !value) std::abort();
    auto from_value = json_value::read_record<Page>(std::move(*value));
    if (!from_value || from_text->entries != from_value->entries ||
        from_text->entries.size() != static_cast<std::size_t>(kEntries)) {
      std::abort();
    }
    return true;
  }();
  benchmark::DoNotOptimize(checked);
}

void run(benchmark::State& state, std::size_t (*decode)(const std::string&)) {
  check_paths_agree();
  for (auto _ : state) benchmark::DoNotOptimize(decode(body()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body().size()));
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_TextPath(benchmark::State& state) { run(state, text_path); }
BENCHMARK(BM_TextPath)->Unit(benchmark::kMillisecond);

void BM_TextPathStreamed(benchmark::State& state) { run(state, streamed_text_path); }
BENCHMARK(BM_TextPathStreamed)->Unit(benchmark::kMillisecond);

void BM_ParseThenValuePath(benchmark::State& state) { run(state, value_path); }
BENCHMARK(BM_ParseThenValuePath)->Unit(benchmark::kMillisecond);

// Both paths in every iteration, alternating which goes first: "ratio" is the value path's
// time over the text path's, with each path's rate in MB/s beside it.
template <typename Page>
void value_over_text_ratio(benchmark::State& state,
                           std::size_t (*value_decode)(const std::string&)) {
  using Clock = std::chrono::steady_clock;
  check_paths_agree<Page>();
  Clock::duration text{};
  Clock::duration value{};
  bool text_first = true;
  for (auto _ : state) {
    const auto time_text = [&] {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(text_path<Page>(body()));
      text += Clock::now() - start;
    };
    const auto time_value = [&] {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(value_decode(body()));
      value += Clock::now() - start;
    };
    if (text_first) {
      time_text();
      time_value();
    } else {
      time_value();
      time_text();
    }
    text_first = !text_first;
  }
  const auto megabytes_per_second = [&](Clock::duration total) {
    const double seconds = std::chrono::duration<double>(total).count();
    return seconds > 0 ? static_cast<double>(body().size()) *
                             static_cast<double>(state.iterations()) / seconds / 1e6
                       : 0.0;
  };
  state.counters["text_MB/s"] = megabytes_per_second(text);
  state.counters["value_MB/s"] = megabytes_per_second(value);
  state.counters["ratio"] =
      text.count() > 0 ? static_cast<double>(value.count()) / static_cast<double>(text.count()) : 0;
}

void BM_ValueOverTextRatio(benchmark::State& state) {
  value_over_text_ratio<BenchPage>(state, value_path<BenchPage>);
}
BENCHMARK(BM_ValueOverTextRatio)->Unit(benchmark::kMillisecond);

void BM_LinkedTreePageRatio(benchmark::State& state) {
  value_over_text_ratio<LinkedTreePage>(state, packaged_value_path<LinkedTreePage>);
}
BENCHMARK(BM_LinkedTreePageRatio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
