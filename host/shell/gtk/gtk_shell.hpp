// WebKitGTK 4.1 (GTK 3) backend of the shell.
#pragma once

#include <filesystem>
#include <memory>

#include "shell/shell.hpp"

namespace orvani::shell {

struct Asset {
  const unsigned char* data;
  size_t size;
  const char* mime;
};
// Looks up a carried file by its path ("/index.html"); nullptr when there is none.
using AssetLookup = std::function<const Asset*(const std::string& path)>;

struct GtkShellOptions {
  std::string scheme = "app";  // pages are served as scheme://localhost/...
  std::string messageChannel;  // the page posts commands to webkit.messageHandlers[name]
  AssetLookup assets;
  std::string contentSecurityPolicy;  // sent with every page of the scheme
  std::filesystem::path dataDir;      // cookies and web storage live under here
  bool automation = false;            // allow WebDriver to drive the main view
  bool compositing = true;            // false: WebKit paints without its GPU compositor
  // A local stand-in server's self-made certificate, accepted for one host only.
  std::string trustedCertificatePem;
  std::string trustedCertificateHost;
  // The window whose closing ends the program and whose view automation drives.
  std::string mainWindow;
  // What automation is told about the program it drives.
  std::string applicationName;
  std::string applicationVersion;
};

class GtkShell : public Shell {
 public:
  // Calls gtk_init; the process must have a display.
  static std::unique_ptr<GtkShell> create(GtkShellOptions options, std::string& error);
  ~GtkShell() override;

  bool createWindow(const WindowOptions& options) override;
  bool createChild(const ChildOptions& options) override;
  bool exists(const std::string& label) const override;
  std::vector<std::string> labels() const override;
  std::string url(const std::string& label) const override;
  bool setBounds(const std::string& label, const Rect& bounds) override;
  std::optional<Rect> bounds(const std::string& label) const override;
  std::optional<Viewport> viewport(const std::string& windowLabel) const override;
  bool show(const std::string& label) override;
  bool hide(const std::string& label) override;
  bool close(const std::string& label) override;
  bool unminimize(const std::string& label) override;
  bool focus(const std::string& label) override;
  bool navigate(const std::string& label, const std::string& url) override;
  bool evaluate(const std::string& label, const std::string& script) override;
  void evaluateForResult(const std::string& label, const std::string& script,
                         std::function<void(bool ok, const std::string& json)> done) override;
  void setPrintHook(const std::string& label, std::function<void()> hook) override;
  bool print(const std::string& label, const PrintRequest& request,
             std::function<void(bool ok, const std::string& error)> done) override;
  void cookies(CookiesDone done) override;
  void deleteCookie(const Cookie& cookie, CookieDeleted done) override;
  void setMessageHandler(MessageHandler handler) override;
  void setNavigationHook(const std::string& label, NavigationHook hook) override;
  void setNewWindowHook(const std::string& label, NewWindowHook hook) override;
  void setPageLoadHook(const std::string& label, PageLoadHook hook) override;
  void setLoadFailedHook(const std::string& label, LoadFailedHook hook) override;
  void setResizeHook(const std::string& windowLabel, ResizeHook hook) override;
  void post(Task task) override;
  bool postAndWait(Task task) override;
  bool onUiThread() const override;
  int run() override;
  void quit(int status) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvani::shell
