// One running counter per user: a lock file says who is first, and a Unix socket
// beside it carries a later start's command line to the first one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvani::app {

class SingleInstance {
 public:
  using Activate = std::function<void(std::vector<std::string> argv, std::string cwd)>;

  enum class Role { Primary, HandedOver, Failed };

  // Takes the lock for `identifier` or, when another process holds it, hands it argv and
  // the working directory and answers HandedOver. Failed means the lock could be neither
  // taken nor handed over; the caller then runs on its own rather than not at all.
  static Role acquire(const std::string& identifier, const std::vector<std::string>& argv,
                      std::unique_ptr<SingleInstance>& primary, std::string& error);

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
