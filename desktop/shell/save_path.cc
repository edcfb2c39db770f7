#include "desktop/shell/save_path.h"

#include <filesystem>
#include <system_error>

#include "engine/common/json.h"

namespace tamor::desktop::shell {

std::string SafeFileName(std::string_view suggested, std::string_view fallback) {
  std::string name = std::filesystem::path(std::string(suggested)).filename().string();
  if (name.empty() || name == "." || name == "..") return std::string(fallback);
  return name;
}

std::string FileExtension(std::string_view name) {
  size_t sep = name.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return {};
  return std::string(last.substr(dot));
}

SaveDialogOptions DownloadDialogOptions(std::string_view suggested_name) {
  struct Kind {
    std::string_view ext;
    std::string_view filter;
  };
  static constexpr Kind kKinds[] = {
      {".webm", "WebM 视频 (*.webm)"}, {".png", "PNG (*.png)"}, {".csv", "CSV (*.csv)"},
      {".md", "Markdown (*.md)"},     {".json", "JSON (*.json)"},
  };
  SaveDialogOptions dialog{"另存为", SafeFileName(suggested_name, "download"), {}};
  std::string ext = FileExtension(dialog.default_name);
  for (const Kind& k : kKinds) {
    if (!ext.empty() && EqualFoldASCII(ext, k.ext)) dialog.filters.push_back({std::string(k.filter), "*" + std::string(k.ext)});
  }
  dialog.filters.push_back({"All Files (*.*)", "*.*"});
  return dialog;
}

SavePathChoice CompleteSavePath(const std::string& chosen, std::string_view ext, const SaveDialogOptions& dialog) {
  if (ext.empty() || (chosen.size() >= ext.size() && EqualFoldASCII(chosen.substr(chosen.size() - ext.size()), ext))) {
    return {chosen, std::nullopt};
  }
  // The dialog asked before replacing only the path it was given; the file with the extension
  // added is another one, so an existing one goes back to the dialog to be confirmed.
  std::string path = chosen + std::string(ext);
  std::error_code ec;  // a path that cannot be looked at is left to the write to report
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {path, std::nullopt};
  SaveDialogOptions again = dialog;
  size_t sep = path.find_last_of("/\\");
  again.default_folder = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
  again.default_name = path.substr(again.default_folder.size());
  return {path, again};
}

}  // namespace tamor::desktop::shell
