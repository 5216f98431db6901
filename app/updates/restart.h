// The program started again in this process's place: the file the running copy names (the
// installed update, after an install), with the arguments this process was started with. GLib
// opens its bus sockets close-on-exec, so the new program claims the single-instance name alone.
#pragma once

#include <string>
#include <vector>

namespace app::updates {

// Executes `program` with `arguments` (the first is the program's name as it was started);
// returns only when that failed, with why.
std::string exec_program(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace app::updates
