// The bound update methods: the check and the download work with or without an engine (only
// a missing update service refuses them); the installer's start answers at once and reports
// its failures as "update:install_error".
#include "desktop/app.h"
#include "desktop/shell/bind.h"
#include "desktop/update/installer.h"
#include "desktop/update/service.h"

namespace tamor::desktop {

Result<update::Info> App::CheckUpdate() {
  if (!update_) return Fail(update::kErrNoService);
  return update_->CheckUpdate(Context::Background());
}

Result<std::string> App::DownloadUpdate(const std::string& url) {
  if (!update_) return Fail(update::kErrNoService);
  auto progress = [this](int64_t written, int64_t total) {
    OJson p = OJson::object();
    p["downloaded"] = written;
    p["total"] = total;
    if (shell::Runtime* r = runtime_.load()) r->Emit("update:download_progress", p);
  };
  TAMOR_ASSIGN(std::filesystem::path path, update_->DownloadUpdate(Context::Background(), url, progress));
  return path.string();
}

Status App::InstallUpdate(const std::string& path) {
  if (!installer_) return Fail(update::kErrNoService);
  return installer_->Install(path, {
      .error = [this](const std::string& text) {
        if (shell::Runtime* r = runtime_.load()) r->Emit("update:install_error", OJson(text));
      },
      .quit = [this] {
        if (shell::Runtime* r = runtime_.load()) r->Quit();
      },
  });
}

void App::BindUpdateMethods() {
  shell::Bind(methods_, "CheckUpdate", [this] { return CheckUpdate(); });
  shell::Bind(methods_, "DownloadUpdate", [this](const std::string& url) { return DownloadUpdate(url); });
  shell::Bind(methods_, "InstallUpdate", [this](const std::string& path) { return InstallUpdate(path); });
}

}  // namespace tamor::desktop
