// bench-bare-webview: the least a WebKitGTK program does to show a page and answer the
// page's messages. It is the yardstick the counter's host is measured against by
// bench/host/run.mjs: the same start-up line, the same kind of reply-capable handler.
//
// Usage: bench-bare-webview --data-dir DIR [--automation] [--reply-bytes N]
//   Loads bare://page/ (an empty page served from memory) and writes
//   "bench-bare-webview: first page loaded after N us" to stderr once it has loaded.
//   Handler "bare" takes JSON text {cmd, args}:
//     "echo" answers the message text itself;
//     "big"  answers the JSON text [{"s":"xxx…"}] with N (default 1,000,000) x's.
//   --automation lets WebKitWebDriver drive it (browserName "bench-bare-webview").
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kName = "bench-bare-webview";
constexpr const char* kPage = "<!doctype html><meta charset=\"utf-8\"><title>bare</title>";

struct Bare {
  Clock::time_point startedAt;
  bool automation = false;
  bool loaded = false;
  std::string big;
  WebKitWebView* view = nullptr;
};

void servePage(WebKitURISchemeRequest* request, gpointer) {
  const auto size = static_cast<gssize>(std::strlen(kPage));
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, size, nullptr);
  webkit_uri_scheme_request_finish(request, stream, size, "text/html");
  g_object_unref(stream);
}

void onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "messages must be JSON text");
    return;
  }
  JSCContext* ctx = jsc_value_get_context(value);
  char* text = jsc_value_to_string(value);
  JSCValue* msg = jsc_value_new_from_json(ctx, text);
  JSCValue* cmdValue = msg && jsc_value_is_object(msg) ? jsc_value_object_get_property(msg, "cmd") : nullptr;
  char* cmd = cmdValue && jsc_value_is_string(cmdValue) ? jsc_value_to_string(cmdValue) : nullptr;
  // A parse failure leaves an exception on the context; clear it so the next call starts clean.
  jsc_context_clear_exception(ctx);

  if (cmd && std::strcmp(cmd, "echo") == 0) {
    JSCValue* answer = jsc_value_new_string(ctx, text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  } else if (cmd && std::strcmp(cmd, "big") == 0) {
    JSCValue* answer = jsc_value_new_string(ctx, bare->big.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  } else {
    webkit_script_message_reply_return_error_message(reply, "unknown command");
  }
  g_free(cmd);
  if (cmdValue) g_object_unref(cmdValue);
  if (msg) g_object_unref(msg);
  g_free(text);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  if (event != WEBKIT_LOAD_FINISHED || bare->loaded) return;
  bare->loaded = true;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - bare->startedAt).count();
  std::fprintf(stderr, "%s: first page loaded after %lld us\n", kName, static_cast<long long>(us));
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kName);
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver gets the one view there is.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) {
                     return static_cast<Bare*>(d)->view;
                   }),
                   data);
}

}  // namespace

int main(int argc, char** argv) {
  Bare bare;
  bare.startedAt = Clock::now();

  const char* dataDir = nullptr;
  long replyBytes = 1000000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) {
      dataDir = argv[++i];
    } else if (std::strcmp(argv[i], "--automation") == 0) {
      bare.automation = true;
    } else if (std::strcmp(argv[i], "--reply-bytes") == 0 && i + 1 < argc) {
      replyBytes = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", kName, argv[i]);
      return 2;
    }
  }
  if (dataDir == nullptr) {
    // Run without arguments (as by a loop over every bench-* binary) it has nothing to
    // measure on its own: say where the benchmark is and stop cleanly.
    std::printf("%s: helper of bench/host/run.mjs; run `node bench/host/run.mjs`\n", kName);
    return 0;
  }
  if (replyBytes < 0) replyBytes = 0;
  bare.big = "[{\"s\":\"" + std::string(static_cast<std::size_t>(replyBytes), 'x') + "\"}]";

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: cannot open a display\n", kName);
    return 1;
  }

  // Its own profile directories, like the counter's, so no run sees another's state.
  const std::string base = std::string(dataDir) + "/webview";
  const std::string cache = std::string(dataDir) + "/webview-cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(context, "bare", servePage, nullptr, nullptr);
  if (bare.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), &bare);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(onMessage), &bare);

  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                           "is-controlled-by-automation", bare.automation ? TRUE : FALSE, nullptr));
  g_signal_connect(bare.view, "load-changed", G_CALLBACK(onLoadChanged), &bare);
  // The driver ends a session by closing the view.
  g_signal_connect(bare.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kName);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 750);  // the counter's main window size
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(bare.view, "bare://page/");

  gtk_main();

  g_object_unref(ucm);
  g_object_unref(context);
  g_object_unref(data);
  return 0;
}
