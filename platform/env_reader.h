// Reading the process environment through one small seam, so that code which follows the
// environment (the system proxy, the user's language) is tested on a table of values instead of
// calling setenv beside running threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The process environment; any thread.
class EnvReader {
 public:
  virtual ~EnvReader() = default;
  // None when unset or when the value is not UTF-8.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// Reads the process environment.
class ProcessEnvReader final : public EnvReader {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

// A fixed table in place of the process environment.
class MapEnvReader final : public EnvReader {
 public:
  explicit MapEnvReader(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace platform
