// The browser bridge: the bound-method table and the web application's files over HTTP on
// 127.0.0.1, for a browser on a machine without a display and for end-to-end tests.
//
// Every request needs the run's random token: either the cookie that opening
// "/?token=<token>" sets, or "Authorization: Bearer <token>". The Host header must name the
// bridge's own address and an Origin header, when sent, must be the bridge's own origin, so
// neither another web site nor a rebound DNS name can drive the program.
//
//   POST /bridge/call   {"method": name, "args": [...]} -> {"result": v} or {"error": text}
//   GET  /bridge/events server-sent events, one "data: {"event": name, "payload": v}" each
//   GET  /...           the web application's files
//
// A stalled or greedy client cannot lock the others out: the head and body of a request must
// arrive within a deadline (else the connection is closed), bodies have a size cap (413), and
// event streams are capped below the number of connection workers (503 beyond it), so calls
// always find a worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "desktop/shell/assets.h"
#include "desktop/shell/bindings.h"
#include "desktop/shell/runtime.h"
#include "engine/common/error.h"

namespace httplib {
class Server;
}

namespace tamor::desktop::shell {

struct BridgeLimits {
  // From the first byte of a request to the last byte of its body.
  std::chrono::milliseconds request_deadline{10000};
  // Chart images travel as data URLs in call arguments; a few megabytes at most.
  size_t max_body_bytes = 16u << 20;
  size_t max_event_streams = 16;
  // Connections served at once: open streams, calls waiting for their answers, and clients
  // still sending a request.
  size_t workers = 128;
};

class Bridge final : public Runtime {
 public:
  struct Hooks {
    std::function<void()> page_loading;  // the page (index.html) is being loaded
    // Test-only: when set, the save dialog answers the suggested file name in this folder
    // instead of failing (so the end-to-end tests can check what an export wrote).
    std::filesystem::path test_save_dir;
    // Ends the program (the bridge has no window to close); unset, Quit does nothing.
    std::function<void()> quit;
  };

  using Limits = BridgeLimits;

  // methods and assets must outlive the bridge.
  Bridge(const MethodTable& methods, std::span<const Asset> assets, Hooks hooks = {}, Limits limits = {});
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Binds 127.0.0.1 at port (0: a free one) and serves from a thread of its own.
  Status Start(int port);
  // Stops serving: open event streams end, running calls finish.
  void Stop();

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // The address to open in a browser: "http://127.0.0.1:<port>/?token=<token>".
  std::string OpenURL() const;

  // Runtime: events go to every open event stream; there is no window to show, and no
  // save dialog (the page saves through the browser) but the test folder of the hooks.
  void Emit(std::string_view name, const OJson& payload) override;
  void ShowWindow() override {}
  Result<std::string> SaveFileDialog(const SaveDialogOptions& options) override;
  void Quit() override {
    if (hooks_.quit) hooks_.quit();
  }

 private:
  struct Stream;
  void Route();
  bool Authorised(const std::string& cookie, const std::string& authorization) const;
  bool SameOrigin(const std::string& host, const std::string& origin) const;

  const MethodTable& methods_;
  std::span<const Asset> assets_;
  Hooks hooks_;
  Limits limits_;
  std::string token_;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread serve_thread_;
  CallRunner runner_;

  std::mutex streams_mu_;
  std::condition_variable streams_cv_;
  std::set<std::shared_ptr<Stream>> streams_;
  bool stopping_ = false;
};

}  // namespace tamor::desktop::shell
