#include "app/serial_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using orvani::app::SerialQueue;
using orvani::app::ServiceQueue;

namespace {

// A service with memory of its own, so that a task reaching it after it is gone is a
// use after free (AddressSanitizer names it; without it the check below catches most).
class Ledger {
 public:
  ~Ledger() { open_ = false; }
  void add(int n) {
    EXPECT_TRUE(open_) << "a task ran on a destroyed service";
    entries_.push_back(n);
  }

 private:
  bool open_ = true;
  std::vector<int> entries_;
};

}  // namespace

TEST(ServiceQueue, TasksPendingAtShutdownRunBeforeTheirServiceGoes) {
  constexpr int kTasks = 200;
  std::atomic<int> ran{0};
  auto owner = std::make_unique<ServiceQueue<Ledger>>();
  Ledger& ledger = owner->service();
  for (int i = 0; i < kTasks; ++i) {
    owner->queue().push([&ledger, &ran, i] {
      ledger.add(i);
      ++ran;
    });
  }
  owner.reset();  // most tasks are still waiting here
  EXPECT_EQ(ran.load(), kTasks);
}

TEST(SerialQueue, StopRunsWhatWasQueuedAndTakesNothingAfter) {
  std::vector<int> order;
  SerialQueue queue;
  for (int i = 0; i < 50; ++i) queue.push([&order, i] { order.push_back(i); });
  queue.stop();
  queue.push([&order] { order.push_back(-1); });
  queue.stop();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}
