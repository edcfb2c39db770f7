// What the application object needs of the window layer once it runs: pushing events to
// the web application, bringing the window up, the save-file dialog, and quitting. The desktop window
// and the browser bridge each provide one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::desktop::shell {

// Receives named events with one JSON payload. Safe from any thread; the events of one
// thread reach the web application in the order they were emitted.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Emit(std::string_view name, const OJson& payload) = 0;
};

struct FileFilter {
  std::string name;     // "CSV (*.csv)"
  std::string pattern;  // "*.csv"
};

struct SaveDialogOptions {
  std::string title;
  std::string default_name;
  std::vector<FileFilter> filters;
  std::string default_folder{};  // empty: the dialog's own choice
};

class Runtime : public EventSink {
 public:
  // Shows the window and brings it back from minimised.
  virtual void ShowWindow() = 0;
  // Asks the user where to save; the chosen path, or empty when the dialog was cancelled.
  // Blocks the calling thread (never the window's own) until the user answers.
  virtual Result<std::string> SaveFileDialog(const SaveDialogOptions& options) = 0;
  // Ends the program the way closing its window does. Safe from any thread.
  virtual void Quit() = 0;
};

}  // namespace tamor::desktop::shell
