// The program's entry. Asked for the self-report, it prints it and ends before anything else is
// set up (no window, no log line, no bus name, so it works beside a running instance and without
// a display). Otherwise it builds the application context on a thread with a large stack,
// claims the application's name on the session bus (a second launch hands its arguments to the
// running instance and ends), opens the main window and runs the setup step once the loop runs.
// The loop ends only when something asks the application to exit; the geometry not yet written
// is written then. The demonstration archive's authority (app/gtk/demo_authority.h) is read
// before anything else starts, so a bad file ends the program before any client exists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include "app/assets/front_end_assets.h"
#include "app/context/app_context.h"
#include "app/core/app_folders.h"
#include "app/core/product.h"
#include "app/core/seams.h"
#include "app/gtk/demo_authority.h"
#include "app/gtk/desktop.h"
#include "app/gtk/options.h"
#include "app/gtk/second_instance.h"
#include "app/updates/restart.h"
#include "service/logfile.h"

namespace {

constexpr int kStartFailed = 101;
constexpr int kBadDemoAuthority = 1;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<app::app_context::AppContext> context;
  bool failed = false;
};

void* build_context(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  try {
    job.context = app::app_context::build(app::assets::front_end_assets());
  } catch (...) {
    job.failed = true;
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it; ends the
// process with the start-failure code when that cannot be done.
app::app_context::AppContext context_or_exit() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
    std::exit(kStartFailed);
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    std::exit(kStartFailed);
  }
  return *std::move(job.context);
}

[[noreturn]] void start_failed(const std::string& why) {
  std::fprintf(stderr, "avvio dell'applicazione non riuscito: %s\n", why.c_str());
  std::exit(kStartFailed);
}

struct Running {
  const app::app_context::AppContext* context = nullptr;
  std::vector<std::string> arguments;
  std::unique_ptr<app::shell::Desktop> desktop;
  std::optional<app::shell::DemoAuthority> demo_authority;
  GtkApplication* application = nullptr;
  int exit_code = 0;
};

std::vector<std::string> arguments_of(GApplicationCommandLine* line) {
  int count = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(line, &count);
  return std::vector<std::string>(argv, argv + count);
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto& running = *static_cast<Running*>(data);
  if (g_application_command_line_get_is_remote(line)) {
    if (running.desktop) {
      const gchar* cwd = g_application_command_line_get_cwd(line);
      app::main::on_second_instance(running.desktop->app(), arguments_of(line),
                                    cwd != nullptr ? cwd : "");
    }
    return 0;
  }
  if (running.desktop) return 0;
  app::shell::Desktop::Options options;
  options.application = running.application;
  if (running.demo_authority) {
    options.bridge_seams.client_environment.trusted_ca_pem = running.demo_authority->pem;
  }
  options.quit = [&running](int code) {
    running.exit_code = code;
    g_application_quit(G_APPLICATION(running.application));
  };
  running.desktop = std::make_unique<app::shell::Desktop>(
      *running.context, app::AppFolders::from_environment(), std::move(options));
  if (auto built = running.desktop->build(); !built) start_failed(built.error());
  g_application_hold(G_APPLICATION(running.application));
  // The setup step runs once the loop is running, as the first thing it does.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto& started = *static_cast<Running*>(data);
        started.desktop->setup(started.arguments);
        // The log is open once the setup has run.
        if (started.demo_authority) {
          service::logfile::warn(app::shell::demo_authority_warning(*started.demo_authority));
        }
        return G_SOURCE_REMOVE;
      },
      &running, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  if (app::main::wants_self_report(arguments)) {
    const std::string report = app::main::self_report();
    std::fwrite(report.data(), 1, report.size(), stdout);
    return 0;
  }
  auto demo_authority = app::shell::demo_authority(std::getenv(app::shell::kDemoCaVariable));
  if (!demo_authority) {
    std::fprintf(stderr, "%s\n", demo_authority.error().c_str());
    return kBadDemoAuthority;
  }
  if (*demo_authority) {
    std::fprintf(stderr, "%s\n", app::shell::demo_authority_warning(**demo_authority).c_str());
  }
  // No updater service of the desktop's exists to register here: the key is read again by the
  // setup step, which says when updates are off.
  const app::app_context::AppContext context = context_or_exit();

  // This thread owns the default main context for the process's life: the window's toolkit is
  // touched here only, and the window, made here, checks that its main-thread methods are too.
  g_main_context_acquire(g_main_context_default());
  if (!gtk_init_check(nullptr, nullptr)) start_failed("no display can be opened");

  Running running;
  running.context = &context;
  running.arguments = arguments;
  running.demo_authority = std::move(*demo_authority);
  int status = 0;
  bool restart = false;
  std::optional<std::string> program;
  {
    // Let go of before a restart, which claims the application's name again.
    g_autoptr(GtkApplication) application = gtk_application_new(
        std::string(app::product::kAppId).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    running.application = application;
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &running);
    status = g_application_run(G_APPLICATION(application), argc, argv);
    if (running.desktop) {
      restart = running.desktop->shell().restart_requested();
      // Found at start: after an install /proc/self/exe names the replaced file, not its
      // successor.
      program = running.desktop->app().seams().updater.running_copy.program;
      running.desktop->shut_down();
      running.desktop.reset();
    }
    running.application = nullptr;
  }
  if (restart && program) {
    const std::string failure = app::updates::exec_program(*program, arguments);
    std::fprintf(stderr, "%s\n", failure.c_str());
  }
  return status != 0 ? status : running.exit_code;
}
