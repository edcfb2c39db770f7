// The program's entry: finds the data folder, makes sure only one program runs on it, and
// runs the desktop window (or, with --bridge, the browser bridge) around the application
// object.
//
//   lanquant [--bridge[=port]] [--screenshot=<file.png>] [lanquant://...]
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "desktop/app.h"
#include "desktop/paths.h"
#include "desktop/shell/assets.h"
#include "desktop/shell/bridge.h"
#include "desktop/shell/single_instance.h"
#include "desktop/shell/window.h"
#include "desktop/test_seams.h"
#include "engine/common/run_memory.h"
#include "engine/data/sqlite/secret_store.h"

namespace {

using namespace tamor;
using namespace tamor::desktop;

// Only the flags below are known; any other argument, the deep link included, is ignored here.
struct Options {
  bool bridge = false;
  int bridge_port = 0;  // 0: a free port
  std::string screenshot;
};

// A later flag overrides an earlier one. "--bridge=8080" gives port 8080, while "--bridge=",
// "--bridge=80x", "--bridge=-1" and "--bridge=70000" fail.
Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (const std::string& a : args) {
    if (a == "--bridge") {
      o.bridge = true;
    } else if (a.starts_with("--bridge=")) {
      o.bridge = true;
      // 9 is the length of "--bridge=".
      std::string_view v = std::string_view(a).substr(9);
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.bridge_port);
      if (ec != std::errc() || end != v.data() + v.size() || o.bridge_port < 0 || o.bridge_port > 65535) {
        return Failf("--bridge: {} is not a port number", std::string(v));
      }
    } else if (a.starts_with("--screenshot=")) {
      // 13 is the length of "--screenshot=".
      o.screenshot = a.substr(13);
      if (o.screenshot.empty()) return Fail("--screenshot: a file name is needed");
    }
  }
  return o;
}

// Prints the message to stderr and gives the exit status 1.
int Die(const Error& e) {
  std::fprintf(stderr, "Error: %s\n", e.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  KeepRunMemory();  // before any thread starts
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = ParseOptions(args);
  if (!options) return Die(options.error());
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The bridge waits for these on the main thread; every thread started later inherits the mask.
  if (options->bridge) pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  App app;
  // The link from this start waits until the page asks for it; no link means an empty string,
  // which Set ignores.
  app.SetPendingDeepLink(ExtractDeepLink(args));
  if (const TestSeams& seams = GetTestSeams(); !seams.launch_log.empty()) {
    app.UseLauncher(CommandLogLauncher(seams.launch_log));
  }
  if (const TestSeams& seams = GetTestSeams(); !seams.publisher_key.empty()) app.UsePublisherKey(seams.publisher_key);

  auto config_dir = UserConfigDir();
  if (!config_dir) return Die(config_dir.error());
  DataDir data(*config_dir);
  ErrorLog log(data.File("error.log"));
  auto write_log = [&log](const std::string& text) { log.Write(text); };
  MigrateLegacyDataDir(data, write_log);

  // When another program already holds the data folder, the arguments are handed to it and this
  // start exits with 0; otherwise the lock is held until stop.
  auto acquired = shell::InstanceLock::Acquire(data.path(), args);
  if (!acquired) return Die(acquired.error());
  if (std::holds_alternative<shell::InstanceLock::Forwarded>(*acquired)) return 0;
  auto instance = std::move(std::get<std::unique_ptr<shell::InstanceLock>>(*acquired));
  // Links from later starts reach the app through HandleSecondInstanceArgs.
  instance->Listen([&app](shell::SecondStart start) { app.HandleSecondInstanceArgs(start.args); });

  auto secrets = sqlite::DefaultProtectedStore(data.path());
  // Both the bridge and the window end through this, and the order matters: the lock goes first,
  // so no second start reaches an app that is shutting down.
  auto stop = [&] {
    instance.reset();  // no second start may reach the runtime once it is gone
    app.Shutdown();
  };

  if (options->bridge) {
    shell::Bridge::Hooks bridge_hooks;
    bridge_hooks.page_loading = [&app] { app.PageLoading(); };
    bridge_hooks.test_save_dir = GetTestSeams().save_dir;
    // The main thread waits for the stop signals; quitting sends one to the process.
    bridge_hooks.quit = [] { ::kill(::getpid(), SIGTERM); };
    // The hooks are moved into the bridge; the app starts up on it before the bridge is started on
    // its port.
    shell::Bridge bridge(app.methods(), shell::EmbeddedWebAssets(), std::move(bridge_hooks));
    app.Startup(&bridge, data, log, secrets);
    if (auto started = bridge.Start(options->bridge_port); !started) return Die(started.error());
    std::printf("bridge: %s\n", bridge.OpenURL().c_str());
    std::fflush(stdout);
    int sig = 0;
    // The main thread blocks until SIGINT or SIGTERM arrives, including the SIGTERM sent by quit;
    // the app then shuts down before the bridge stops.
    sigwait(&stop_signals, &sig);
    stop();
    bridge.Stop();
    return 0;
  }

  shell::WindowOptions window;
  window.title = "岚桉量化";
  window.width = 1280;
  window.height = 820;
  window.min_width = 960;
  window.min_height = 640;
  window.web_data_dir = data.File("webview");
  window.screenshot = options->screenshot;
  window.test_save_dir = GetTestSeams().save_dir;
  shell::WindowHooks hooks;
  // The app starts up on the window's runtime, which the window passes to this hook.
  hooks.startup = [&](shell::Runtime* runtime) { app.Startup(runtime, data, log, secrets); };
  hooks.shutdown = stop;
  hooks.page_loading = [&app] { app.PageLoading(); };
  hooks.log = write_log;
  // RunWindow returns when the window ends; if it fails, the error is printed and the program
  // exits with 1.
  if (auto ran = shell::RunWindow(window, app.methods(), shell::EmbeddedWebAssets(), hooks); !ran) {
    return Die(ran.error());
  }
  return 0;
}
