// The program's entry. The desktop shell that runs here (start-up, windows, tray) comes with its
// own work; until then the entry builds the application handle from the user's environment, as
// the shell will, and ends.
#include "app/app.h"

int main() {
  const app::App application = app::App::from_environment();
  (void)application;
  return 0;
}
