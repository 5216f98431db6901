/*
 * Maps mass-change records to rows of the `mass` table and back. On the way in, enums become fixed
 * texts and each list becomes one JSON text column; on the way out, load_mass reverses both, with
 * a fallback for enum texts or lists it cannot read. Such fallbacks do not fail the load, but an
 * error reported by the database helpers is still returned to the caller.
 */
#include "engine/db/mass_table.h"

#include <utility>

#include "engine/db/table_support.h"
#include "engine/db/text_payloads.h"

namespace engine::db {

namespace {

// One table of texts per enum, in declaration order, read and written through the same table.
constexpr std::array<std::string_view, 4> kCategoryTexts{"delete_upload", "delete_download",
                                                         "modify_upload", "modify_download"};
// The position of a text is the numeric value of its MassState, so a new state needs its text at
// the same place in this array.
constexpr std::array<std::string_view, 3> kStateTexts{"pending", "approved", "rejected"};

// The index of the matching text becomes the enum value: "modify_upload" is at index 2 and gives
// ModifyUpload. The comparison is exact, so a different letter case gives the fallback.
template <class Enum, std::size_t N>
Enum from_text(const std::array<std::string_view, N>& texts, std::string_view text, Enum fallback) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  return fallback;
}

// A damaged list is read as none at all rather than failing the load: the records are advisory
// bookkeeping, and one bad row must not stop every sync pass.
std::vector<std::string> list_or_empty(std::string_view text) {
  auto list = parse_string_list(text);
  if (!list) return {};
  return std::move(*list);
}

}  // namespace

std::string_view mass_category_text(MassCategory category) {
  return kCategoryTexts[static_cast<std::size_t>(category)];
}

std::string_view mass_state_text(MassState state) {
  return kStateTexts[static_cast<std::size_t>(state)];
}

MassCategory mass_category_from_text(std::string_view text) {
  return from_text(kCategoryTexts, text, MassCategory::DeleteUpload);
}

MassState mass_state_from_text(std::string_view text) {
  return from_text(kStateTexts, text, MassState::Pending);
}

DbResult<std::vector<MassChange>> load_mass(StateDb& db) {
  // Ordering by rowid gives first-stored order because the upsert updates a row in place and keeps
  // its rowid; INSERT OR REPLACE would give the row a new one.
  return load_list<MassChange>(
      db.connection(), "SELECT id,category,state,items,sample,shared FROM mass ORDER BY rowid",
      [](RowReader& r) {
        MassChange row;
        row.id = r.text(0);
        row.category = mass_category_from_text(r.text_view(1));
        row.state = mass_state_from_text(r.text_view(2));
        // Each list is parsed on its own, so unreadable items beside a readable sample of three
        // paths load as 0 and 3 entries.
        row.items = list_or_empty(r.text_view(3));
        row.sample = list_or_empty(r.text_view(4));
        row.shared = list_or_empty(r.text_view(5));
        return row;
      });
}

DbResult<void> upsert_mass(StateDb& db, const MassChange& change) {
  // The category is bound for a first insert but missing from the SET list, so storing a known id
  // with another category leaves the row's category as it was.
  return run_bound(db.connection(),
                   "INSERT INTO mass(id,category,state,items,sample,shared) "
                   "VALUES(?1,?2,?3,?4,?5,?6)\n"
                   "             ON CONFLICT(id) DO UPDATE SET state=excluded.state, "
                   "items=excluded.items, sample=excluded.sample, shared=excluded.shared",
                   [&](Statement& s) {
                     s.bind_text(1, change.id)
                         .bind_text(2, mass_category_text(change.category))
                         .bind_text(3, mass_state_text(change.state))
                         .bind_text(4, to_json_list(change.items))
                         .bind_text(5, to_json_list(change.sample))
                         .bind_text(6, to_json_list(change.shared));
                   });
}

DbResult<void> delete_mass(StateDb& db, std::string_view id) {
  // The lists are columns of the same row, so this one statement removes the whole record.
  return run_with_text(db.connection(), "DELETE FROM mass WHERE id=?1", id);
}

}  // namespace engine::db
