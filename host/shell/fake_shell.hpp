// An in-memory shell for tests of platform-free host code. It records what was asked
// of it. The thread that made it is its UI thread: tasks posted from anywhere wait until
// that thread calls drain() or drainUntil().
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell.hpp"

namespace orvani::shell {

// Stands in for a real shell by keeping views in a map and changing their fields where a real one
// would drive widgets. Most operations on a view go through step, which logs the call, looks the
// view up and honours `failing`; the hooks are only stored, so a test fires them itself. Callbacks
// such as those of print and cookies run before the call returns. Posted tasks are the exception:
// they sit in a queue guarded by mutex_ until drained.
class FakeShell : public Shell {
 public:
  struct View {
    bool window = false;
    std::string parent;
    std::string url;
    Rect bounds;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    std::string userAgent;
    std::string title;
    double scale = 1;  // windows: physical pixels per logical one
    std::vector<std::string> scripts;
  };

  std::map<std::string, View> views;
  std::vector<std::string> calls;       // "show main", "focus main", ...
  // The key is the exact text logged in `calls`, so a failing call is still recorded. Lookups with
  // [] add a false entry for keys not seen before.
  std::map<std::string, bool> failing;  // "focus main" -> true makes that call fail
  MessageHandler handler;
  std::map<std::string, NavigationHook> navHooks;
  std::map<std::string, NewWindowHook> newWindowHooks;
  std::map<std::string, PageLoadHook> loadHooks;
  std::map<std::string, LoadFailedHook> loadFailedHooks;
  std::map<std::string, ResizeHook> resizeHooks;
  std::vector<Cookie> cookieJar;
  std::string cookieReadError;                            // non-empty: reading cookies fails with it
  std::map<std::string, std::string> cookieDeleteErrors;  // cookie name -> error
  std::vector<PrintRequest> prints;
  // Stays -1 until quit is called, which tells "never quit" from a status of 0.
  int quitStatus = -1;

  bool createWindow(const WindowOptions& o) override {
    calls.push_back("createWindow " + o.label);
    // A label can be used once at a time; a second window under it is refused and the first stays
    // as it was.
    if (views.count(o.label) || failing["createWindow " + o.label]) return false;
    View v;
    v.window = true;
    v.url = o.url;
    v.bounds = {0, 0, o.width, o.height};
    v.visible = o.visible;
    v.userAgent = o.userAgent;
    v.title = o.title;
    views[o.label] = v;
    return true;
  }
  bool createChild(const ChildOptions& o) override {
    calls.push_back("createChild " + o.label);
    // The parent has to exist already, so tests create the window before its children.
    if (views.count(o.label) || !views.count(o.parentWindow) || failing["createChild " + o.label]) return false;
    View v;
    v.parent = o.parentWindow;
    v.url = o.url;
    v.bounds = o.bounds;
    v.visible = o.visible;
    v.userAgent = o.userAgent;
    views[o.label] = v;
    return true;
  }
  bool exists(const std::string& l) const override { return views.count(l) != 0; }
  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : views) out.push_back(k);
    return out;
  }
  std::string url(const std::string& l) const override {
    auto it = views.find(l);
    return it == views.end() ? std::string() : it->second.url;
  }
  bool setBounds(const std::string& l, const Rect& r) override {
    return step("setBounds " + l, [&](View& v) { v.bounds = r; });
  }
  std::optional<Rect> bounds(const std::string& l) const override {
    auto it = views.find(l);
    if (it == views.end()) return std::nullopt;
    return it->second.bounds;
  }
  // Physical size of a window: its logical bounds times its scale.
  std::optional<Viewport> viewport(const std::string& l) const override {
    auto it = views.find(l);
    // Children have no viewport of their own, and failingViewport lets a test play a window whose
    // size cannot be read.
    if (it == views.end() || !it->second.window || failingViewport) return std::nullopt;
    const View& v = it->second;
    // Bounds of 800 by 600 at scale 1.5 give 1200 by 900; fractions are cut off by the casts.
    return Viewport{static_cast<int>(v.bounds.width * v.scale), static_cast<int>(v.bounds.height * v.scale), v.scale};
  }
  bool failingViewport = false;
  bool show(const std::string& l) override {
    return step("show " + l, [](View& v) { v.visible = true; });
  }
  bool hide(const std::string& l) override {
    return step("hide " + l, [](View& v) { v.visible = false; });
  }
  bool close(const std::string& l) override {
    calls.push_back("close " + l);
    // A close made to fail leaves the view in place, so the test can check what the caller does
    // next.
    if (failing["close " + l]) return false;
    return views.erase(l) != 0;
  }
  bool unminimize(const std::string& l) override {
    return step("unminimize " + l, [](View& v) { v.minimized = false; });
  }
  bool focus(const std::string& l) override {
    return step("focus " + l, [](View& v) { v.focused = true; });
  }
  bool navigate(const std::string& l, const std::string& u) override {
    return step("navigate " + l, [&](View& v) { v.url = u; });
  }
  bool evaluate(const std::string& l, const std::string& s) override {
    return step("evaluate " + l, [&](View& v) { v.scripts.push_back(s); });
  }
  bool print(const std::string& l, const PrintRequest& r, std::function<void(bool, const std::string&)> done) override {
    // The empty action is enough: step still logs the call and checks the view and `failing`. On
    // false, `done` is not called and nothing is added to `prints`.
    if (!step("print " + l, [](View&) {})) return false;
    prints.push_back(r);
    done(true, "");
    return true;
  }
  // What evaluateForResult answers, by label; absent: the script "threw".
  std::map<std::string, std::string> scriptResults;
  std::map<std::string, std::function<void()>> printHooks;
  void evaluateForResult(const std::string& l, const std::string& s,
                         std::function<void(bool, const std::string&)> done) override {
    calls.push_back("evaluateForResult " + l);
    auto it = scriptResults.find(l);
    // An unknown view and a missing result look the same to the caller: false with empty text. The
    // script is recorded only when there is an answer to give.
    if (!views.count(l) || it == scriptResults.end()) {
      done(false, "");
      return;
    }
    views[l].scripts.push_back(s);
    done(true, it->second);
  }
  void setPrintHook(const std::string& l, std::function<void()> h) override { printHooks[l] = std::move(h); }
  void cookies(CookiesDone done) override {
    // A read error wins over whatever is in cookieJar.
    if (!cookieReadError.empty()) {
      done(false, {}, cookieReadError);
      return;
    }
    done(true, cookieJar, "");
  }
  void deleteCookie(const Cookie& c, CookieDeleted done) override {
    calls.push_back("deleteCookie " + c.name + "@" + c.domain);
    // The lookup is by name alone, so an error set for a name hits that cookie on all domains.
    if (auto it = cookieDeleteErrors.find(c.name); it != cookieDeleteErrors.end()) {
      done(false, it->second);
      return;
    }
    // Name and domain must both match; the path is not compared. Deleting a cookie that is not
    // there still reports success.
    std::erase_if(cookieJar, [&](const Cookie& k) { return k.name == c.name && k.domain == c.domain; });
    done(true, "");
  }
  void setMessageHandler(MessageHandler h) override { handler = std::move(h); }
  void setNavigationHook(const std::string& l, NavigationHook h) override { navHooks[l] = std::move(h); }
  void setNewWindowHook(const std::string& l, NewWindowHook h) override { newWindowHooks[l] = std::move(h); }
  void setPageLoadHook(const std::string& l, PageLoadHook h) override { loadHooks[l] = std::move(h); }
  void setLoadFailedHook(const std::string& l, LoadFailedHook h) override { loadFailedHooks[l] = std::move(h); }
  void setResizeHook(const std::string& l, ResizeHook h) override { resizeHooks[l] = std::move(h); }

  void post(Task t) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(t));
    }
    // Wakes a drainUntil that is waiting on the UI thread for work from another thread.
    posted_.notify_all();
  }
  // Runs the task right here on the caller's thread, past the queue, so tasks posted earlier may
  // still be waiting when it returns.
  bool postAndWait(Task t) override {
    t();
    return true;
  }
  bool onUiThread() const override { return std::this_thread::get_id() == uiThread_; }
  // Returns as soon as the queue is empty instead of waiting for quit, which only records its
  // status.
  int run() override {
    drain();
    return 0;
  }
  void quit(int status) override { quitStatus = status; }

  // Runs queued tasks (including ones queued while draining) until none is left.
  void drain() {
    for (;;) {
      Task t;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) return;
        // The task is moved out under the lock but run after it is released, so it can post
        // further tasks without deadlocking on mutex_.
        t = std::move(queue_.front());
        queue_.pop_front();
      }
      t();
    }
  }

  // Runs posted tasks as they come until `done()` holds; false if it did not within
  // `limit` (a test that waits for a state, never for a fixed time).
  template <typename Pred>
  bool drainUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      drain();
      // Checked after a drain, so a condition met by tasks already queued returns true without
      // waiting.
      if (done()) return true;
      std::unique_lock<std::mutex> lock(mutex_);
      // Only a new task ends the wait early; a state changed by another thread without a post is
      // noticed at the deadline. This last done() runs with mutex_ held, so it must not post or
      // drain.
      if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
    }
  }

 private:
  template <typename F>
  bool step(const std::string& call, F&& f) {
    calls.push_back(call);
    // The label is whatever follows the first space: "focus main" looks up "main". Callers must
    // therefore build the text as a verb, one space and the label.
    auto it = views.find(call.substr(call.find(' ') + 1));
    if (it == views.end() || failing[call]) return false;
    f(it->second);
    return true;
  }
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> queue_;
  // Set while the object is constructed, which is what makes the constructing thread the UI
  // thread.
  std::thread::id uiThread_ = std::this_thread::get_id();
};

}  // namespace orvani::shell
