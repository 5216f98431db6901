// The pure parts of mass-change detection: the sliding-window count of recent changes, the
// shared folders a server-side deletion would reach, and what a category reads as in a report
// and an event. The engine's own detection and resolution are members of `Engine`
// (engine/pass/mass_change.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/db/mass_change_summary.h"
#include "engine/db/mass_table.h"
#include "engine/pass_types.h"
#include "protocol/report_bodies.h"
#include "protocol/wire_enums.h"

namespace engine {

// How many of `times` lie within `window` before `now`: now - t <= window, a time after now
// counting as now. A negative time (never written by the engine) counts as time 0.
std::uint64_t count_within_window(std::span<const std::int64_t> times, std::uint64_t now,
                                  std::uint64_t window);

// The shared folders (remote folder rows with the shared flag, in node-id order) that deleting
// `candidates` on the server would reach, each once: a shared folder that is itself a candidate
// gives the candidate's path; one below a candidate gives that candidate's path (its trailing
// "/" dropped) and the names down to the shared folder, each name the local one where the node
// has a base row. The walk up from a shared folder stops at a missing row, a row without
// parent, or after kMaxParentSteps rows (the server's rows may form a cycle).
std::vector<std::string> shared_folders_hit(const PassContext& pass,
                                            const CandidateRefs& candidates);

protocol::MassChangeKind mass_change_kind(db::MassCategory category);
protocol::ChangeDirection mass_change_direction(db::MassCategory category);

// The report of `change` to the server: its id, kind and direction, the number of its items,
// the first 20 paths of its sample and `decision`; `window_s` as given.
protocol::MassChangeReport mass_change_report(const db::MassChange& change,
                                              protocol::MassChangeDecision decision,
                                              std::uint64_t window_s);

}  // namespace engine
