#pragma once
// Test helper: runs a piece of work in a child process and kills the child at a random
// moment, to show that whatever the work leaves behind when cut short is still sound.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace orvani::testing {

// Forks, runs `work` in the child (its result is the child's exit: true → 0), and sends
// SIGKILL after a random wait within `span`, the time the work takes when left alone.
// Answers whether the kill came first; a child that finished must have succeeded.
template <class Work>
bool killedMidway(Work&& work, std::chrono::microseconds span, std::mt19937& random) {
  const pid_t child = ::fork();
  EXPECT_GE(child, 0);
  if (child < 0) return false;
  if (child == 0) ::_exit(work() ? 0 : 3);
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, span.count())(random)));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return true;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the work failed when left alone";
  return false;
}

}  // namespace orvani::testing
