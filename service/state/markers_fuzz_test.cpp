#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "service/state/markers.h"
#include "testing/state_file_fuzz.h"

namespace service::state {
namespace {
namespace state_markers_fuzz_test {

TEST(StateFileFuzz, RootMarker) {
  testing_support::fuzz_state_reader<RootMarker>(
      {R"({"server_url":"https://a.example","email":"a@b.it"})",
       R"(["https://a.example","jos\u00e9@b.it"])",
       "{\n  \"email\": \"\xC3\xA9\",\n  \"x\": [1, {\"y\": null}],\n  \"server_url\": \"s\"\n}"},
      &testing_support::read_state_record<RootMarker>,
      [](const RootMarker& marker) { return marker.to_json(); });
}

TEST(StateFileFuzz, FolderOwner) {
  testing_support::fuzz_state_reader<FolderOwner>(
      {"{\n  \"server_url\": \"https://a.example\",\n  \"email\": \"a@b.it\"\n}",
       R"({"email":"tab\there","server_url":"q\"uote"})"},
      &testing_support::read_state_record<FolderOwner>,
      [](const FolderOwner& owner) { return owner.to_json(); });
}

TEST(StateFileFuzz, Binding) {
  testing_support::fuzz_state_reader<Binding>(
      {"{\n  \"server_url\": \"https://a.example\",\n  \"email\": \"a@b.it\",\n  \"local_root\": "
       "\"/home/a/Archivio\"\n}",
       R"(["s","e","/r\\x"])"},
      &testing_support::read_state_record<Binding>,
      [](const Binding& binding) { return binding.to_json().value_or(""); });
}

}  // namespace state_markers_fuzz_test
}  // namespace
}  // namespace service::state
