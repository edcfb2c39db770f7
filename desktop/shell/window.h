// The desktop window over GTK 3 and WebKitGTK: one frameless window whose web view shows the
// built-in web application from the custom scheme "lanquant-app", with the bound methods
// reachable from the page's scripts and events pushed to it.
//
// Page <-> program messages (JSON text through the script message handler "lanquant"):
//   page:    {"kind": "ready"}                               the page's bridge module listens
//            {"kind": "call", "id": n, "method": m, "args": [...]}
//            {"kind": "window", "op": "minimise" | "toggleMaximise" | "quit" | "startDrag"
//                                     | "startResize", "edge": "n" | "ne" | ... }
//            {"kind": "openURL", "url": u}                   http and https only
//   program: window.__lanquant.receive({"id": n, "result": v} | {"id": n, "error": text}
//                                      | {"event": name, "payload": v})
// A download the page starts (a link with "download", a blob it made) is never written out of
// sight: it opens the shell's save dialog, and its end is told to the page as the event
// "download" {"name": the suggested name, "status": "saved" | "cancelled" | "failed",
// "path": where it went, "error": why it failed}.
// Answers and events share one queue drained on the main loop, so they arrive in order; the
// queue waits while the page is (re)loading.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "desktop/shell/assets.h"
#include "desktop/shell/bindings.h"
#include "desktop/shell/runtime.h"
#include "engine/common/error.h"

namespace tamor::desktop::shell {

inline constexpr const char* kAppScheme = "lanquant-app";

struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::filesystem::path web_data_dir;  // browser storage that survives restarts
  // When set: once the page shows the program's version, write a picture of the window here
  // and close (used to check that the window starts on a machine with a virtual display).
  std::filesystem::path screenshot;
  // Test-only: when set, a download is saved as the suggested file name in this folder
  // instead of asking the user (as the browser bridge's save dialog does).
  std::filesystem::path test_save_dir;
};

struct WindowHooks {
  std::function<void(Runtime*)> startup;  // before the page loads
  std::function<void()> shutdown;         // after the window closed
  std::function<void()> page_loading;     // the page starts loading (again)
  std::function<void(const std::string&)> log;
};

// Runs the window until it closes or the page asks to quit. Fails when the window framework
// cannot start (no display). methods and assets must outlive the call. When bound calls are
// still running after the window closed (and the shutdown hook ran), the process ends at
// once: they end with it, as the engine's own jobs do.
Status RunWindow(const WindowOptions& options, const MethodTable& methods, std::span<const Asset> assets,
                 const WindowHooks& hooks);

}  // namespace tamor::desktop::shell
