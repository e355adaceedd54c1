/*
 * Turns the build-time settings into the Config the host starts from. compiledSettings supplies
 * the values, buildConfig checks the addresses before deriving the page address and content
 * policy, and originOf is the parser behind both the checks and the policy. runOnLargeStack stands
 * apart and runs one piece of work to its end on its own thread.
 */
#include "config.hpp"

#include <glib.h>
#include <pthread.h>

#include <memory>
#include <stdexcept>

#include "build_settings.hpp"

namespace orvani::app {

Settings compiledSettings() {
  // The values match the fields of Settings by position, so reordering string fields there would
  // swap settings without a compile error.
  return {build::kServerUrl,        build::kAnonKey,        build::kBackOfficeDashboardUrl,
          build::kBackOfficeDomain, build::kUpdateEndpoint, build::kUpdaterPublicKey,
          build::kDevBuild};
}

std::string originOf(const std::string& url) {
  if (url.empty()) return {};
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return {};
  std::string out;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme != nullptr && host != nullptr && *host != '\0') {
    out = std::string(scheme) + "://";
    // An IPv6 literal keeps its brackets in an origin.
    const std::string h = host;
    out += h.find(':') != std::string::npos ? "[" + h + "]" : h;
    if (g_uri_get_port(uri) > 0) out += ":" + std::to_string(g_uri_get_port(uri));
  }
  g_uri_unref(uri);
  return out;
}

namespace {

// The same origin with its socket scheme, so the client may open a live connection.
std::string socketForm(const std::string& origin) {
  if (origin.rfind("https://", 0) == 0) return "wss://" + origin.substr(8);
  if (origin.rfind("http://", 0) == 0) return "ws://" + origin.substr(7);
  return {};
}

void need(const std::string& url, const char* what) {
  // An empty address passes, as a setting left out; text that is present but yields no origin
  // throws.
  if (!url.empty() && originOf(url).empty()) throw std::runtime_error(std::string("malformed ") + what + ": " + url);
}

}  // namespace

std::string contentSecurityPolicy(const Settings& s) {
  std::string connect = "'self'";
  auto add = [&connect](const std::string& src) {
    if (!src.empty() && connect.find(" " + src) == std::string::npos) connect += " " + src;
  };
  const std::string server = originOf(s.serverUrl);
  add(server);
  add(socketForm(server));
  add(originOf(s.updateEndpoint));
  add(originOf(s.backOfficeDashboardUrl));
  if (s.devBuild) {
    add("http://localhost:1420");
    add("ws://localhost:1420");
  }
  return "default-src 'self'; img-src 'self' data:; font-src 'self' data:; style-src 'self' 'unsafe-inline'; "
         "script-src 'self' 'unsafe-inline'; connect-src " +
         connect;
}

Config buildConfig(const Settings& s) {
  need(s.serverUrl, "server address");
  need(s.backOfficeDashboardUrl, "back-office address");
  need(s.updateEndpoint, "update address");
  Config c;
  c.productName = build::kProductName;
  c.programName = build::kProgramName;
  c.version = build::kVersion;
  c.identifier = build::kIdentifier;
  c.scheme = "app";
  c.origin = c.scheme + "://localhost";
  c.entryUrl = c.origin + "/index.html";
  c.contentSecurityPolicy = contentSecurityPolicy(s);
  c.messageChannel = "orvani";
  c.settings = s;
  shell::WindowOptions& w = c.mainWindow;
  // Dispatcher::allowed compares the sender's label with this same constant, so another label here
  // would get this window's commands refused.
  w.label = kMainWindow;
  w.title = "Orvani Counter";
  w.url = c.entryUrl;
  w.width = 1100;
  w.height = 750;
  w.minWidth = 960;
  w.minHeight = 640;
  w.resizable = true;
  w.visible = true;
  w.focused = true;
  w.ipc = true;
  return c;
}

bool runOnLargeStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u) == 0;
  pthread_t thread{};
  // The thread owns this copy only once pthread_create has succeeded; on failure the delete below
  // frees it, so either path frees it once.
  auto* fn = new std::function<void()>(work);
  ok = ok && pthread_create(
                 &thread, &attr,
                 +[](void* p) -> void* {
                   std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                   (*f)();
                   return nullptr;
                 },
                 fn) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) {
    delete fn;
    return false;
  }
  // Waiting here keeps whatever work refers to on the caller's stack alive until it ends.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace orvani::app
