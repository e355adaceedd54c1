// One running counter per data folder: a lock file in the folder says who is first (the
// kernel drops it when that process ends, however it ends), and a Unix socket in the
// user's runtime directory carries a later start's command line to the first one. The
// lock sits with the store, not with the runtime directory: two programs billing on one
// store would hand out the same provisional numbers.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvani::app {

class SingleInstance {
 public:
  using Activate = std::function<void(std::vector<std::string> argv, std::string cwd)>;

  enum class Role { Primary, HandedOver, Refused };

  // Takes the lock in `dataDir` (made when missing) or, when another process holds it,
  // hands that process argv and the working directory and answers HandedOver. Refused
  // (with `error` saying why) when the lock can be neither taken nor handed over: the
  // caller must not start. On a folder that takes no writes at all nobody can bill, so
  // the caller runs as Primary without the lock (`error` says so).
  static Role acquire(const std::string& identifier, const std::filesystem::path& dataDir,
                      const std::vector<std::string>& argv, std::unique_ptr<SingleInstance>& primary,
                      std::string& error);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Called on the listener thread for every later start.
  void onActivate(Activate callback);

  static std::string runtimeDir();

 private:
  SingleInstance(int lockFd, int listenFd);
  void loop();

  int lockFd_;
  int listenFd_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Activate> callback_;
  std::thread thread_;
};

}  // namespace orvani::app
