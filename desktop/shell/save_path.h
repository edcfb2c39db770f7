// Choosing where a file is saved, shared by the bound save methods and the window's downloads:
// the dialog a download opens, the name a test save folder takes, and the extension a chosen
// path must end with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/runtime.h"

namespace tamor::desktop::shell {

// The last part of a name the page suggested, so that it cannot leave the folder it is put
// in; fallback when nothing is left.
std::string SafeFileName(std::string_view suggested, std::string_view fallback);

// The extension of a file name with its point (".webm"), or empty when it has none.
std::string FileExtension(std::string_view name);

// The save dialog of a download: its suggested name, filtered by its type.
SaveDialogOptions DownloadDialogOptions(std::string_view suggested_name);

// The dialog answered chosen for a file that must end with ext (".png", any case). Either the
// path to write (chosen, or chosen with ext added), or, when adding ext names an existing file
// the dialog never confirmed, the dialog to show again with that name proposed.
struct SavePathChoice {
  std::string path;
  std::optional<SaveDialogOptions> ask_again;
};
SavePathChoice CompleteSavePath(const std::string& chosen, std::string_view ext, const SaveDialogOptions& dialog);

}  // namespace tamor::desktop::shell
