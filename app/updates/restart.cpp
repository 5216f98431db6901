/*
 * Builds the null-terminated argument array that execv needs from pointers into the caller's
 * strings, which are not copied.
 */
#include "app/updates/restart.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace app::updates {

std::string exec_program(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  // An empty list would otherwise make argv[0] null, so the program's path takes its place.
  if (arguments.empty()) argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return "avvio di " + program + " non riuscito: " + std::strerror(errno);
}

}  // namespace app::updates
