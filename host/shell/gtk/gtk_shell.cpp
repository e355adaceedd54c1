/*
 * Runs the shell on GTK and WebKitGTK: GtkShell keeps a map of labelled views, windows and the
 * child webviews laid over them, and turns calls by label into GTK calls. create builds the shared
 * web context, and createWindow and createChild add views to it. Events travel the other way, as
 * signal handlers receive the View and call its hooks or the shared message handler. Views and
 * widgets belong to the UI thread; other threads get there through post and postAndWait, which
 * queue work on the main loop that run drives.
 */
#include "gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/failure.hpp"
#include "glib_handles.hpp"

namespace orvani::shell {

using glib::Ref;
using GString_ = glib::Text;

// One webview and what belongs to it. Signal handlers keep a raw pointer to it, so it lives on the
// heap behind a unique_ptr and does not move when the map changes.
struct View {
  std::string label;
  std::string parent;           // empty for a top-level window
  GtkWidget* window = nullptr;  // top-level GtkWindow (the parent's for a child)
  GtkWidget* fixed = nullptr;   // layer for child webviews (windows only)
  WebKitWebView* webview = nullptr;
  Rect bounds;
  bool ipc = false;
  NavigationHook navHook;
  NewWindowHook newWindowHook;
  PageLoadHook loadHook;
  LoadFailedHook loadFailedHook;
  ResizeHook resizeHook;
  std::function<void()> printHook;
  // The last size seen by onSizeAllocate; -1 matches no real size, so the first layout counts as a
  // change.
  int lastWidth = -1;
  int lastHeight = -1;
};

// The state behind GtkShell. Its address is handed to GTK and WebKit callbacks as plain data, so
// it stays in one heap object while the owning pointer moves.
struct GtkShell::Impl {
  GtkShellOptions options;
  std::thread::id uiThread;
  Ref<WebKitWebsiteDataManager> dataManager;
  Ref<WebKitWebContext> context;
  std::map<std::string, std::unique_ptr<View>> views;
  MessageHandler messageHandler;
  int exitStatus = 0;
  // True only while gtk_main runs, because gtk_main_quit may be called only inside a running loop.
  bool running = false;
  // Waits of other threads on the UI thread end, unanswered, with the event loop.
  std::mutex waitMutex;
  std::condition_variable waitDone;
  // Guarded by waitMutex, as worker threads read it; set once run's loop has returned.
  bool loopEnded = false;

  View* find(const std::string& label) const {
    auto it = views.find(label);
    return it == views.end() ? nullptr : it->second.get();
  }
  View* findByWebview(WebKitWebView* wv) const {
    for (const auto& [k, v] : views)
      if (v->webview == wv) return v.get();
    return nullptr;
  }
  WebKitWebView* makeWebview(bool ipc, const std::string& userAgent);
  void attachSignals(View* view);
  void serveScheme(WebKitURISchemeRequest* request);
  void forget(const std::string& label);
  void post(Task task);
};

namespace {

// Carries a task through the single data pointer of a GLib idle source; post allocates it and
// runPosted frees it.
struct PostedTask {
  Task task;
};

// "0.3.22", "1.2.0-beta.1": the three numbers a driver is told; missing ones are 0.
struct VersionParts {
  guint64 major = 0;
  guint64 minor = 0;
  guint64 micro = 0;
};
// Reads up to three numbers separated by dots. "1.2.0-beta.1" gives 1, 2, 0, since reading ends at
// the "-"; "0.3" gives 0, 3, 0; text without a leading number gives zeros.
VersionParts versionParts(const std::string& version) {
  guint64 parts[3] = {0, 0, 0};
  const char* p = version.c_str();
  for (guint64& part : parts) {
    char* end = nullptr;
    part = g_ascii_strtoull(p, &end, 10);
    // The number is stored before this test, so the last one counts even though no dot follows it.
    if (end == p || *end != '.') break;
    p = end + 1;
  }
  return {parts[0], parts[1], parts[2]};
}

gboolean runPosted(gpointer data) {
  // Takes the box over first, so it is freed once the task has run. Returning G_SOURCE_REMOVE
  // below keeps GLib from calling again with the freed pointer.
  std::unique_ptr<PostedTask> t(static_cast<PostedTask*>(data));
  t->task();
  return G_SOURCE_REMOVE;
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->serveScheme(request);
}

// Passes a page's command to the message handler and sends the answer back to the page's promise.
// A missing handler or a message that is not a string is answered with an error at once, so the
// page is not left waiting.
void onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<View*>(data);
  // makeWebview stored this pointer on the webview, since the signal's one data slot already holds
  // the View.
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(view->webview), "orvani-impl"));
  if (impl == nullptr || !impl->messageHandler) {
    webkit_script_message_reply_return_error_message(
        reply, orvani::failureText(orvani::FailureKind::Internal, "no command handler").c_str());
    return;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(
        reply, orvani::failureText(orvani::FailureKind::InvalidArgs, "commands must be sent as JSON text").c_str());
    return;
  }
  GString_ body(jsc_value_to_string(value));
  const char* uri = webkit_web_view_get_uri(view->webview);
  // The sender is named by the view's label and current address, both taken on the host side and
  // not from the message, so a page cannot claim to be another view.
  Sender sender{view->label, uri ? uri : ""};
  // The handler may answer long after this function has returned, so the reply and the script
  // context each need a reference of their own.
  glib::ScriptReply kept = glib::keepReply(reply);
  Ref<JSCContext> ctx(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  // Ref can only be moved, while a std::function needs a callable that can be copied; the
  // shared_ptr bridges the two.
  auto shared = std::make_shared<Ref<JSCContext>>(std::move(ctx));
  impl->messageHandler(sender, body.get(), [kept, shared](bool ok, const std::string& payload) {
    if (ok) {
      // The payload goes back as a JavaScript string, even when it holds JSON; the page has to
      // parse it. WebKit is not thread-safe, so the answer must be given on the UI thread.
      Ref<JSCValue> v(jsc_value_new_string(shared->get(), payload.c_str()));
      webkit_script_message_reply_return_value(kept.get(), v.get());
    } else {
      webkit_script_message_reply_return_error_message(kept.get(), payload.c_str());
    }
  });
}

// Asks the view's hooks about a navigation before it happens. TRUE tells WebKit that the decision
// was made here, FALSE leaves it to WebKit's default, which is also what response decisions get.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<View*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  const std::string url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The hook only learns the address; the new window is refused whether a hook is set or not.
    if (view->newWindowHook) view->newWindowHook(url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Without a hook navigation is free; with one, a false answer stops it. onLoadFailed later
  // recognises such a stop and does not report it as a failure.
  if (view->navHook && !view->navHook(url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // Popups never open; the page's window.open yields null.
  auto* view = static_cast<View*>(data);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  if (view->newWindowHook) view->newWindowHook(uri ? uri : "");
  return nullptr;
}

void onLoadChanged(WebKitWebView* wv, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<View*>(data);
  // Earlier stages of a load are ignored. WebKit also sends FINISHED after a failed load, so the
  // load hook alone does not prove that the page arrived.
  if (event != WEBKIT_LOAD_FINISHED || !view->loadHook) return;
  const char* uri = webkit_web_view_get_uri(wv);
  view->loadHook(uri ? uri : "");
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* view = static_cast<View*>(data);
  // A load given up for another one, or refused by a navigation hook, did not fail.
  const bool replaced =
      error != nullptr &&
      (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
       g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
  // TRUE says the failure was dealt with and keeps WebKit from showing its own error page. That
  // takes a real failure, a hook, and the hook's own yes.
  return !replaced && view->loadFailedHook && view->loadFailedHook(uri ? uri : "") ? TRUE : FALSE;
}

// Certificate problems arrive by this separate signal and go to the same hook as other failures.
// The certificate is not accepted here; the one exception that can be made is set up in create.
gboolean onLoadFailedTls(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
  auto* view = static_cast<View*>(data);
  return view->loadFailedHook && view->loadFailedHook(uri ? uri : "") ? TRUE : FALSE;
}

gboolean onPrintRequested(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
  auto* view = static_cast<View*>(data);
  // Without a hook WebKit carries on with its own print dialog.
  if (!view->printHook) return FALSE;
  // Handled here: a modal dialog from the page would stall its timers.
  view->printHook();
  return TRUE;
}

// The drawing area of a window: what its content was given, once it has been laid out.
void innerSize(GtkWidget* window, int& w, int& h) {
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  // GTK reports a width of 1 for a widget that has not been laid out yet, so only larger values
  // are believed. Before that the window's own size has to do.
  if (content != nullptr && gtk_widget_get_allocated_width(content) > 1) {
    w = gtk_widget_get_allocated_width(content);
    h = gtk_widget_get_allocated_height(content);
    return;
  }
  gtk_window_get_size(GTK_WINDOW(window), &w, &h);
}

void onSizeAllocate(GtkWidget* widget, GdkRectangle*, gpointer data) {
  auto* view = static_cast<View*>(data);
  int w = 0, h = 0;
  // The window's own idea of its size can still be the previous one here.
  innerSize(widget, w, h);
  // Layout passes also come when nothing has changed size; only a real change goes further.
  if (w == view->lastWidth && h == view->lastHeight) return;
  // Recorded even when no hook is set, so a hook added later first hears of the next change, not
  // of the present size.
  view->lastWidth = w;
  view->lastHeight = h;
  if (!view->resizeHook) return;
  // Not inside the layout pass: child views resized from here would keep their old size.
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(view->webview), "orvani-impl"));
  // Captures the label, not the View, because the window may be closed before the task runs; the
  // lookup then finds nothing and the task does nothing.
  impl->post([impl, label = view->label] {
    View* v = impl->find(label);
    // Reads the size at run time: if two changes were queued, both calls report the newest one.
    if (v != nullptr && v->resizeHook) v->resizeHook(v->lastWidth, v->lastHeight);
  });
}

}  // namespace

WebKitWebView* GtkShell::Impl::makeWebview(bool ipc, const std::string& userAgent) {
  // Each view gets its own content manager so the command channel exists only where asked.
  Ref<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  // The webview takes its own references to the settings and the content manager, so the local
  // ones can be dropped on return.
  Ref<WebKitSettings> settings(webkit_settings_new());
  if (!userAgent.empty()) webkit_settings_set_user_agent(settings.get(), userAgent.c_str());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // The start-up choice applies to all views alike: compositing is either forced on or switched
  // off, never left for WebKit to decide per page.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), options.compositing
                                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Under automation every view may be driven, so tests can look into the other views too;
  // the command channel still exists only where asked.
  auto* wv = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                          ucm.get(), "settings", settings.get(), "is-controlled-by-automation",
                                          options.automation ? TRUE : FALSE, nullptr));
  // onScriptMessage and onSizeAllocate find their way back to the shell through this entry.
  g_object_set_data(G_OBJECT(wv), "orvani-impl", this);
  if (ipc) {
    // Without this registration the page has no object to post to, so a view made with ipc false
    // cannot send commands at all.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), options.messageChannel.c_str(),
                                                                           nullptr);
  }
  // The new widget has a floating reference, which the container it is added to takes over; the
  // caller must therefore put it into one.
  return wv;
}

// Connects the handlers above with the View as their data. It needs webview and ipc already set,
// and is called before the first address is loaded so that no event of that load is missed.
void GtkShell::Impl::attachSignals(View* view) {
  g_signal_connect(view->webview, "decide-policy", G_CALLBACK(onDecidePolicy), view);
  g_signal_connect(view->webview, "create", G_CALLBACK(onCreate), view);
  g_signal_connect(view->webview, "load-changed", G_CALLBACK(onLoadChanged), view);
  g_signal_connect(view->webview, "load-failed", G_CALLBACK(onLoadFailed), view);
  g_signal_connect(view->webview, "load-failed-with-tls-errors", G_CALLBACK(onLoadFailedTls), view);
  g_signal_connect(view->webview, "print", G_CALLBACK(onPrintRequested), view);
  if (view->ipc) {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view->webview);
    // The signal carries the channel name as its detail, which must be the same name that
    // makeWebview registered, or no message would arrive.
    const std::string signal = "script-message-with-reply-received::" + options.messageChannel;
    g_signal_connect(ucm, signal.c_str(), G_CALLBACK(onScriptMessage), view);
  }
}

// Answers requests for the program's own scheme from the assets provider. An empty path and "/"
// both become "/index.html"; a path the provider does not know ends in a 404 error.
void GtkShell::Impl::serveScheme(WebKitURISchemeRequest* request) {
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string path = (p && *p) ? p : "/";
  if (path == "/") path = "/index.html";
  const Asset* asset = options.assets ? options.assets(path) : nullptr;
  if (asset == nullptr) {
    const glib::Owned<GError, g_error_free> err(
        g_error_new_literal(g_quark_from_static_string("orvani-assets"), 404, "not found"));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  // The bytes live in the executable for the whole run; no copy needed.
  const Ref<GInputStream> stream(
      g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr));
  // The length is given up front and must match the bytes in the stream.
  const Ref<WebKitURISchemeResponse> resp(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->size)));
  webkit_uri_scheme_response_set_status(resp.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp.get(), asset->mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!options.contentSecurityPolicy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", options.contentSecurityPolicy.c_str());
  // The header list replaces the response's own, content type included.
  soup_message_headers_append(headers, "Content-Type", asset->mime);
  // Makes the engine keep to the declared type instead of guessing one from the content, so an
  // asset's mime has to be right.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(resp.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, resp.get());
}

void GtkShell::Impl::forget(const std::string& label) {
  // Children go with their window.
  for (auto it = views.begin(); it != views.end();) {
    // A label matches as the view itself or as the parent of a view, so forgetting a window drops
    // its children in the same pass. erase returns the next valid iterator, which is why the loop
    // does not advance in that branch.
    if (it->first == label || it->second->parent == label)
      it = views.erase(it);
    else
      ++it;
  }
}

// Builds the web context that all views share. On failure it returns null and puts the reason in
// `error`; the thread that calls it becomes the UI thread and must be the one that later calls
// run.
std::unique_ptr<GtkShell> GtkShell::create(GtkShellOptions options, std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open a display";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->uiThread = std::this_thread::get_id();
  const std::string data = (impl->options.dataDir / "webview").string();
  const std::string cache = (impl->options.dataDir / "webview-cache").string();
  impl->dataManager = Ref<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  impl->context = Ref<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(impl->dataManager.get()));
  WebKitWebContext* ctx = impl->context.get();
  WebKitCookieManager* cm = webkit_website_data_manager_get_cookie_manager(impl->dataManager.get());
  const std::string cookies = (impl->options.dataDir / "webview" / "cookies.sqlite").string();
  // Without persistent storage cookies would live in memory and logins would be lost at each
  // restart.
  webkit_cookie_manager_set_persistent_storage(cm, cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  // Lets pages of the program's own scheme count as a secure origin, and the next line lets them
  // take part in cross-origin requests. Both should be in place before a page is loaded.
  webkit_security_manager_register_uri_scheme_as_secure(sm, impl->options.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, impl->options.scheme.c_str());
  // The callback gets the Impl, not the GtkShell, which does not exist yet at this point.
  webkit_web_context_register_uri_scheme(ctx, impl->options.scheme.c_str(), onSchemeRequest, impl.get(), nullptr);

  // Both the certificate and the host must be given. The exception covers that pair alone; other
  // hosts go through the normal checks.
  if (!impl->options.trustedCertificatePem.empty() && !impl->options.trustedCertificateHost.empty()) {
    glib::Error err;
    const Ref<GTlsCertificate> cert(
        g_tls_certificate_new_from_pem(impl->options.trustedCertificatePem.c_str(), -1, err.out()));
    // PEM text that cannot be read adds no exception, and the start goes on without it.
    if (cert) {
      webkit_web_context_allow_tls_certificate_for_host(ctx, cert.get(), impl->options.trustedCertificateHost.c_str());
    }
  }

  // Only under automation may a driver take control. Its session is told the program's name and
  // version, and it needs a webview to drive.
  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       const glib::ApplicationInfo info(webkit_application_info_new());
                       webkit_application_info_set_name(info.get(), self->options.applicationName.c_str());
                       const VersionParts v = versionParts(self->options.applicationVersion);
                       webkit_application_info_set_version(info.get(), v.major, v.minor, v.micro);
                       webkit_automation_session_set_application_info(session, info.get());
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          auto* impl = static_cast<Impl*>(d);
                                          View* main = impl->find(impl->options.mainWindow);
                                          // The driver gets the main window's existing webview,
                                          // not a new one, so tests act on the real page. If that
                                          // window is not there the answer is null.
                                          return main ? main->webview : nullptr;
                                        }),
                                        self);
                     }),
                     impl.get());
  }
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  for (auto& [label, view] : impl_->views) {
    if (view->parent.empty() && view->window) {
      g_signal_handlers_disconnect_matched(view->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, view.get());
      gtk_widget_destroy(view->window);
    }
  }
  impl_->views.clear();
}

// Builds a top-level window with its page at the bottom and a layer for child webviews above it.
// Returns false, with nothing changed, when the label is taken.
bool GtkShell::createWindow(const WindowOptions& o) {
  if (impl_->find(o.label)) return false;
  auto view = std::make_unique<View>();
  View* v = view.get();
  v->label = o.label;
  v->ipc = o.ipc;
  v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(v->window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(v->window), o.width, o.height);
  gtk_window_set_resizable(GTK_WINDOW(v->window), o.resizable ? TRUE : FALSE);
  // One limit is enough to set the hints; the other then stays 0.
  if (o.minWidth > 0 || o.minHeight > 0) {
    GdkGeometry hints{};
    hints.min_width = o.minWidth;
    hints.min_height = o.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(v->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  v->webview = impl_->makeWebview(o.ipc, o.userAgent);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(v->webview));
  // GtkFixed places its children at exact coordinates, which is what createChild and setBounds
  // rely on.
  v->fixed = gtk_fixed_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), v->fixed);
  // Clicks outside the child views fall through to the page below.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), v->fixed, TRUE);
  gtk_container_add(GTK_CONTAINER(v->window), overlay);
  v->bounds = {0, 0, o.width, o.height};
  impl_->attachSignals(v);
  g_signal_connect(v->window, "size-allocate", G_CALLBACK(onSizeAllocate), v);
  // Keeps its own copy of the label, since the View that holds the other copy is deleted while the
  // handler runs.
  struct CloseCtx {
    Impl* impl;
    std::string label;
  };
  // Owned by the signal connection: the destroy-notify function passed below deletes it when the
  // handler is disconnected.
  auto* cc = new CloseCtx{impl_.get(), o.label};
  g_signal_connect_data(
      v->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
        auto* c = static_cast<CloseCtx*>(d);
        // Closing by the user and by close() both end up in this handler, so the bookkeeping is
        // done in one place.
        const bool wasMain = c->label == c->impl->options.mainWindow;
        c->impl->forget(c->label);
        // Closing the main window ends the program; others just go away.
        if (wasMain && c->impl->running) gtk_main_quit();
      }),
      cc, +[](gpointer d, GClosure*) { delete static_cast<CloseCtx*>(d); }, G_CONNECT_DEFAULT);
  // Registered before the window is shown, so a resize task posted by the first layout can find
  // the view by its label.
  impl_->views[o.label] = std::move(view);
  gtk_widget_show_all(v->window);
  // Everything inside has been shown by now and only the window is hidden again, so a later show()
  // needs to touch nothing but the window.
  if (!o.visible) gtk_widget_hide(v->window);
  if (o.visible && o.focused) gtk_window_present(GTK_WINDOW(v->window));
  // Loading comes last, when the signals are connected and the view is registered.
  if (!o.url.empty()) webkit_web_view_load_uri(v->webview, o.url.c_str());
  return true;
}

// Lays another webview over the page of an existing window, at coordinates relative to that
// window's content.
bool GtkShell::createChild(const ChildOptions& o) {
  View* parent = impl_->find(o.parentWindow);
  // The parent has to be a top-level window, as a child has no layer to hold further views.
  if (impl_->find(o.label) || parent == nullptr || !parent->parent.empty()) return false;
  auto view = std::make_unique<View>();
  View* v = view.get();
  v->label = o.label;
  v->parent = o.parentWindow;
  // Borrowed from the parent, not owned. It serves as the owner of the print dialog; the child's
  // own widget is the webview.
  v->window = parent->window;
  // Children never get the command channel, whatever page they load.
  v->webview = impl_->makeWebview(false, o.userAgent);
  v->bounds = o.bounds;
  gtk_fixed_put(GTK_FIXED(parent->fixed), GTK_WIDGET(v->webview), o.bounds.x, o.bounds.y);
  // GtkFixed gives a child the size it asks for, so the size is set as a request.
  gtk_widget_set_size_request(GTK_WIDGET(v->webview), o.bounds.width, o.bounds.height);
  impl_->attachSignals(v);
  impl_->views[o.label] = std::move(view);
  // Widgets start out hidden, so an invisible child simply is not shown here.
  if (o.visible) gtk_widget_show(GTK_WIDGET(v->webview));
  if (!o.url.empty()) webkit_web_view_load_uri(v->webview, o.url.c_str());
  return true;
}

bool GtkShell::exists(const std::string& label) const { return impl_->find(label) != nullptr; }

std::vector<std::string> GtkShell::labels() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : impl_->views) out.push_back(k);
  return out;
}

std::string GtkShell::url(const std::string& label) const {
  View* v = impl_->find(label);
  if (!v) return {};
  const char* u = webkit_web_view_get_uri(v->webview);
  return u ? u : "";
}

// Moves and resizes a child; a window is only resized, and the x and y given for it are not
// applied.
bool GtkShell::setBounds(const std::string& label, const Rect& r) {
  View* v = impl_->find(label);
  if (!v) return false;
  v->bounds = r;
  if (v->parent.empty()) {
    gtk_window_resize(GTK_WINDOW(v->window), r.width, r.height);
    return true;
  }
  View* parent = impl_->find(v->parent);
  if (!parent) return false;
  gtk_fixed_move(GTK_FIXED(parent->fixed), GTK_WIDGET(v->webview), r.x, r.y);
  gtk_widget_set_size_request(GTK_WIDGET(v->webview), r.width, r.height);
  // Asks for a new layout pass so that the changed request takes effect.
  gtk_widget_queue_resize(parent->fixed);
  return true;
}

std::optional<Rect> GtkShell::bounds(const std::string& label) const {
  View* v = impl_->find(label);
  if (!v) return std::nullopt;
  // The user can move or resize a window, so GTK is asked for the present values. A child changes
  // only through setBounds, so its stored bounds are enough.
  if (v->parent.empty()) {
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(v->window), &w, &h);
    gtk_window_get_position(GTK_WINDOW(v->window), &x, &y);
    return Rect{x, y, w, h};
  }
  return v->bounds;
}

std::optional<Viewport> GtkShell::viewport(const std::string& label) const {
  View* v = impl_->find(label);
  // Only windows have a viewport; a child's label gives nothing, like an unknown one.
  if (!v || !v->parent.empty()) return std::nullopt;
  int w = 0, h = 0;
  innerSize(v->window, w, h);
  // GTK sizes are logical; the scale factor is whole on this platform.
  const int scale = std::max(1, gtk_widget_get_scale_factor(v->window));
  // A content area of 1280 by 800 at scale 2 is reported as 2560 by 1600 with scale 2.0.
  return Viewport{w * scale, h * scale, static_cast<double>(scale)};
}

bool GtkShell::show(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return false;
  // A child's `window` is its parent's, so the webview must be chosen here, or showing a child
  // would act on the whole window. hide makes the same choice.
  gtk_widget_show(v->parent.empty() ? v->window : GTK_WIDGET(v->webview));
  return true;
}

bool GtkShell::hide(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return false;
  gtk_widget_hide(v->parent.empty() ? v->window : GTK_WIDGET(v->webview));
  return true;
}

bool GtkShell::close(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return false;
  if (v->parent.empty()) {
    // The handler connected in createWindow deletes the View during this call, so `v` must not be
    // used afterwards.
    gtk_widget_destroy(v->window);  // "destroy" forgets it
  } else {
    // The widget goes first and the View second, because the webview's signal handlers still point
    // to the View.
    gtk_widget_destroy(GTK_WIDGET(v->webview));
    impl_->forget(label);
  }
  return true;
}

bool GtkShell::unminimize(const std::string& label) {
  View* v = impl_->find(label);
  // Children cannot be minimized on their own, so they are refused like unknown labels.
  if (!v || !v->parent.empty()) return false;
  gtk_window_deiconify(GTK_WINDOW(v->window));
  return true;
}

bool GtkShell::focus(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return false;
  // Only a window is raised. Focusing a child moves the keyboard focus inside its window and
  // leaves the window where it is.
  if (v->parent.empty()) gtk_window_present(GTK_WINDOW(v->window));
  gtk_widget_grab_focus(GTK_WIDGET(v->webview));
  return true;
}

bool GtkShell::navigate(const std::string& label, const std::string& u) {
  View* v = impl_->find(label);
  if (!v) return false;
  // Starts the load and returns; whether it worked is learned through the load hooks.
  webkit_web_view_load_uri(v->webview, u.c_str());
  return true;
}

// Runs a script without waiting for it. True means that the view exists; a script that throws goes
// unnoticed, so use evaluateForResult where the outcome matters.
bool GtkShell::evaluate(const std::string& label, const std::string& script) {
  View* v = impl_->find(label);
  if (!v) return false;
  webkit_web_view_evaluate_javascript(v->webview, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return true;
}

void GtkShell::evaluateForResult(const std::string& label, const std::string& script,
                                 std::function<void(bool ok, const std::string& json)> done) {
  View* v = impl_->find(label);
  if (!v) {
    // For an unknown view the callback runs before this function returns; otherwise it runs later,
    // from the main loop. Callers must cope with both.
    done(false, "");
    return;
  }
  // Moved to the heap because the answer comes after this frame is gone. The completion callback
  // takes it into a unique_ptr, which frees it on both of its ways out.
  auto* cb = new std::function<void(bool, const std::string&)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      v->webview, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer d) {
        std::unique_ptr<std::function<void(bool, const std::string&)>> f(
            static_cast<std::function<void(bool, const std::string&)>*>(d));
        glib::Error error;
        const Ref<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, error.out()));
        // No value means that the script threw or could not be run; the details in `error` are not
        // passed on.
        if (!value) {
          (*f)(false, "");
          return;
        }
        // A result that has no JSON form gives null here and is reported as a failure with empty
        // text.
        GString_ json(jsc_value_to_json(value.get(), 0));
        (*f)(json != nullptr, json ? json.get() : "");
      },
      cb);
}

void GtkShell::setPrintHook(const std::string& label, std::function<void()> hook) {
  if (View* v = impl_->find(label)) v->printHook = std::move(hook);
}

bool GtkShell::print(const std::string& label, const PrintRequest& request,
                     std::function<void(bool ok, const std::string& error)> done) {
  View* v = impl_->find(label);
  // False is returned without calling `done`, so the caller reports a missing view itself. Later
  // outcomes come only through `done`.
  if (!v) return false;
  // The running operation keeps itself alive once started.
  const Ref<WebKitPrintOperation> op(webkit_print_operation_new(v->webview));
  // A receipt gets a slip of its own size; any other page the print system's paper.
  const bool slip = request.paperWidthMm > 0;
  const glib::PaperSize paper(slip ? gtk_paper_size_new_custom("orvani-receipt", "Receipt", request.paperWidthMm,
                                                               request.paperHeightMm, GTK_UNIT_MM)
                                   : nullptr);
  if (slip) {
    const Ref<GtkPageSetup> setup(gtk_page_setup_new());
    gtk_page_setup_set_paper_size(setup.get(), paper.get());
    gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
    // The slip is already cut to the receipt, so the margins are set to zero; GTK's defaults would
    // narrow the printable area and could push the end onto a second page.
    gtk_page_setup_set_top_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup.get(), 0, GTK_UNIT_MM);
    webkit_print_operation_set_page_setup(op.get(), setup.get());
  }
  // Shared by both handlers below, and freed along with the "finished" connection when the
  // operation goes away.
  auto* cb = new std::function<void(bool, const std::string&)>(std::move(done));
  // WebKit sends "finished" after "failed" as well. Emptying the callback here keeps that second
  // signal from reporting success, so `done` hears one outcome.
  g_signal_connect(op.get(), "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer d) {
                     auto* f = static_cast<std::function<void(bool, const std::string&)>*>(d);
                     if (*f) (*f)(false, e ? e->message : "printing failed");
                     *f = nullptr;
                   }),
                   cb);
  g_signal_connect_data(
      op.get(), "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer d) {
        auto* f = static_cast<std::function<void(bool, const std::string&)>*>(d);
        if (*f) (*f)(true, "");
        *f = nullptr;
      }),
      cb, +[](gpointer d, GClosure*) { delete static_cast<std::function<void(bool, const std::string&)>*>(d); },
      G_CONNECT_DEFAULT);
  if (request.pdfPath.empty()) {
    // Returns when the dialog has been closed; the printing itself goes on afterwards.
    webkit_print_operation_run_dialog(op.get(), GTK_WINDOW(v->window));
  } else {
    const Ref<GtkPrintSettings> settings(gtk_print_settings_new());
    // Selects GTK's file printer, which writes to the address set below instead of sending to a
    // device.
    gtk_print_settings_set_printer(settings.get(), "Print to File");
    // The setting takes a URI, and the conversion works for absolute paths only, so pdfPath must
    // be absolute.
    GString_ uri(g_filename_to_uri(request.pdfPath.c_str(), nullptr, nullptr));
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    if (paper) gtk_print_settings_set_paper_size(settings.get(), paper.get());
    webkit_print_operation_set_print_settings(op.get(), settings.get());
    // Prints straight away with these settings and shows no dialog.
    webkit_print_operation_print(op.get());
  }
  return true;
}

// Reads all cookies of the shared data manager, whichever view they came from. The answer arrives
// later on the UI thread.
void GtkShell::cookies(CookiesDone done) {
  WebKitCookieManager* cm = webkit_website_data_manager_get_cookie_manager(impl_->dataManager.get());
  auto* cb = new CookiesDone(std::move(done));
  webkit_cookie_manager_get_all_cookies(
      cm, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer d) {
        std::unique_ptr<CookiesDone> f(static_cast<CookiesDone*>(d));
        glib::Error error;
        const glib::CookieList list(
            webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, error.out()));
        // An empty list is no error, so failure is told by the error slot and not by the list.
        if (error) {
          (*f)(false, {}, error.message(""));
          return;
        }
        std::vector<Cookie> out;
        for (GList* l = list.get(); l; l = l->next) {
          auto* c = static_cast<SoupCookie*>(l->data);
          const char* domain = soup_cookie_get_domain(c);
          const char* path = soup_cookie_get_path(c);
          // The strings are copied into Cookie values, because the list and its cookies are freed
          // when this callback returns. A missing domain or path becomes an empty string.
          out.push_back({soup_cookie_get_name(c), soup_cookie_get_value(c), domain ? domain : "", path ? path : ""});
        }
        (*f)(true, std::move(out), "");
      },
      cb);
}

void GtkShell::deleteCookie(const Cookie& cookie, CookieDeleted done) {
  WebKitCookieManager* cm = webkit_website_data_manager_get_cookie_manager(impl_->dataManager.get());
  // WebKit wants a cookie object to delete, so one is rebuilt from the caller's fields; -1 makes
  // it a session cookie without an expiry date. Pass a cookie as cookies() returned it, so that
  // the fields agree.
  const glib::SoupCookiePtr c(
      soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1));
  auto* cb = new CookieDeleted(std::move(done));
  webkit_cookie_manager_delete_cookie(
      cm, c.get(), nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer d) {
        std::unique_ptr<CookieDeleted> f(static_cast<CookieDeleted*>(d));
        glib::Error error;
        if (webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(src), res, error.out())) {
          (*f)(true, "");
          return;
        }
        (*f)(false, error.message("the cookie was not deleted"));
      },
      cb);
}

void GtkShell::setMessageHandler(MessageHandler handler) { impl_->messageHandler = std::move(handler); }

// Like the other hook setters, this replaces the view's earlier hook and silently does nothing for
// an unknown label, so create the view first. The hook goes away with the view.
void GtkShell::setNavigationHook(const std::string& label, NavigationHook hook) {
  if (View* v = impl_->find(label)) v->navHook = std::move(hook);
}
void GtkShell::setNewWindowHook(const std::string& label, NewWindowHook hook) {
  if (View* v = impl_->find(label)) v->newWindowHook = std::move(hook);
}
void GtkShell::setPageLoadHook(const std::string& label, PageLoadHook hook) {
  if (View* v = impl_->find(label)) v->loadHook = std::move(hook);
}
void GtkShell::setLoadFailedHook(const std::string& label, LoadFailedHook hook) {
  if (View* v = impl_->find(label)) v->loadFailedHook = std::move(hook);
}
void GtkShell::setResizeHook(const std::string& label, ResizeHook hook) {
  if (View* v = impl_->find(label)) v->resizeHook = std::move(hook);
}

// Can be called from other threads, as GLib locks its main context. Tasks share one priority and
// so run in the order they were posted.
void GtkShell::Impl::post(Task task) {
  // Always queued, also from the UI thread, so a task never runs inside its poster.
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new PostedTask{std::move(task)}, nullptr);
}

void GtkShell::post(Task task) { impl_->post(std::move(task)); }

// Runs a task on the UI thread and waits for it. True means that the task has run; false means
// that the event loop ended first and it was not run.
bool GtkShell::postAndWait(Task task) {
  // Waiting here on the UI thread would block the very loop that has to run the task, so it is run
  // directly.
  if (onUiThread()) {
    task();
    return true;
  }
  struct Wait {
    bool done = false;
  };
  // Shared with the queued task, which can stay in the queue after this function has given up and
  // returned.
  auto wait = std::make_shared<Wait>();
  Impl* impl = impl_.get();
  {
    std::lock_guard<std::mutex> lock(impl->waitMutex);
    // A task posted after the loop has ended would not be picked up, so the call gives up at once.
    if (impl->loopEnded) return false;
  }
  post([impl, wait, task = std::move(task)] {
    {
      // The waiter has gone; what the task refers to may be gone with it.
      std::lock_guard<std::mutex> lock(impl->waitMutex);
      if (impl->loopEnded) return;
    }
    // Run without the lock, so the task may itself call postAndWait or take its time without
    // holding up other waiters.
    task();
    {
      std::lock_guard<std::mutex> lock(impl->waitMutex);
      // Set under the lock so that the waiter cannot check the flag, miss the change and then
      // sleep through the notification.
      wait->done = true;
    }
    impl->waitDone.notify_all();
  });
  std::unique_lock<std::mutex> lock(impl->waitMutex);
  // Testing loopEnded again covers a loop that ended between the first check and this wait.
  impl->waitDone.wait(lock, [&] { return wait->done || impl->loopEnded; });
  return wait->done;
}

bool GtkShell::onUiThread() const { return std::this_thread::get_id() == impl_->uiThread; }

// Blocks in the GTK loop until quit is called or the main window closes. Closing the window leaves
// exitStatus as it was, so that way out returns 0 unless quit set another status.
int GtkShell::run() {
  impl_->running = true;
  gtk_main();
  impl_->running = false;
  {
    std::lock_guard<std::mutex> lock(impl_->waitMutex);
    // Set under waitMutex before the wake-up, so a waiter either sees it in its test or is already
    // asleep and gets notified. It is not reset, so later calls of postAndWait from other threads
    // return false.
    impl_->loopEnded = true;
  }
  // Worker threads waiting on the UI thread would otherwise wait for ever.
  impl_->waitDone.notify_all();
  return impl_->exitStatus;
}

void GtkShell::quit(int status) {
  // Stored before the loop is stopped, since run returns it as soon as gtk_main comes back. Must
  // be called on the UI thread; other threads can post a task that calls it.
  impl_->exitStatus = status;
  if (impl_->running) gtk_main_quit();
}

}  // namespace orvani::shell
