// Owners for the GLib, GTK, WebKit and libsoup handles the shell holds, so that each is
// let go exactly once on every path out of a function, early returns included.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace orvani::shell::glib {

// Owns one reference of a GObject.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A boxed or plain C value freed by its own function.
template <typename T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, FreeWith<T, Free>>;

inline void freeText(char* p) { g_free(p); }
using Text = Owned<char, freeText>;
using PaperSize = Owned<GtkPaperSize, gtk_paper_size_free>;
using ApplicationInfo = Owned<WebKitApplicationInfo, webkit_application_info_unref>;
using SoupCookiePtr = Owned<SoupCookie, soup_cookie_free>;

// A list of cookies as the cookie manager hands it over: the list and every cookie in it.
inline void freeCookieList(GList* list) {
  g_list_free_full(
      list, +[](gpointer c) { soup_cookie_free(static_cast<SoupCookie*>(c)); });
}
using CookieList = Owned<GList, freeCookieList>;

// The reply to a page's message, kept until the answer is given.
using ScriptReply = std::shared_ptr<WebKitScriptMessageReply>;
inline ScriptReply keepReply(WebKitScriptMessageReply* reply) {
  return ScriptReply(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref);
}

// The error slot of a GLib call: pass out(), read it after.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() {
    if (e_) g_error_free(e_);
  }
  GError** out() { return &e_; }
  GError* get() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }
  const char* message(const char* otherwise) const { return e_ != nullptr ? e_->message : otherwise; }

 private:
  GError* e_ = nullptr;
};

}  // namespace orvani::shell::glib
