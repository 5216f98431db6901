/*
 * Rewrites the path texts inside an engine event. map_paths takes the variant out of the event,
 * lets std::visit pick the rule for the case it holds, changes the strings in place and wraps the
 * result in a new event. Cases with an empty rule, such as Progress or QuotaFull, pass through as
 * they are.
 */
#include "engine/event_paths.h"

#include <utility>
#include <variant>

#include "engine/engine_event.h"

namespace engine {
namespace {

// Joins several lambdas into one object that std::visit can call. The using line brings their call
// operators into one overload set; without it a call would be ambiguous between the bases.
template <class... Rules>
struct EveryVariant : Rules... {
  using Rules::operator()...;
};
// Lets the compiler work out the lambda types, which cannot be written by name.
template <class... Rules>
EveryVariant(Rules...) -> EveryVariant<Rules...>;

}  // namespace

std::vector<std::string> map_text_list(const std::vector<std::string>& list,
                                       const TextMapping& mapping) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const std::string& text : list) out.push_back(mapping(text));
  return out;
}

EngineEvent EngineEvent::map_paths(EngineEvent event, const TextMapping& mapping) {
  using E = EngineEventCases;
  const auto map = [&](std::string& text) { text = mapping(text); };
  const auto map_list = [&](std::vector<std::string>& list) {
    list = map_text_list(list, mapping);
  };
  // Serves any case with a member named path; IncompatibleName needs its own rule because its text
  // is in remote_path.
  const auto map_path = [&](auto& c) { map(c.path); };

  // One rule per variant and no catch-all: a variant added without a rule does not compile.
  Variant value = std::move(event).take();
  std::visit(EveryVariant{
                 [](E::StateChanged&) {},
                 [](E::Progress&) {},
                 [&](E::AttentionResolved& c) { map_path(c); },
                 [&](E::ItemSynced& c) { map_path(c); },
                 [&](E::Conflict& c) {
                   map(c.path);
                   map(c.conflict_copy);
                 },
                 [&](E::IncompatibleName& c) { map(c.remote_path); },
                 [&](E::Scanning& c) { map_path(c); },
                 [&](E::Rejected& c) { map_path(c); },
                 [&](E::ReadOnlyViolation& c) {
                   map(c.path);
                   // An absent copy stays absent. Mapping an empty text instead would invent a
                   // path.
                   if (c.conflict_copy) map(*c.conflict_copy);
                 },
                 [](E::QuotaFull&) {},
                 [](E::QuotaUpdated&) {},
                 [&](E::MassChangePending& c) {
                   map_list(c.sample_paths);
                   map_list(c.shared_folders);
                   map_list(c.paths);
                 },
                 [&](E::UploadGuardTriggered& c) { map_list(c.sample_paths); },
                 [&](E::Locked& c) { map_path(c); },
                 [&](E::ItemError& c) { map_path(c); },
                 [](E::FullResync&) {},
                 [&](E::ModifiedWhileRemoved& c) { map_path(c); },
                 [&](E::RenamedToExcluded& c) { map_path(c); },
                 [&](E::RoleRestricted& c) { map_path(c); },
                 [&](E::LocalCopySetAside& c) { map_path(c); },
                 [&](E::CrossPerimeterMove& c) { map_path(c); },
                 [&](E::SelectiveSetAside& c) { map_path(c); },
                 [](E::SpaceFreed&) {},
             },
             value);
  return EngineEvent(std::move(value));
}

}  // namespace engine
