/*
 * Checks and starts a downloaded installer on a thread of its own, then calls the quit hook after
 * a delay, sending any failure to the error hook instead. Install trims the path, counts the task
 * in running_ and queues a jthread that runs Check, adds the owner execute bit, calls the launcher
 * and waits quit_delay_. Each task lowers running_ under mu_ and signals cv_, which WaitIdle waits
 * on.
 */
#include "desktop/update/installer.h"

#include <system_error>

#include <fmt/format.h>

#include "desktop/update/service.h"
#include "desktop/update/signature.h"
#include "engine/common/gofmt.h"
#include "engine/data/filter.h"

namespace tamor::desktop::update {

namespace fs = std::filesystem;

Installer::Installer(fs::path downloads, std::string publisher_key, std::shared_ptr<Launcher> launcher,
                     std::chrono::milliseconds quit_delay)
    : downloads_(std::move(downloads)),
      publisher_key_(std::move(publisher_key)),
      launcher_(std::move(launcher)),
      quit_delay_(quit_delay) {}

Installer::~Installer() {
  // The tasks are moved out under the lock and joined when this local vector dies, outside the
  // lock, because each finishing task needs mu_; the members stay alive while they join.
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lk(mu_);
    tasks.swap(tasks_);
  }
  // Each jthread asks its task to stop and joins it.
}

Status Installer::Install(std::string_view path, Hooks hooks) {
  std::string trimmed(data::TrimSpace(path));
  if (trimmed.empty()) return Fail("empty installer path");
  std::lock_guard lk(mu_);
  ++running_;
  tasks_.emplace_back([this, trimmed = std::move(trimmed), hooks = std::move(hooks)](std::stop_token stop) {
    Run(stop, trimmed, hooks);
    std::lock_guard done(mu_);
    --running_;
    cv_.notify_all();
  });
  return Ok();
}

void Installer::WaitIdle() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return running_ == 0; });
}

Result<fs::path> Installer::Check(const std::string& path) const {
  const fs::path given(path);
  // A relative path is refused before any lookup, with the same text as a path outside the folder.
  if (!given.is_absolute()) return Failf("installer {} is not in the downloads folder", Quote(path));
  std::error_code ec;
  const fs::path real = fs::canonical(given, ec);
  if (ec) return Failf("installer {} cannot be read: {}", Quote(path), ec.message());
  fs::path folder = fs::canonical(downloads_, ec);
  // The resolved file's parent must equal the resolved downloads folder exactly, so a symlink or a
  // ".." leading out is refused, and so is any subfolder.
  if (ec || real.parent_path() != folder) return Failf("installer {} is not in the downloads folder", Quote(path));
  if (!fs::is_regular_file(real, ec)) return Failf("installer {} is not a file", Quote(path));
  fs::path sig = real;
  sig += kSignatureSuffix;
  if (auto ok = VerifyDetachedSignature(publisher_key_, real, sig); !ok) {
    return WrapErr(ok.error(), "installer signature check failed");
  }
  return real;
}

void Installer::Run(std::stop_token stop, const std::string& path, const Hooks& hooks) {
  auto report = [&](const std::string& text) {
    if (hooks.error) hooks.error(text);
  };
  auto real = Check(path);
  if (!real) return report(real.error().message());
  // A download is stored without execute rights; the launcher starts the file itself.
  std::error_code ec;
  fs::permissions(*real, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return report(fmt::format("installer {} cannot be made executable: {}", Quote(path), ec.message()));
  if (auto ran = launcher_->Run(stop, ElevatedCommand(real->string())); !ran) return report(ran.error().message());
  std::mutex m;
  std::unique_lock lk(m);
  std::condition_variable_any wait;
  // The predicate never holds, so this waits the full quit delay unless a stop, such as the one
  // the destructor requests, ends it early; no quit follows then.
  wait.wait_for(lk, stop, quit_delay_, [] { return false; });
  if (stop.stop_requested()) return;
  if (hooks.quit) hooks.quit();
}

}  // namespace tamor::desktop::update
