/*
 * Brings the main window forward for a second launch, unless an exact match anywhere in its
 * arguments stops it.
 */
#include "app/gtk/second_instance.h"

#include <algorithm>

#include "app/core/shell.h"

namespace app::main {

void on_second_instance(const App& app, std::vector<std::string> arguments,
                        std::string /*working_dir*/) {
  if (std::ranges::find(arguments, kMinimizedArgument) != arguments.end()) return;
  app.shell().show_main_window();
}

}  // namespace app::main
