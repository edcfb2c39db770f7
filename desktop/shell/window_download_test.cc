// The desktop window's downloads, in a real window under a virtual display: a page that saves
// a blob through a download link gets the shell's save dialog (driven here from inside the
// process), the file lands where the dialog said with the page's bytes, and the page hears
// how it ended, a failure included.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/json_util.h"
#include "desktop/shell/window.h"
#include "engine/data/sqlite/test_support.h"

namespace tamor::desktop::shell {
namespace {

namespace fs = std::filesystem;

// Saves the names it is given one after another, each once the previous one's end was heard,
// and reports each end through the bound method "Report". The bytes hold a WebM file's first
// mark and every byte value, so that a text-mangled copy would show.
constexpr std::string_view kPage = R"(<!doctype html><meta charset="utf-8"><body><script>
const post = (m) => window.webkit.messageHandlers.lanquant.postMessage(JSON.stringify(m))
const bytes = new Uint8Array(4 + 256)
bytes.set([0x1a, 0x45, 0xdf, 0xa3])
for (let i = 0; i < 256; i++) bytes[4 + i] = i
const names = @NAMES@
let id = 0
function next() {
  const name = names.shift()
  if (!name) return
  const a = document.createElement('a')
  // A picture as a data address, anything else as a blob.
  a.href = name.endsWith('.png') ? 'data:image/png;base64,' + btoa(String.fromCharCode(...bytes))
                                 : URL.createObjectURL(new Blob([bytes], { type: 'video/webm' }))
  a.download = name
  document.body.appendChild(a)
  a.click()
}
window.__lanquant = { receive(m) {
  if (m.event !== 'download') return
  post({ kind: 'call', id: ++id, method: 'Report', args: [m.payload] })
  next()
} }
post({ kind: 'ready' })
next()
</script>)";

std::string Bytes() {
  std::string b = "\x1a\x45\xdf\xa3";
  for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
  return b;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers the save dialogs as they open: a path is typed in and saved (once the dialog shows
// the folder, which it loads in the background), empty cancels.
struct DialogDriver {
  std::deque<std::string> answers;
  std::vector<std::string> proposed;  // the name each dialog proposed
  std::vector<std::vector<std::string>> filters;
  GtkWidget* typed_into = nullptr;    // the dialog waiting to be answered with answers.front()
  GtkWidget* answered = nullptr;      // the last dialog answered, while it still exists

  void Answered(GtkWidget* w) {
    if (answered) g_object_remove_weak_pointer(G_OBJECT(answered), reinterpret_cast<gpointer*>(&answered));
    answered = w;
    g_object_add_weak_pointer(G_OBJECT(answered), reinterpret_cast<gpointer*>(&answered));
  }

  static gboolean Poll(gpointer p) {
    auto* d = static_cast<DialogDriver*>(p);
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l != nullptr; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      // An answered dialog stays up a moment while it checks the answer.
      if (!GTK_IS_FILE_CHOOSER_DIALOG(w) || !gtk_widget_get_visible(w) || w == d->answered || d->answers.empty()) continue;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(w);
      if (d->typed_into == w) {
        char* got = gtk_file_chooser_get_filename(chooser);
        bool ready = got != nullptr;
        g_free(got);
        if (ready) {
          d->answers.pop_front();
          d->typed_into = nullptr;
          d->Answered(w);
          gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
        }
        break;
      }
      char* name = gtk_file_chooser_get_current_name(chooser);
      d->proposed.emplace_back(name ? name : "");
      g_free(name);
      std::vector<std::string> names;
      GSList* fl = gtk_file_chooser_list_filters(chooser);
      for (GSList* f = fl; f != nullptr; f = f->next) names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
      g_slist_free(fl);
      d->filters.push_back(names);
      if (d->answers.front().empty()) {
        d->answers.pop_front();
        d->Answered(w);
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
      } else {
        fs::path path(d->answers.front());
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        d->typed_into = w;
      }
      break;
    }
    g_list_free(tops);
    return G_SOURCE_CONTINUE;
  }
};

// Runs the page over names in a window; the page's reports, one per download, in order.
std::vector<OJson> RunPage(const std::vector<std::string>& names, WindowOptions options, DialogDriver* driver) {
  OJson list = OJson::array();
  for (const std::string& n : names) list.push_back(n);
  std::string page(kPage);
  page.replace(page.find("@NAMES@"), 7, DumpJson(list));
  const Asset assets[] = {{"/index.html", page}};

  std::mutex mu;
  std::condition_variable cv;
  std::vector<OJson> reports;
  MethodTable methods;
  methods.Add("Report", [&](const OJson& args) -> Answer {
    std::lock_guard lock(mu);
    reports.push_back(args.at(0));
    cv.notify_all();
    return OJson();
  });
  std::jthread closer;
  WindowHooks hooks;
  hooks.startup = [&](Runtime* runtime) {
    if (driver) g_timeout_add(100, DialogDriver::Poll, driver);
    // Closes the window once the page reported every download, or after a minute. (Not
    // from within Report: a call still running when the window closes ends the process.)
    closer = std::jthread([&, runtime] {
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return reports.size() == names.size(); });
      runtime->Quit();
    });
  };
  hooks.log = [](const std::string& text) { std::fprintf(stderr, "window: %s\n", text.c_str()); };
  EXPECT_TRUE(RunWindow(options, methods, assets, hooks));
  closer.join();
  if (driver) g_source_remove_by_user_data(driver);
  std::lock_guard lock(mu);
  return reports;
}

WindowOptions Options(const fs::path& dir) {
  WindowOptions o;
  o.title = "download test";
  o.width = 800;
  o.height = 600;
  o.web_data_dir = dir / "web";
  return o;
}

TEST(WindowDownloadTest, DownloadsGoThroughTheSaveDialogAndThePageHearsTheirEnd) {
  g_setenv("GTK_USE_PORTAL", "0", TRUE);  // the dialog of GTK itself, which the test can answer
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  sqlite::TempDir tmp;
  fs::path saved = tmp.path() / "saved";
  fs::create_directories(saved);
  DialogDriver driver;
  // "clip" without its extension (saved as clip.webm), then a cancelled dialog.
  driver.answers = {(saved / "clip").string(), ""};
  std::vector<OJson> reports = RunPage({"clip.webm", "cancelled.webm"}, Options(tmp.path()), &driver);

  ASSERT_EQ(reports.size(), 2u) << "the page heard only " << reports.size() << " downloads end";
  EXPECT_EQ(reports[0].value("status", ""), "saved") << reports[0].dump();
  EXPECT_EQ(reports[0].value("name", ""), "clip.webm");
  EXPECT_EQ(reports[0].value("path", ""), (saved / "clip.webm").string());
  EXPECT_EQ(ReadFile(saved / "clip.webm"), Bytes());
  EXPECT_FALSE(fs::exists(saved / "clip"));

  EXPECT_EQ(reports[1].value("status", ""), "cancelled") << reports[1].dump();
  EXPECT_FALSE(fs::exists(saved / "cancelled.webm"));

  ASSERT_EQ(driver.proposed.size(), 2u);
  EXPECT_EQ(driver.proposed[0], "clip.webm");
  EXPECT_EQ(driver.proposed[1], "cancelled.webm");
  EXPECT_EQ(driver.filters[0], (std::vector<std::string>{"WebM 视频 (*.webm)", "All Files (*.*)"}));
}

// The test folder stands in for the dialog, for blobs and data addresses alike; a file that
// cannot be written (a folder is in the way) fails, and the page hears it failed.
TEST(WindowDownloadTest, TheTestFolderTakesDownloadsWithoutADialog) {
  sqlite::TempDir tmp;
  fs::create_directories(tmp.path() / "saved" / "taken.webm");
  WindowOptions options = Options(tmp.path());
  options.test_save_dir = tmp.path() / "saved";
  std::vector<OJson> reports = RunPage({"chart-1d.webm", "taken.webm", "chart-1d.png"}, options, nullptr);

  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].value("status", ""), "saved") << reports[0].dump();
  EXPECT_EQ(ReadFile(tmp.path() / "saved" / "chart-1d.webm"), Bytes());
  EXPECT_EQ(reports[1].value("status", ""), "failed") << reports[1].dump();
  EXPECT_FALSE(reports[1].value("error", "").empty());
  EXPECT_EQ(reports[2].value("status", ""), "saved") << reports[2].dump();
  EXPECT_EQ(ReadFile(tmp.path() / "saved" / "chart-1d.png"), Bytes());
}

}  // namespace
}  // namespace tamor::desktop::shell
