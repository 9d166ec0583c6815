// The physical limit for the start-up benchmark: the smallest WebKitGTK
// program that does what the desktop program's start-up does up to the page's
// first answer. It serves a front-end folder under app://, injects a minimal
// bridge that answers every call at once, waits until the page has loaded and
// had its first answer, runs the same probe script, prints its result and ends.
//   bare-webkit-page UI_FOLDER

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Root folder that serve() joins with each request path; set from argv before the main loop
// starts.
std::string folder;
// The probe runs only when this and answered are both true, so it waits for the page load and the
// first bridge answer, in either order.
bool loaded = false;
bool answered = false;
// Keeps the probe to one run, since bridge messages can keep arriving after it has started.
bool probed = false;

// Any property read on window.api gives a function that posts the name and arguments as a JSON
// string to the "bare" handler and parses the string that on_message sends back.
const char* const kShim = R"JS(
window.api = new Proxy({}, {get: (t, name) => (...args) =>
  window.webkit.messageHandlers.bare.postMessage(JSON.stringify({method: name, args}))
    .then(JSON.parse)});
)JS";

// Evaluates to a string such as "dom-ok|js-broken": the first half checks the #app element, the
// second half checks three page functions.
const char* const kProbe =
    "(document.getElementById('app') ? 'dom-ok' : 'dom-missing') + '|' + "
    "((typeof window.__agentEvent === 'function' && typeof boot === 'function' && "
    "typeof loadRodadod === 'function') ? 'js-ok' : 'js-broken')";

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::ifstream in(folder + path, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  const std::string text = body.str();
  // The type comes from the suffix alone, so any other file is sent as text/html.
  const char* type = path.ends_with(".js")    ? "text/javascript"
                     : path.ends_with(".css") ? "text/css"
                     : path.ends_with(".png") ? "image/png"
                                              : "text/html";
  // g_bytes_new copies the text, so the local string may go away once the request is finished; the
  // two unrefs release only this function's references.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(text.size()), type);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A failed evaluation gives a null value, because no error is collected, and prints "error"; the
// main loop then quits either way.
void probe_done(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  gchar* text = value ? jsc_value_to_string(value) : g_strdup("error");
  std::printf("SMOKE_JS: %s\n", text);
  std::fflush(stdout);
  g_free(text);
  if (value) g_object_unref(value);
  gtk_main_quit();
}

void maybe_probe(WebKitWebView* view) {
  if (!loaded || !answered || probed) return;
  probed = true;
  webkit_web_view_evaluate_javascript(view, kProbe, -1, nullptr, nullptr, nullptr, probe_done,
                                      nullptr);
}

// Every call, whatever its method, gets the same failure answer as a JSON string that the shim
// parses.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer view) {
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(message), R"({"ok":false,"error":"bare"})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  answered = true;
  maybe_probe(WEBKIT_WEB_VIEW(view));
  return TRUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  loaded = true;
  maybe_probe(view);
}

}  // namespace

int main(int argc, char** argv) {
  // Any other argument count exits with 2 and prints nothing.
  if (argc != 2) return 2;
  folder = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  // The scheme must be registered on this context before the view that uses it loads a page.
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* shim =
      webkit_user_script_new(kShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, shim);
  // The name "bare" must match the shim's messageHandlers.bare and the signal detail below.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  // The view is passed as user data so that on_message can start the probe.
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                   view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1340, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  // serve() sees only the path /index.html; the host part "ui" is not used.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://ui/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
