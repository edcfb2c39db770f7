// The save-file dialogs behind SaveTextAs, SaveImageAs and SaveReportToFile.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "desktop/app.h"
#include "desktop/base64.h"
#include "desktop/shell/save_path.h"

namespace tamor::desktop {

namespace {

// Creates or truncates the file with mode 0644 (the umask still applies). Writes in a loop because
// write may take fewer bytes than asked; each pass drops what was written, and a write interrupted
// by EINTR is retried.
Status WriteFile0644(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Failf("open {}: {}", path, std::strerror(errno));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which could overwrite it.
      int err = errno;
      ::close(fd);
      return Failf("write {}: {}", path, std::strerror(err));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // A failing close is reported too, so the file is not reported as saved.
  if (::close(fd) != 0) return Failf("close {}: {}", path, std::strerror(errno));
  return Ok();
}

// The text of a data URL after its first comma; the whole text when it has none.
std::string_view DataURLPayload(std::string_view data_url) {
  size_t comma = data_url.find(',');
  return comma == std::string_view::npos ? data_url : data_url.substr(comma + 1);
}

// The file name of path without its extension: the extension is what follows the last point
// after the last separator ("/" or "\").
std::pair<std::string, std::string> SplitDirAndStem(const std::string& path) {
  // For example, "/d/report.md" gives "/d/" and "report", and "C:\x\a.b.c" gives "C:\x\" and
  // "a.b". A name without a point stays whole.
  size_t sep = path.find_last_of("/\\");
  std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
  std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return {dir, name};
}

}  // namespace

// An empty default name becomes "export.txt". An empty path from the dialog means cancelled and is
// returned as "" without error.
Result<std::string> App::SaveTextAs(const std::string& default_name, const std::string& text) {
  TAMOR_ASSIGN(shell::Runtime * runtime, RequireRuntime());
  TAMOR_ASSIGN(std::string path,
               runtime->SaveFileDialog({"保存文件", default_name.empty() ? "export.txt" : default_name,
                                        {{"CSV (*.csv)", "*.csv"}, {"All Files (*.*)", "*.*"}}}));
  if (path.empty()) return path;
  TAMOR_TRY(WriteFile0644(path, text));
  return path;
}

Result<std::string> App::SaveImageAs(const std::string& default_name, const std::string& data_url) {
  TAMOR_ASSIGN(shell::Runtime * runtime, RequireRuntime());
  shell::SaveDialogOptions dialog{"另存为", default_name.empty() ? "lanquant-score.png" : default_name,
                                  {{"PNG (*.png)", "*.png"}, {"All Files (*.*)", "*.*"}}};
  std::string path;
  // Shows the dialog until CompleteSavePath accepts the answer; ask_again carries the options for
  // the next dialog. Cancelling any of these dialogs returns "".
  for (;;) {
    TAMOR_ASSIGN(std::string chosen, runtime->SaveFileDialog(dialog));
    if (chosen.empty()) return chosen;
    shell::SavePathChoice choice = shell::CompleteSavePath(chosen, ".png", dialog);
    if (!choice.ask_again) {
      path = std::move(choice.path);
      break;
    }
    dialog = std::move(*choice.ask_again);
  }
  // The image is decoded only after a path is chosen. A decode failure returns before anything is
  // written, so no file is created.
  TAMOR_ASSIGN(std::string bytes, DecodeBase64(DataURLPayload(data_url)));
  TAMOR_TRY(WriteFile0644(path, bytes));
  return path;
}

Result<std::string> App::SaveReportToFile(const std::string& markdown, const std::string& chart_data_url,
                                          const std::string& default_name) {
  TAMOR_ASSIGN(shell::Runtime * runtime, RequireRuntime());
  // default_name is passed as given, even when it is empty.
  TAMOR_ASSIGN(std::string path, runtime->SaveFileDialog({"保存文件", default_name,
                                                           {{"Markdown (*.md)", "*.md"}, {"All Files (*.*)", "*.*"}}}));
  if (path.empty()) return path;
  std::string report = markdown;
  if (!chart_data_url.empty()) {
    // A chart that does not decode is left out; the report is still written.
    if (auto image = DecodeBase64(DataURLPayload(chart_data_url))) {
      // The chart goes beside the report, named after the report's stem: "/d/report.md" gives
      // "/d/report_chart.png".
      auto [dir, stem] = SplitDirAndStem(path);
      std::string image_name = stem + "_chart.png";
      (void)WriteFile0644(dir + image_name, *image);  // the report stands without its image
      constexpr std::string_view kPlaceholder = "{CHART_FILENAME}";
      // Only the first placeholder is replaced; any later ones stay as they are.
      if (size_t at = report.find(kPlaceholder); at != std::string::npos) {
        report.replace(at, kPlaceholder.size(), "./" + image_name);
      }
    }
  }
  TAMOR_TRY(WriteFile0644(path, report));
  return path;
}

}  // namespace tamor::desktop
