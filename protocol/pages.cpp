/*
 * Reads listing pages, single changes and change pages from parsed values. The argument is moved
 * on into the record frame, so a caller that moves its value in pays for no copy.
 */
#include "protocol/pages.h"

#include <utility>

#include "protocol/json_value/record.h"

namespace protocol {

std::expected<TreePage, DecodeError> TreePage::from_value(nlohmann::json value) {
  return json_value::read_record<TreePage>(std::move(value));
}

std::expected<Change, DecodeError> Change::from_value(nlohmann::json value) {
  return json_value::read_record<Change>(std::move(value));
}

std::expected<ChangesPage, DecodeError> ChangesPage::from_value(nlohmann::json value) {
  return json_value::read_record<ChangesPage>(std::move(value));
}

}  // namespace protocol
