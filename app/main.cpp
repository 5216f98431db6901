// The program's entry: it builds the application handle from the user's environment (which
// resolves the folders every later step reads) and ends. No window or tray is opened here.
#include "app/app.h"

int main() {
  const app::App application = app::App::from_environment();
  (void)application;
  return 0;
}
