/*
 * Hosts WebKitGTK windows whose page is served from the front-end folder through the app scheme
 * and talks to native code through a script message bridge. GtkWebViewHost owns a shared State.
 * Each create_window builds a WindowCore that GTK signal callbacks receive as a raw pointer and
 * that GtkWebWindow holds by shared_ptr. Bridge calls leave the main thread for one worker each,
 * and their replies come back through gtk::post. run_script and pick post work to the main loop
 * and block on a future via wait_on_loop. run drives gtk_main until the last window is destroyed,
 * then sets stopped so pending waiters give up.
 */
#include "tessalykit/platform/gtk/gtk_webview_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tessalykit/filestore.h"
#include "tessalykit/json.h"
#include "tessalykit/logutil.h"
#include "tessalykit/platform/app_scheme.h"
#include "tessalykit/platform/bridge_shim.h"
#include "tessalykit/platform/gtk/gtk_dialogs.h"
#include "tessalykit/platform/gtk/gtk_main_loop.h"
#include "tessalykit/platform/window_size.h"

namespace tessalykit::platform {

namespace {

// The work area (the screen without its panels) of the monitor the window
// opens on; nothing when the display does not tell.
std::optional<WindowSize> primary_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // With no primary monitor set, the first monitor is used; with none at all the caller receives
  // nothing.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return WindowSize{area.width, area.height};
}

struct WindowCore;
}  // namespace

// Shared by the host, every WindowCore and posted lambdas, so it stays alive while any of them
// still holds it, even after the host object is gone.
struct GtkWebViewHost::State {
  // Set once the loop has ended or the host is being torn down; every wait_on_loop on this host
  // gives up when it turns true.
  std::atomic<bool> stopped{false};
  // Main thread only.
  int open_windows = 0;
  // True only while run is inside gtk_main, so a window destroyed outside it never calls
  // gtk_main_quit.
  bool running = false;
  // Cores are never removed here, even after their window is destroyed, so the raw pointers given
  // to GTK callbacks stay valid for the host's lifetime.
  std::vector<std::shared_ptr<WindowCore>> windows;
  std::function<void()> on_terminate;
  // GLib source ids of the Unix signal watches, removed first in the destructor.
  std::vector<guint> signal_sources;
  // Records a signal that arrived while no handler was set, so set_termination_handler can replay
  // it.
  bool terminate_pending = false;
};

namespace {

// Reloads allowed per window after the web process dies: with the post-increment, counts 0, 1 and
// 2 reload, and the fourth death leaves the view as it is.
constexpr int kMaxWebProcessRestarts = 3;
const char* const kNotFoundPage =
    "<!doctype html><meta charset=\"utf-8\"><title>找不到页面</title>"
    "<p style=\"font-family:sans-serif;margin:3em\">找不到前端页面。"
    "请重新安装 Tessaly Launcher Lite。</p>";

// The bridge's worker threads: one per call. Finished ones are joined when the
// next call starts, the rest when the host goes away.
class Workers {
 public:
  // Finished threads are reaped before the new one is added, so the list only keeps calls that may
  // still be running. Each done flag is set right after work returns, so joining such a thread
  // waits at most for its exit.
  void start(std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->second->load()) {
        it->first.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    // The done flag is shared: the thread writes it and the list reads it, whichever of the two
    // goes first.
    threads_.emplace_back(std::thread([work = std::move(work), done] {
                            work();
                            *done = true;
                          }),
                          done);
  }
  // The list is swapped out under the lock and the threads are joined outside it, so a start
  // called meanwhile is not held up behind a long worker.
  void join_all() {
    std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& [thread, done] : threads)
      thread.join();
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads_;
};

// Holds everything one window needs. State::windows keeps each core alive; GTK signals get
// core.get() as user data, while workers and posted lambdas hold shared_ptrs taken with
// shared_from_this.
struct WindowCore : std::enable_shared_from_this<WindowCore> {
  std::shared_ptr<GtkWebViewHost::State> host;
  WindowSettings settings;
  BridgeHandler bridge;

  // Main thread only.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Cancelled in on_destroy, which aborts any script evaluation still pending for this view.
  GCancellable* cancellable = nullptr;
  int web_process_restarts = 0;

  // Atomic because run_script, wait_loaded and pick read it from other threads; only on_destroy
  // sets it.
  std::atomic<bool> destroyed{false};
  std::mutex closing_mutex;
  // Written by set_closing_handler from any thread and read by on_delete_event, hence the mutex.
  std::function<bool()> closing;

  std::mutex load_mutex;
  std::condition_variable load_changed;
  // Turns true on the first finished load or on destruction and is never reset, so wait_loaded
  // only waits for the first page.
  bool loaded = false;

  Workers workers;

  void mark_loaded() {
    {
      // The lock is released before notifying, so woken waiters do not at once block on the mutex
      // again.
      std::lock_guard lock(load_mutex);
      loaded = true;
    }
    load_changed.notify_all();
  }
};

// The shape every bridge failure replies with, e.g. {"ok":false,"error":"..."}.
std::string failure_json(const std::string& error) {
  return dump_compact(json{{"ok", false}, {"error", error}});
}

// --- app:// ----------------------------------------------------------------

void serve_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<WindowCore*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> body;
  std::string type = "text/html";
  // When resolve_app_file maps nothing, or the read yields nothing, body stays empty and the
  // built-in 404 page is served instead.
  if (auto file = resolve_app_file(core->settings.frontend_dir, uri ? uri : "")) {
    body = filestore::read_text(*file);
    type = mime_type_for(*file);
  }
  const bool found = body.has_value();
  if (!found) {
    body = kNotFoundPage;
    type = "text/html";
  }
  // g_bytes_new copies the body, so the local string may go when the function returns. The stream
  // and response hold their own references, which is why all three are released after finishing.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  // Resolved files answer 200; everything else gets the not-found page with 404.
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
  // With headers of our own the response takes its type from them, so
  // Content-Type goes among them; nosniff then keeps a file of another type
  // from running as a script.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- the bridge ------------------------------------------------------------

void reply_with(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  JSCValue* value = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* core = static_cast<WindowCore*>(data);
  JSCContext* js = jsc_value_get_context(message);
  try {
    // Only our own page reaches the bridge: frames of other origins never load
    // (navigation policy and CSP), and the shim is only in our top frame.
    const char* page = webkit_web_view_get_uri(core->view);
    // The page URI is checked on every call, so a view that has somehow left the app origin gets a
    // failure reply rather than reaching the handler.
    if (page == nullptr || !is_app_url(page)) {
      logutil::warn(std::string("桥接: 拒绝来自其他页面的调用 ") + (page ? page : ""));
      reply_with(reply, js, failure_json("只有本程序的页面可以调用桥接"));
      return TRUE;
    }
    json call;
    // A non-string message leaves call as null, which the shape check below rejects just like
    // malformed text.
    if (jsc_value_is_string(message)) {
      gchar* text = jsc_value_to_string(message);
      // With exceptions disabled, malformed JSON parses to a discarded value instead of throwing,
      // and that value fails the is_object check.
      call = json::parse(text ? text : "", nullptr, false);
      g_free(text);
    }
    if (!call.is_object() || !call.contains("method") || !call["method"].is_string() ||
        !call.contains("args") || !call["args"].is_array()) {
      reply_with(reply, js, failure_json("桥接消息格式不对"));
      return TRUE;
    }
    std::string method = call["method"].get<std::string>();
    // The arguments are re-serialised compactly, so the handler receives the JSON array as text,
    // e.g. ["a",1].
    std::string args = dump_compact(call["args"]);
    // reply and js are referenced here and released by the posted lambda on the main thread, so
    // both outlive the worker. Returning TRUE tells WebKit the reply comes later.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    // self keeps the core alive for the worker even if the window is destroyed before the call
    // finishes.
    auto self = core->shared_from_this();
    core->workers.start([self, method = std::move(method), args = std::move(args), reply, js] {
      std::string result;
      try {
        result = self->bridge(method, args);
      } catch (const std::exception& e) {
        result = failure_json(std::string("桥接调用失败: ") + e.what());
      } catch (...) {
        result = failure_json("桥接调用失败");
      }
      // The answer is handed back on the main thread, where the WebKit objects are used.
      gtk::post([reply, js, result = std::move(result)] {
        reply_with(reply, js, result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    });
  } catch (const std::exception& e) {
    reply_with(reply, js, failure_json(std::string("桥接调用失败: ") + e.what()));
  }
  return TRUE;
}

// --- window signals --------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // Response decisions are left to WebKit's default handling; only navigation and new-window
  // decisions are judged here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* core = static_cast<WindowCore*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  const Navigation verdict =
      decide_navigation(target, webkit_navigation_action_is_user_gesture(action) != FALSE);
  // Only an allowed navigation within this view is used. An allowed new-window request is ignored
  // like the others, so pages never open windows of their own.
  if (verdict == Navigation::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == Navigation::OpenExternal) {
    // Exceptions from the external opener are swallowed so none escapes into the GTK signal
    // emission.
    try {
      if (core->settings.open_external) core->settings.open_external(target);
    } catch (...) {
    }
  } else if (verdict == Navigation::Refuse) {
    logutil::warn("页面导航被拒绝: " + target);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Only the finished event counts; it wakes wait_loaded through mark_loaded.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<WindowCore*>(data)->mark_loaded();
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
  auto* core = static_cast<WindowCore*>(data);
  logutil::warn(std::string("网页进程意外结束: ") +
                (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "内存超限" : "崩溃"));
  // Returning TRUE marks the termination as handled, whether or not a reload was still allowed.
  if (core->web_process_restarts++ < kMaxWebProcessRestarts) webkit_web_view_reload(view);
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* core = static_cast<WindowCore*>(data);
  std::function<bool()> handler;
  {
    // The handler is copied under the lock and called outside it, so it may itself call
    // set_closing_handler without deadlocking.
    std::lock_guard lock(core->closing_mutex);
    handler = core->closing;
  }
  if (!handler) return FALSE;
  try {
    // Returning TRUE keeps the window open, so a handler returning false vetoes the close. No
    // handler, or one that throws, lets the window close.
    return handler() ? FALSE : TRUE;
  } catch (...) {
    return FALSE;
  }
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* core = static_cast<WindowCore*>(data);
  // exchange makes a second destroy emission a no-op, so open_windows is decremented once per
  // window.
  if (core->destroyed.exchange(true)) return;
  g_cancellable_cancel(core->cancellable);
  core->window = nullptr;
  core->mark_loaded();  // wake anyone waiting for a page that will never load
  // gtk_main is quit only when this was the last open window and run is currently inside it.
  if (--core->host->open_windows <= 0 && core->host->running) gtk_main_quit();
}

// --- scripts -----------------------------------------------------------------

using ScriptResult = std::promise<std::pair<bool, std::string>>;

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership of the heap shared_ptr that evaluate handed to GLib, freeing it on every
  // return path.
  std::unique_ptr<std::shared_ptr<ScriptResult>> promise(
      static_cast<std::shared_ptr<ScriptResult>*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    (*promise)->set_value({false, error && error->message ? error->message : "脚本执行失败"});
    if (error) g_error_free(error);
    return;
  }
  std::string text;
  // Undefined and null results become empty text; any other value gets its string form.
  if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  g_object_unref(value);
  (*promise)->set_value({true, std::move(text)});
}

void evaluate(WindowCore& core, const std::string& script, std::shared_ptr<ScriptResult> promise) {
  // Runs on the main thread; a window closed since the call was posted fails the waiter instead of
  // touching a freed view.
  if (core.destroyed || core.view == nullptr) {
    if (promise) promise->set_value({false, "窗口已关闭"});
    return;
  }
  // Without a promise nobody waits: no callback at all.
  GAsyncReadyCallback done = promise ? on_script_done : nullptr;
  // GLib user data is a plain pointer, so the shared_ptr is moved into a heap copy that
  // on_script_done deletes.
  gpointer holder = promise ? new std::shared_ptr<ScriptResult>(std::move(promise)) : nullptr;
  webkit_web_view_evaluate_javascript(core.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, core.cancellable, done, holder);
}

// Runs `fn` on the main thread and waits for its value; nothing when the loop
// ended first.
template <typename T>
std::optional<T> call_on_main(const std::shared_ptr<GtkWebViewHost::State>& host,
                              std::function<T()> fn) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  gtk::post([promise, fn = std::move(fn)] {
    try {
      // An exception from fn travels through the promise and is rethrown by future.get in the
      // calling thread.
      promise->set_value(fn());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  // An ended loop means nobody will run the posted task, so the caller gets nothing instead of
  // blocking forever.
  if (!gtk::wait_on_loop(future, host->stopped)) return std::nullopt;
  return future.get();
}

// The handle callers get. Every GTK call is posted to the main thread, while the closing handler
// and load waits use the core's own locks, so all methods may be called from any thread.
class GtkWebWindow : public WebWindow {
 public:
  explicit GtkWebWindow(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}

  void show() override {
    gtk::post([core = core_] {
      // The window pointer is null once destroyed, so late calls do nothing.
      if (core->window) gtk_window_present(GTK_WINDOW(core->window));
    });
  }
  void hide() override {
    gtk::post([core = core_] {
      if (core->window) gtk_widget_hide(core->window);
    });
  }
  void destroy() override {
    gtk::post([core = core_] {
      if (core->window) gtk_widget_destroy(core->window);
    });
  }
  void set_closing_handler(std::function<bool()> handler) override {
    std::lock_guard lock(core_->closing_mutex);
    core_->closing = std::move(handler);
  }
  std::string run_script(const std::string& script) override {
    // This early check saves a post; evaluate checks again on the main thread because the window
    // may close in between.
    if (core_->destroyed) throw ScriptError("窗口已关闭");
    auto promise = std::make_shared<ScriptResult>();
    auto future = promise->get_future();
    gtk::post([core = core_, script, promise] { evaluate(*core, script, promise); });
    // An ended loop reports as a closed window, since the script will never run.
    if (!gtk::wait_on_loop(future, core_->host->stopped)) throw ScriptError("窗口已关闭");
    auto [ok, text] = future.get();
    if (!ok) throw ScriptError(text);
    return text;
  }
  void run_script_async(const std::string& script) override {
    gtk::post([core = core_, script] { evaluate(*core, script, nullptr); });
  }
  bool wait_loaded(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(core_->load_mutex);
    // True only when a load finished within the timeout and the window still exists; destruction
    // also wakes the wait but yields false.
    return core_->load_changed.wait_for(lock, timeout, [&] { return core_->loaded; }) &&
           !core_->destroyed;
  }
  std::optional<std::string> pick_file(const std::string& title) override {
    return pick(gtk::Choose::File, title);
  }
  std::optional<std::string> pick_folder(const std::string& title) override {
    return pick(gtk::Choose::Folder, title);
  }

 private:
  std::optional<std::string> pick(gtk::Choose what, const std::string& title) {
    auto chosen = call_on_main<std::optional<std::string>>(
        core_->host, [core = core_, what, title]() -> std::optional<std::string> {
          // The destroyed check comes first so a null window is never passed as a parent.
          if (core->destroyed) return std::nullopt;
          return gtk::choose(GTK_WINDOW(core->window), what, title);
        });
    // An ended loop, a destroyed window and a cancelled dialog all come back as nothing.
    return chosen ? *chosen : std::nullopt;
  }

  std::shared_ptr<WindowCore> core_;
};

gboolean on_termination_signal(gpointer data) {
  auto* state = static_cast<GtkWebViewHost::State*>(data);
  // With no handler yet, the signal is remembered so set_termination_handler replays it once one
  // is set.
  state->terminate_pending = !state->on_terminate;
  if (state->on_terminate) {
    try {
      state->on_terminate();
    } catch (...) {
    }
  }
  // The watch stays installed, so later signals reach the handler too.
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkWebViewHost::GtkWebViewHost() : state_(std::make_shared<State>()) {
  if (!gtk::init()) throw OSError("无法打开图形界面: 没有可用的显示 (DISPLAY)");
  // The constructing thread becomes the main thread even when gtk::init ran earlier on another
  // thread.
  gtk::set_main_thread();
  // Caught from here on, so a session that ends while the window is still
  // being made still gets an orderly end (the handler runs once it is set).
  for (int signum : {SIGTERM, SIGINT, SIGHUP})
    state_->signal_sources.push_back(
        g_unix_signal_add(signum, on_termination_signal, state_.get()));
}

GtkWebViewHost::~GtkWebViewHost() {
  // Signal watches are removed first, so no termination handler runs during teardown.
  for (guint source : state_->signal_sources)
    g_source_remove(source);
  for (auto& core : state_->windows) {
    // Destroying runs on_destroy, which cancels scripts and wakes load waiters.
    if (core->window) gtk_widget_destroy(core->window);
  }
  // stopped is set before joining, so workers blocked in wait_on_loop return instead of keeping
  // the join waiting forever.
  state_->stopped = true;
  for (auto& core : state_->windows)
    core->workers.join_all();
  // Let WebKit finish what the destruction queued.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::shared_ptr<WebWindow> GtkWebViewHost::create_window(const WindowSettings& settings,
                                                         BridgeHandler bridge) {
  auto core = std::make_shared<WindowCore>();
  core->host = state_;
  core->settings = settings;
  core->bridge = std::move(bridge);
  core->cancellable = g_cancellable_new();

  // An ephemeral data manager keeps nothing the page stores beyond the process.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // core.get() is passed raw; State::windows keeps the core alive for as long as the context can
  // call back.
  webkit_web_context_register_uri_scheme(context, APP_SCHEME.data(), serve_app_request, core.get(),
                                         nullptr);
  // Marking the scheme secure lets its pages be treated like https pages.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), APP_SCHEME.data());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = std::string(APP_ORIGIN) + "/*";
  // The shim is injected only into URLs under APP_ORIGIN, matching the origin check in
  // on_bridge_message.
  const gchar* const allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* shim =
      webkit_user_script_new(BRIDGE_SHIM_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, shim);
  webkit_user_script_unref(shim);
  const std::string signal =
      std::string("script-message-with-reply-received::") + BRIDGE_HANDLER_NAME;
  // The signal detail names the handler, so only messages to BRIDGE_HANDLER_NAME reach
  // on_bridge_message.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), core.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, BRIDGE_HANDLER_NAME, nullptr);

  core->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  // The view holds its own references to the context and the content manager, so these are dropped
  // here.
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* web_settings = webkit_web_view_get_settings(core->view);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  // Console output goes to stdout only when CONSOLE is set, and the inspector is available only
  // with TQLL_WEB_INSPECTOR.
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings,
                                                              g_getenv("CONSOLE") != nullptr);
  webkit_settings_set_enable_developer_extras(web_settings,
                                              g_getenv("TQLL_WEB_INSPECTOR") != nullptr);
  GdkRGBA background;
  // A background string GDK cannot parse leaves WebKit's default colour.
  if (gdk_rgba_parse(&background, settings.background.c_str()))
    webkit_web_view_set_background_color(core->view, &background);

  g_signal_connect(core->view, "decide-policy", G_CALLBACK(on_decide_policy), core.get());
  g_signal_connect(core->view, "load-changed", G_CALLBACK(on_load_changed), core.get());
  g_signal_connect(core->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   core.get());

  core->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(core->window);
  gtk_window_set_title(window, settings.title.c_str());
  // The first size is derived from the requested size, the minimum and the work area, which may be
  // absent.
  const FirstSize first =
      first_window_size({settings.width, settings.height},
                        {settings.min_width, settings.min_height}, primary_work_area());
  gtk_window_set_default_size(window, first.size.width, first.size.height);
  if (first.maximize) gtk_window_maximize(window);
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  // The same minimum is also enforced as a geometry hint, so the user cannot shrink the window
  // below it.
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  const fs::path icon = settings.frontend_dir / "logo.png";
  // A missing or unreadable icon is ignored; the error pointer is null.
  gtk_window_set_icon_from_file(window, icon.c_str(), nullptr);
  gtk_container_add(GTK_CONTAINER(core->window), GTK_WIDGET(core->view));
  g_signal_connect(core->window, "delete-event", G_CALLBACK(on_delete_event), core.get());
  g_signal_connect(core->window, "destroy", G_CALLBACK(on_destroy), core.get());

  webkit_web_view_load_uri(core->view, app_url(settings.page).c_str());
  gtk_widget_show_all(core->window);
  // Counted and kept only after everything is built, so run sees this window as open.
  ++state_->open_windows;
  state_->windows.push_back(core);
  return std::make_shared<GtkWebWindow>(core);
}

void GtkWebViewHost::run() {
  // With no open window nothing would ever quit gtk_main, so the loop is skipped and only stopped
  // is set.
  if (state_->open_windows > 0) {
    state_->running = true;
    gtk_main();
    state_->running = false;
  }
  // Set on either path, so waiters on other threads stop once run returns.
  state_->stopped = true;
}

void GtkWebViewHost::message_box(const std::string& title, const std::string& text) {
  auto show_box = [state = state_, title, text] {
    GtkWindow* parent = nullptr;
    // The last window still open in creation order becomes the dialog's parent; with none the box
    // has no parent.
    for (auto& core : state->windows) {
      if (core->window) parent = GTK_WINDOW(core->window);
    }
    gtk::error_box(parent, title, text);
    return true;
  };
  // On the main thread the box runs directly. Elsewhere it runs there while this thread blocks
  // until it is closed or the loop ends.
  if (gtk::on_main_thread()) {
    show_box();
  } else {
    call_on_main<bool>(state_, show_box);
  }
}

void GtkWebViewHost::set_termination_handler(std::function<void()> handler) {
  state_->on_terminate = std::move(handler);
  // A signal that came before any handler existed is replayed through the loop once a handler is
  // set.
  if (state_->terminate_pending && state_->on_terminate) {
    state_->terminate_pending = false;
    gtk::post([state = state_] { on_termination_signal(state.get()); });
  }
}

}  // namespace tessalykit::platform
