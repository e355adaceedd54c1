#include "app/single_instance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

using orvani::app::SingleInstance;

namespace {

// Each test gets its own runtime directory so it never meets a running counter.
struct RuntimeDir {
  std::string path;
  RuntimeDir() {
    char tmpl[] = "/tmp/orvani-si-XXXXXX";
    path = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeDir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(SingleInstance, SecondStartHandsOverItsCommandLineAndDirectory) {
  RuntimeDir dir;
  std::unique_ptr<SingleInstance> first;
  std::string error;
  ASSERT_EQ(SingleInstance::acquire("com.example.test", {"prog", "a"}, first, error), SingleInstance::Role::Primary);

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got;
  std::string gotCwd;
  first->onActivate([&](std::vector<std::string> argv, std::string cwd) {
    std::lock_guard<std::mutex> lock(m);
    got = std::move(argv);
    gotCwd = std::move(cwd);
    cv.notify_one();
  });

  std::unique_ptr<SingleInstance> second;
  EXPECT_EQ(SingleInstance::acquire("com.example.test", {"prog", "--x", "y z"}, second, error),
            SingleInstance::Role::HandedOver);
  EXPECT_EQ(second, nullptr);
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<std::string>{"prog", "--x", "y z"}));
  EXPECT_EQ(gotCwd, std::filesystem::current_path().string());
}

TEST(SingleInstance, LockIsFreeAgainOnceTheFirstEnds) {
  RuntimeDir dir;
  std::string error;
  {
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(SingleInstance::acquire("com.example.test", {"p"}, first, error), SingleInstance::Role::Primary);
  }
  std::unique_ptr<SingleInstance> again;
  EXPECT_EQ(SingleInstance::acquire("com.example.test", {"p"}, again, error), SingleInstance::Role::Primary);
}

TEST(SingleInstance, DifferentIdentifiersDoNotMeet) {
  RuntimeDir dir;
  std::string error;
  std::unique_ptr<SingleInstance> a, b;
  EXPECT_EQ(SingleInstance::acquire("com.example.one", {"p"}, a, error), SingleInstance::Role::Primary);
  EXPECT_EQ(SingleInstance::acquire("com.example.two", {"p"}, b, error), SingleInstance::Role::Primary);
}
