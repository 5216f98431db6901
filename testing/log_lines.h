// The lines of the service's log file as a test reads them back: each line's level and message,
// without its timestamp, in the order they were written.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/logfile.h"

namespace test_support {

inline std::vector<std::string> log_lines_in(const std::filesystem::path& logs) {
  std::ifstream in(logs / service::logfile::kFileName);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

}  // namespace test_support
