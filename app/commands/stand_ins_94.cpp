// Stand-in until the command dispatcher lands: no command is known yet.
#include "app/shell/invocation.h"

namespace app::main {

bool invoke_handler(const App&, shell::Invocation&) { return false; }

}  // namespace app::main
