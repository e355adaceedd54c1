// One worker thread that runs tasks in the order they were queued. Commands that may
// take a while (SQL, back-office steps) run here so the UI thread never waits on them,
// and commands from one page still run in the order the page sent them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace orvani::app {

class SerialQueue {
 public:
  SerialQueue() : thread_([this] { loop(); }) {}
  ~SerialQueue() { stop(); }
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Takes no more tasks, runs the ones already queued and waits for the worker to end.
  // Called by the owner's thread; a second call does nothing.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // A task pushed after stop() is dropped: the program is ending.
  void push(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // stopping and drained
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// A service together with the queue whose tasks call it. The queue stops and drains
// before the service is destroyed, whatever order the owner declares things in: a task
// still waiting at exit runs against a live service, never a freed one.
template <class Service>
class ServiceQueue {
 public:
  template <class... Args>
  explicit ServiceQueue(Args&&... args) : service_(std::forward<Args>(args)...) {}
  ~ServiceQueue() { queue_.stop(); }
  ServiceQueue(const ServiceQueue&) = delete;
  ServiceQueue& operator=(const ServiceQueue&) = delete;

  Service& service() { return service_; }
  SerialQueue& queue() { return queue_; }

 private:
  Service service_;
  SerialQueue queue_;  // after service_: destroyed (and so stopped) first in any case
};

}  // namespace orvani::app
