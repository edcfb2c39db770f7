// GTK 3 + WebKitGTK 4.1 implementation of the desktop window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "desktop/shell/window.h"

#include "desktop/shell/save_path.h"

namespace tamor::desktop::shell {

namespace {

// Must match the detail in "script-message-received::lanquant" below, and it is the name the page
// posts through, as window.webkit.messageHandlers.lanquant.
constexpr const char* kHandlerName = "lanquant";
// The version probe runs every 250 ms until the patience runs out, so 30000 / 250 = 120 empty
// probes end the screenshot run as a failure.
constexpr int kScreenshotPollMs = 250;
constexpr int kScreenshotPatienceMs = 30000;

// One message for the page: an answer (tied to the page load that asked) or an event.
struct Outgoing {
  // An answer carries the generation that was current when its call arrived, and Drain drops it if
  // the page has loaded again since then.
  uint64_t generation = 0;  // 0: an event, for whichever page listens
  std::string json;
};

// Shared through shared_ptr by the main loop, the call runner's threads and every signal handler.
// mu guards queue, drain_scheduled, page_ready, alive, generation and open_dialogs. The window is
// set to null once the main loop has ended, and deferred jobs check for that before they touch
// anything.
struct State : std::enable_shared_from_this<State> {
  WindowOptions options;
  WindowHooks hooks;
  const MethodTable* methods = nullptr;
  std::span<const Asset> assets;
  // Owned by RunWindow, which keeps it alive until it returns or exits the process.
  CallRunner* runner = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  std::mutex mu;
  std::deque<Outgoing> queue;
  // Keeps at most one Drain waiting on the main loop. Any Post made before it runs joins the same
  // batch.
  bool drain_scheduled = false;
  bool page_ready = false;
  // Cleared once the main loop ends. After that, Post drops messages and SaveFileDialog answers
  // empty at once.
  bool alive = true;
  // Starts at 1 so that 0 is free to mark events. OnLoadChanged raises it on every load start.
  uint64_t generation = 1;
  // The promises of SaveFileDialog callers still waiting. Whichever comes first removes an entry:
  // the dialog's answer, or shutdown, which answers empty.
  std::vector<std::shared_ptr<std::promise<Result<std::string>>>> open_dialogs;

  // Screenshot mode.
  int screenshot_waited_ms = 0;
  bool screenshot_started = false;
  std::string shown_version;
  Status outcome;

  void Log(const std::string& text) {
    if (hooks.log) hooks.log(text);
  }
};

// Runs fn on the main loop. The state stays alive until fn has run.
void OnMainLoop(const std::shared_ptr<State>& state, std::function<void(State&)> fn) {
  // The Job holds its own reference to the state, so the state outlives the idle source. The
  // destroy notify deletes the Job whether or not fn ran.
  struct Job {
    std::shared_ptr<State> state;
    std::function<void(State&)> fn;
  };
  auto* job = new Job{state, std::move(fn)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        // Skipped once RunWindow has nulled the window, which happens after the main loop ended.
        if (j->state->window != nullptr) j->fn(*j->state);
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<Job*>(p); });
}

// The queue is taken under the lock and the script is built outside it. While the page is not
// ready, the queue stays as it is, and the "ready" message schedules another Drain.
void Drain(State& s) {
  std::deque<Outgoing> items;
  uint64_t generation;
  {
    std::lock_guard lock(s.mu);
    s.drain_scheduled = false;
    // Clearing the flag first lets a Post that arrives during this run schedule a fresh Drain.
    if (!s.alive || !s.page_ready) return;  // kept until the page listens again
    items.swap(s.queue);
    generation = s.generation;
  }
  std::string script;
  for (const Outgoing& o : items) {
    // Events (generation 0) always pass. An answer asked at generation 3 is dropped once a reload
    // has made the generation 4.
    if (o.generation != 0 && o.generation != generation) continue;  // asked by a page since reloaded
    // Each item is guarded, so a page without the receiver simply ignores it. Several items go out
    // as a single script.
    script += "window.__lanquant&&window.__lanquant.receive(" + o.json + ");";
  }
  if (!script.empty()) {
    // No callback is given, so a script error in the page goes unnoticed here.
    webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

// Callable from any thread. It only queues the item and, if no Drain is pending yet, schedules
// one.
void Post(const std::shared_ptr<State>& state, Outgoing out) {
  std::lock_guard lock(state->mu);
  if (!state->alive) return;
  state->queue.push_back(std::move(out));
  if (!state->drain_scheduled) {
    state->drain_scheduled = true;
    OnMainLoop(state, Drain);
  }
}

// Wraps the payload as {"event": name, "payload": payload}. The test page, for example, acts only
// on m.event === 'download'.
void PostEvent(const std::shared_ptr<State>& state, std::string_view name, const OJson& payload) {
  OJson env = OJson::object();
  env["event"] = std::string(name);
  env["payload"] = payload;
  Post(state, {0, DumpJson(env)});
}

// Shows a save dialog over the window (on the main loop); done hears the chosen path, or
// empty when the user cancelled.
void ShowSaveDialog(State& s, const SaveDialogOptions& options, std::function<void(std::string)> done) {
  // The dialog's own reference is released in its response handler, after done has heard the
  // answer.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(options.title.c_str(), s.window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Asking before overwriting here is why SetDestination can allow the download to overwrite.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!options.default_folder.empty()) gtk_file_chooser_set_current_folder(chooser, options.default_folder.c_str());
  if (!options.default_name.empty()) gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
  for (const FileFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    gtk_file_filter_add_pattern(filter, f.pattern.c_str());
    // Each FileFilter adds a single pattern under its name.
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  using Done = std::function<void(std::string)>;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
        std::string path;
        // Any response other than accept, or an accept without a filename, reaches done as an
        // empty path, which callers treat as cancelled.
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            path = f;
            g_free(f);
          }
        }
        (*static_cast<Done*>(p))(std::move(path));
        g_object_unref(d);
      }),
      new Done(std::move(done)), [](gpointer p, GClosure*) { delete static_cast<Done*>(p); }, G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Handed to the startup hook. Each method may be called from any thread and moves its work onto
// the main loop.
class GtkRuntime final : public Runtime {
 public:
  explicit GtkRuntime(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void Emit(std::string_view name, const OJson& payload) override { PostEvent(state_, name, payload); }

  void ShowWindow() override {
    OnMainLoop(state_, [](State& s) {
      gtk_window_deiconify(s.window);
      gtk_window_present(s.window);
    });
  }

  // Destroying the window fires "destroy", which RunWindow connected to gtk_main_quit, and so ends
  // RunWindow's loop.
  void Quit() override {
    OnMainLoop(state_, [](State& s) { gtk_widget_destroy(GTK_WIDGET(s.window)); });
  }

  // Blocks its caller until the dialog answers. It must not run on the main loop, because
  // answer.get() would then stop the loop that has to show the dialog.
  Result<std::string> SaveFileDialog(const SaveDialogOptions& options) override {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    {
      std::lock_guard lock(state_->mu);
      // After shutdown the answer is empty, the same as a cancel.
      if (!state_->alive) return std::string();
      state_->open_dialogs.push_back(promise);
    }
    OnMainLoop(state_, [promise, options](State& s) {
      ShowSaveDialog(s, options, [state = s.shared_from_this(), promise](std::string path) {
        bool waiting;
        {
          std::lock_guard lock(state->mu);
          // Shutdown may already have taken and answered this promise. The erase count lets
          // exactly one side set the value, since a promise cannot be set twice.
          waiting = std::erase(state->open_dialogs, promise) > 0;
        }
        if (waiting) promise->set_value(std::move(path));
      });
    });
    return answer.get();
  }

 private:
  std::shared_ptr<State> state_;
};

// The user data of every signal connected through Connect, and of the scheme handler, is a
// heap-allocated shared_ptr<State>.
std::shared_ptr<State>& StateOf(gpointer p) { return *static_cast<std::shared_ptr<State>*>(p); }

// Compares the scheme without regard to case. A string with no parsable scheme counts as not web.
bool IsWebURL(const char* uri) {
  char* scheme = g_uri_parse_scheme(uri);
  bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return web;
}

bool IsAppURL(const char* uri) {
  char* scheme = g_uri_parse_scheme(uri);
  bool app = scheme && g_ascii_strcasecmp(scheme, kAppScheme) == 0;
  g_free(scheme);
  return app;
}

// A blob of the program's own page, or a data address.
bool IsPageMadeURL(const char* uri) {
  // A blob made under the app scheme, matched with case. A data address is matched on its first 5
  // characters without regard to case.
  static const std::string kAppBlob = fmt::format("blob:{}://", kAppScheme);
  return g_str_has_prefix(uri, kAppBlob.c_str()) || g_ascii_strncasecmp(uri, "data:", 5) == 0;
}

void OpenInBrowser(State& s, const std::string& url) {
  // Anything other than http or https is dropped without a log line.
  if (!IsWebURL(url.c_str())) return;  // only web addresses leave the program
  GError* err = nullptr;
  if (!gtk_show_uri_on_window(s.window, url.c_str(), GDK_CURRENT_TIME, &err)) {
    s.Log(fmt::format("open url: {}", err ? err->message : "unknown error"));
    g_clear_error(&err);
  }
}

// Serves the embedded assets under the app scheme. A path that is not among them fails with
// G_IO_ERROR_NOT_FOUND.
void ServeAsset(WebKitURISchemeRequest* request, gpointer p) {
  State& s = *StateOf(p);
  const Asset* asset = FindAsset(s.assets, webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", webkit_uri_scheme_request_get_path(request));
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // With no destroy function, the stream reads the asset's bytes in place, so the assets must
  // outlive the response. RunWindow's caller keeps them for the whole run.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->data.size()));
  // The content type comes from the asset's path through MimeType.
  webkit_uri_scheme_response_set_content_type(response, std::string(MimeType(asset->path)).c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Starts the drag from the pointer's current position with button 1. An empty edge moves the
// window, and a name such as "ne" resizes from the north-east corner.
void StartResize(State& s, const std::string& edge) {
  static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
      {"n", GDK_WINDOW_EDGE_NORTH},     {"s", GDK_WINDOW_EDGE_SOUTH},      {"e", GDK_WINDOW_EDGE_EAST},
      {"w", GDK_WINDOW_EDGE_WEST},      {"ne", GDK_WINDOW_EDGE_NORTH_EAST}, {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
      {"se", GDK_WINDOW_EDGE_SOUTH_EAST}, {"sw", GDK_WINDOW_EDGE_SOUTH_WEST},
  };
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  if (edge.empty()) {
    gtk_window_begin_move_drag(s.window, 1, x, y, GDK_CURRENT_TIME);
    return;
  }
  // A name outside the table matches nothing, so nothing happens.
  for (const auto& [name, value] : kEdges) {
    if (edge == name) gtk_window_begin_resize_drag(s.window, value, 1, x, y, GDK_CURRENT_TIME);
  }
}

// Unknown ops are ignored, and "startResize" with an empty edge does nothing rather than turning
// into a move.
void WindowOp(State& s, const std::string& op, const std::string& edge) {
  if (op == "minimise") {
    gtk_window_iconify(s.window);
  } else if (op == "toggleMaximise") {
    if (gtk_window_is_maximized(s.window)) {
      gtk_window_unmaximize(s.window);
    } else {
      gtk_window_maximize(s.window);
    }
  } else if (op == "quit") {
    gtk_widget_destroy(GTK_WIDGET(s.window));
  } else if (op == "startDrag") {
    StartResize(s, "");
  } else if (op == "startResize" && !edge.empty()) {
    StartResize(s, edge);
  }
}

// Declared ahead because PollForVersion calls it before its definition.
void TakeScreenshot(const std::shared_ptr<State>& state);

// Reads the text of the first element marked with data-app-version, or '' if there is none. The
// heap shared_ptr keeps the state alive until the callback runs, and the callback frees it.
void PollForVersion(const std::shared_ptr<State>& state) {
  static constexpr const char* kProbe = "(document.querySelector('[data-app-version]')||{}).textContent||''";
  auto* ref = new std::shared_ptr<State>(state);
  webkit_web_view_evaluate_javascript(
      state->view, kProbe, -1, nullptr, nullptr, nullptr,
      [](GObject* obj, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(p));
        std::shared_ptr<State> st = *holder;
        // The window has closed since the probe was sent, so the result is dropped.
        if (st->window == nullptr) return;
        std::string text;
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, nullptr)) {
          if (char* t = jsc_value_to_string(v)) {
            text = t;
            g_free(t);
          }
          g_object_unref(v);
        }
        // The page shows a version, so it counts as drawn: the version is kept for the printed
        // line and the snapshot is taken.
        if (!text.empty()) {
          st->shown_version = text;
          TakeScreenshot(st);
          return;
        }
        st->screenshot_waited_ms += kScreenshotPollMs;
        if (st->screenshot_waited_ms >= kScreenshotPatienceMs) {
          st->outcome = Fail("screenshot: the page did not show the program's version within 30 s");
          gtk_widget_destroy(GTK_WIDGET(st->window));
          return;
        }
        // The timer holds its own reference and probes again after 250 ms unless the window is
        // gone by then.
        auto* again = new std::shared_ptr<State>(st);
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, kScreenshotPollMs,
            [](gpointer q) -> gboolean {
              if (StateOf(q)->window != nullptr) PollForVersion(StateOf(q));
              return G_SOURCE_REMOVE;
            },
            again, [](gpointer q) { delete static_cast<std::shared_ptr<State>*>(q); });
      },
      ref);
}

// Captures the visible part of the view and writes it as PNG to options.screenshot. Whatever the
// outcome, the window is destroyed afterwards, which ends the run.
void TakeScreenshot(const std::shared_ptr<State>& state) {
  auto* ref = new std::shared_ptr<State>(state);
  webkit_web_view_get_snapshot(
      state->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* obj, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(p));
        State& s = **holder;
        if (s.window == nullptr) return;
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (!surface) {
          // outcome is only assigned on failure, and RunWindow returns it.
          s.outcome = Failf("screenshot: {}", err ? err->message : "no picture");
          g_clear_error(&err);
        } else {
          if (cairo_surface_write_to_png(surface, s.options.screenshot.c_str()) != CAIRO_STATUS_SUCCESS) {
            s.outcome = Failf("screenshot: cannot write {}", s.options.screenshot.string());
          } else {
            std::printf("screenshot: %s (%d x %d) shows %s\n", s.options.screenshot.c_str(),
                        cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface),
                        s.shown_version.c_str());
            // Flushed because the process may leave through _Exit, which skips stdio flushing.
            std::fflush(stdout);
          }
          cairo_surface_destroy(surface);
        }
        gtk_widget_destroy(GTK_WIDGET(s.window));
      },
      ref);
}

// Handles every message the page posts. Anything not from the app scheme's page, not valid JSON or
// not an object is dropped, and kinds other than the four below are ignored.
void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  std::shared_ptr<State> state = StateOf(p);
  State& s = *state;
  const char* page = webkit_web_view_get_uri(s.view);
  if (page == nullptr || !IsAppURL(page)) return;  // only the program's own page may call in
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  auto msg = ParseOrderedJson(text ? text : "");
  g_free(text);
  if (!msg || !msg->is_object()) return;
  // Yields an empty string for a key that is missing or not a string.
  auto str = [&](const char* key) {
    const OJson* v = FindKey(*msg, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  std::string kind = str("kind");
  if (kind == "ready") {
    {
      std::lock_guard lock(s.mu);
      // Scheduling a Drain here delivers whatever was queued while the page was loading.
      s.page_ready = true;
      if (!s.drain_scheduled) {
        s.drain_scheduled = true;
        OnMainLoop(state, Drain);
      }
    }
    // screenshot_started is never reset, so the version polling starts on the first "ready" only,
    // even across reloads.
    if (!s.options.screenshot.empty() && !s.screenshot_started) {
      s.screenshot_started = true;
      PollForVersion(state);
    }
  } else if (kind == "call") {
    const OJson* id = FindKey(*msg, "id");
    // A call without an integer id is dropped, since its answer could not be matched.
    if (!id || !id->is_number_integer()) return;
    const OJson* args = FindKey(*msg, "args");
    uint64_t generation;
    {
      std::lock_guard lock(s.mu);
      generation = s.generation;
    }
    // The method runs on the call runner, not on the main loop, which is what lets a method block
    // in SaveFileDialog. Missing or null args become an empty array. For the test page's
    // {kind:'call', id:1, method:'Report', ...}, the reply goes out with "id": 1 under the
    // generation read just above.
    s.runner->Run([state, generation, id = id->get<int64_t>(), method = str("method"),
                   args = args && !args->is_null() ? *args : OJson::array()] {
      OJson head = OJson::object();
      head["id"] = id;
      Post(state, {generation, EncodeReply(std::move(head), state->methods->Call(method, args))});
    });
  } else if (kind == "window") {
    WindowOp(s, str("op"), str("edge"));
  } else if (kind == "openURL") {
    OpenInBrowser(s, str("url"));
  }
}

// Only navigation and new-window decisions are handled. Returning FALSE leaves the rest, such as
// response decisions, to WebKit.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer p) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  State& s = *StateOf(p);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation may load the app's own page. A new-window request for it falls through and
  // is ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && IsAppURL(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A file the program's page made itself (a blob or data link, as a recording or a picture
  // it saves) is a download: it goes to the save dialog, never over the page.
  const char* page = webkit_web_view_get_uri(s.view);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && page && IsAppURL(page) && IsPageMadeURL(uri)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // Nothing but the program's own page loads in its window: a web link opens in the
  // system browser, anything else is refused.
  if (uri && IsWebURL(uri)) OpenInBrowser(s, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// On each load start the page stops counting as ready until it posts "ready" again, and the
// generation rises so that answers to the old page are dropped.
void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  if (event != WEBKIT_LOAD_STARTED) return;
  State& s = *StateOf(p);
  {
    std::lock_guard lock(s.mu);
    s.page_ready = false;
    ++s.generation;
  }
  if (s.hooks.page_loading) s.hooks.page_loading();
}

gboolean OnWebProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer p) {
  // Reloading starts a load, which raises the generation through OnLoadChanged. Returning FALSE
  // leaves the signal to any other handlers.
  StateOf(p)->Log(fmt::format("web process ended (reason {}); reloading", static_cast<int>(reason)));
  webkit_web_view_reload(view);
  return FALSE;
}

// One download of the page, from its start to its end.
struct DownloadJob {
  std::shared_ptr<State> state;
  std::string name;  // the file name the page suggested
  std::string path;
  // A non-empty error makes the download report "failed", even when a cancel caused the end.
  std::string error;
  bool cancelled = false;
};

// The error is recorded before the cancel, so the "failed" handler that follows keeps it instead
// of reporting a user cancel.
void SetDestination(WebKitDownload* download, DownloadJob& job, std::string path) {
  job.path = std::move(path);
  // The dialog already asked before replacing a file; the test folder replaces as the bridge's does.
  webkit_download_set_allow_overwrite(download, TRUE);
  // g_filename_to_uri accepts only absolute paths, so a relative path fails here.
  gchar* uri = g_filename_to_uri(job.path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    job.error = fmt::format("cannot save to {}", job.path);
    webkit_download_cancel(download);
    return;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

// Asks the user where the download goes; holds a reference to it until answered.
void AskForDestination(WebKitDownload* download, DownloadJob* job, SaveDialogOptions dialog) {
  // In the test, choosing .../saved/clip for "clip.webm" is expected to end at
  // .../saved/clip.webm. When CompleteSavePath asks again instead, another dialog opens with the
  // options it returned.
  ShowSaveDialog(*job->state, dialog, [download, job, dialog](std::string chosen) {
    if (chosen.empty()) {
      job->cancelled = true;
      webkit_download_cancel(download);
    } else if (SavePathChoice choice = CompleteSavePath(chosen, FileExtension(job->name), dialog); choice.ask_again) {
      AskForDestination(download, job, std::move(*choice.ask_again));
      return;  // the next dialog holds the reference
    } else {
      SetDestination(download, *job, std::move(choice.path));
    }
    // Balances the g_object_ref taken in OnDecideDestination, once per answered chain of dialogs.
    g_object_unref(download);
  });
}

gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer p) {
  auto* job = static_cast<DownloadJob*>(p);
  // An absent suggestion still yields a name, with "download" as SafeFileName's fallback.
  job->name = SafeFileName(suggested ? suggested : "", "download");
  const std::filesystem::path& test_dir = job->state->options.test_save_dir;
  if (!test_dir.empty()) {
    SetDestination(download, *job, (test_dir / job->name).string());
  } else {
    // The download is kept alive while the dialog is open. AskForDestination releases it on the
    // final answer.
    g_object_ref(download);
    AskForDestination(download, job, DownloadDialogOptions(job->name));
  }
  return TRUE;  // decided here (or once the dialog answers), never in the downloads folder
}

// A user cancel only counts as cancelled if no error of our own was recorded first, and the first
// error recorded is the one kept.
void OnDownloadFailed(WebKitDownload*, GError* error, gpointer p) {
  auto* job = static_cast<DownloadJob*>(p);
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) && job->error.empty()) {
    job->cancelled = true;
  } else if (job->error.empty()) {
    job->error = error ? error->message : "download failed";
  }
}

// Comes after "failed" as well, once per download.
void OnDownloadFinished(WebKitDownload*, gpointer p) {
  auto* job = static_cast<DownloadJob*>(p);
  OJson payload = OJson::object();
  payload["name"] = job->name;
  if (!job->error.empty()) {
    payload["status"] = "failed";
    payload["error"] = job->error;
    job->state->Log(fmt::format("download {}: {}", job->name, job->error));
  } else if (job->cancelled) {
    payload["status"] = "cancelled";
  } else {
    payload["status"] = "saved";
    payload["path"] = job->path;
  }
  PostEvent(job->state, "download", payload);
}

// The DownloadJob is allocated here and freed with the "finished" closure, which outlives the
// other two handlers' uses of it.
void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer p) {
  auto* job = new DownloadJob();
  job->state = StateOf(p);
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), job);
  g_signal_connect(download, "failed", G_CALLBACK(OnDownloadFailed), job);
  g_signal_connect_data(download, "finished", G_CALLBACK(OnDownloadFinished), job,
                        [](gpointer q, GClosure*) { delete static_cast<DownloadJob*>(q); }, G_CONNECT_DEFAULT);
}

// Gives each connection its own heap shared_ptr to the state, deleted when the handler is
// disconnected, so the state lives as long as any connected object.
template <class F>
void Connect(gpointer instance, const char* signal, F* fn, const std::shared_ptr<State>& state) {
  g_signal_connect_data(instance, signal, G_CALLBACK(fn), new std::shared_ptr<State>(state),
                        [](gpointer q, GClosure*) { delete static_cast<std::shared_ptr<State>*>(q); },
                        G_CONNECT_DEFAULT);
}

}  // namespace

// Builds the context, the view and the window, runs the startup hook, loads the app page and
// blocks in the GTK main loop until the window is destroyed. It then shuts down the shared state
// and returns the outcome.
Status RunWindow(const WindowOptions& options, const MethodTable& methods, std::span<const Asset> assets,
                 const WindowHooks& hooks) {
  g_set_prgname("lanquant");
  if (!gtk_init_check(nullptr, nullptr)) {
    return Fail("cannot open the display (on a machine without one, start with --bridge and open the printed address in a browser)");
  }
  auto runner = std::make_unique<CallRunner>();
  auto state = std::make_shared<State>();
  state->options = options;
  state->hooks = hooks;
  state->methods = &methods;
  state->assets = assets;
  state->runner = runner.get();

  // A web_data_dir of tmp/web, for example, gives tmp/web/data and tmp/web/cache.
  std::string data_dir = (options.web_data_dir / "data").string();
  std::string cache_dir = (options.web_data_dir / "cache").string();
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kAppScheme, ServeAsset, new std::shared_ptr<State>(state),
                                         [](gpointer q) { delete static_cast<std::shared_ptr<State>*>(q); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Lets pages under the app scheme be treated as secure and allows CORS requests to them.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  Connect(context, "download-started", OnDownloadStarted, state);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  Connect(content, "script-message-received::lanquant", OnScriptMessage, state);
  // Without this registration, the handler connected above would never receive a message.
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  g_object_unref(content);
  state->view = WEBKIT_WEB_VIEW(view);
  GdkRGBA white = {1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(state->view, &white);
  Connect(view, "decide-policy", OnDecidePolicy, state);
  Connect(view, "load-changed", OnLoadChanged, state);
  Connect(view, "web-process-terminated", OnWebProcessGone, state);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = GTK_WINDOW(window);
  gtk_window_set_title(state->window, options.title.c_str());
  gtk_window_set_default_size(state->window, options.width, options.height);
  GdkGeometry geometry{};
  geometry.min_width = options.min_width;
  geometry.min_height = options.min_height;
  gtk_window_set_geometry_hints(state->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  // Without decorations, moving and resizing come from the page through the "window" messages.
  gtk_window_set_decorated(state->window, FALSE);  // the page draws its own title bar
  gtk_container_add(GTK_CONTAINER(window), view);
  // Every path that destroys the window ends gtk_main here: the quit op, Runtime::Quit and the
  // screenshot steps.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // Lives on this stack frame, so the runtime given to the startup hook is valid only until
  // RunWindow returns.
  GtkRuntime runtime(state);
  // Runs before the page loads, so the hook's timers and threads are in place before the first
  // message or dialog.
  if (hooks.startup) hooks.startup(&runtime);

  webkit_web_view_load_uri(state->view, fmt::format("{}://app/index.html", kAppScheme).c_str());
  gtk_widget_show_all(window);
  gtk_main();

  std::vector<std::shared_ptr<std::promise<Result<std::string>>>> dialogs;
  {
    std::lock_guard lock(state->mu);
    state->alive = false;
    state->queue.clear();
    dialogs.swap(state->open_dialogs);
  }
  // The promises were taken out under the lock, so no dialog callback can also set them.
  for (auto& d : dialogs) d->set_value(std::string());  // a dialog that never opened counts as cancelled
  // From here on, idle jobs and async callbacks that are still pending see a null window and do
  // nothing.
  state->window = nullptr;
  if (hooks.shutdown) hooks.shutdown();
  g_object_unref(context);
  // Calls still running end with the process rather than holding up its exit.
  if (runner->Running() > 0) {
    std::fflush(nullptr);
    std::_Exit(state->outcome ? 0 : 1);
  }
  return state->outcome;
}

}  // namespace tamor::desktop::shell
