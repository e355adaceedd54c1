// The platform seam of the host. Everything above it (dispatch, pane, print) is
// platform-free C++ that talks to this interface, so it can be tested against
// FakeShell without a display. All methods except post/postAndWait must be called on
// the UI thread; callbacks registered here are invoked on the UI thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvani::shell {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// A window's drawing area in physical pixels, and how many physical pixels make a
// logical one (1.5 at 150 %).
struct Viewport {
  int width = 0;
  int height = 0;
  double scale = 1;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;
  int width = 800;
  int height = 600;
  int minWidth = 0;
  int minHeight = 0;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  // Only a window given the channel can send commands; others have no handler at all.
  bool ipc = false;
  std::string userAgent;  // empty: the webview's own
};

struct ChildOptions {
  std::string label;
  std::string parentWindow;
  std::string url;
  Rect bounds;
  bool visible = true;
  std::string userAgent;
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
};

struct PrintRequest {
  // 0: the print system's own paper (a whole page rather than a receipt slip).
  double paperWidthMm = 80;
  double paperHeightMm = 200;
  // Empty: show the platform's print dialog; otherwise write a PDF to this path.
  std::string pdfPath;
};

// Who sent a command: the webview's label and the address it showed at the time.
struct Sender {
  std::string label;
  std::string url;
};

// Answers a command exactly once; must be called on the UI thread.
using Reply = std::function<void(bool ok, const std::string& jsonOrError)>;
using MessageHandler = std::function<void(const Sender&, const std::string& body, Reply)>;
// Returns false to keep the page where it is.
using NavigationHook = std::function<bool(const std::string& url)>;
using NewWindowHook = std::function<void(const std::string& url)>;
using PageLoadHook = std::function<void(const std::string& url)>;
// A page that could not be loaded at all (not one that was stopped or replaced). True:
// the caller moves on by itself, so the view shows no error page of its own (which
// would otherwise arrive after, and replace, whatever the caller loads next).
using LoadFailedHook = std::function<bool(const std::string& url)>;
using ResizeHook = std::function<void(int width, int height)>;
using Task = std::function<void()>;
using CookiesDone = std::function<void(bool ok, std::vector<Cookie> cookies, const std::string& error)>;
using CookieDeleted = std::function<void(bool ok, const std::string& error)>;

class Shell {
 public:
  virtual ~Shell() = default;

  virtual bool createWindow(const WindowOptions& options) = 0;
  virtual bool createChild(const ChildOptions& options) = 0;
  virtual bool exists(const std::string& label) const = 0;
  virtual std::vector<std::string> labels() const = 0;
  virtual std::string url(const std::string& label) const = 0;

  virtual bool setBounds(const std::string& label, const Rect& bounds) = 0;
  virtual std::optional<Rect> bounds(const std::string& label) const = 0;
  virtual std::optional<Viewport> viewport(const std::string& windowLabel) const = 0;
  virtual bool show(const std::string& label) = 0;
  virtual bool hide(const std::string& label) = 0;
  virtual bool close(const std::string& label) = 0;
  virtual bool unminimize(const std::string& label) = 0;
  virtual bool focus(const std::string& label) = 0;
  virtual bool navigate(const std::string& label, const std::string& url) = 0;
  virtual bool evaluate(const std::string& label, const std::string& script) = 0;
  // Runs a script and hands back its value as JSON text (ok false: the script threw or
  // the view is gone).
  virtual void evaluateForResult(const std::string& label, const std::string& script,
                                 std::function<void(bool ok, const std::string& json)> done) = 0;
  virtual bool print(const std::string& label, const PrintRequest& request,
                     std::function<void(bool ok, const std::string& error)> done) = 0;

  // The shared profile's cookies (every webview uses the same one).
  virtual void cookies(CookiesDone done) = 0;
  virtual void deleteCookie(const Cookie& cookie, CookieDeleted done) = 0;

  virtual void setMessageHandler(MessageHandler handler) = 0;
  virtual void setNavigationHook(const std::string& label, NavigationHook hook) = 0;
  virtual void setNewWindowHook(const std::string& label, NewWindowHook hook) = 0;
  virtual void setPageLoadHook(const std::string& label, PageLoadHook hook) = 0;
  virtual void setLoadFailedHook(const std::string& label, LoadFailedHook hook) = 0;
  virtual void setResizeHook(const std::string& windowLabel, ResizeHook hook) = 0;
  // The page's own print (window.print()) calls this instead of opening a dialog.
  virtual void setPrintHook(const std::string& label, std::function<void()> hook) = 0;

  // Thread-safe: run a task on the UI thread later / and wait for it to finish.
  // postAndWait answers false, without running the task, once the event loop has ended.
  virtual void post(Task task) = 0;
  virtual bool postAndWait(Task task) = 0;
  virtual bool onUiThread() const = 0;

  virtual int run() = 0;
  virtual void quit(int status) = 0;
};

}  // namespace orvani::shell
