/*
 * Checks which of several starts may run as the counter. The data folder decides that: the first
 * start on it becomes Primary, and a later one either hands its command line to the first or is
 * refused. The hand-over needs both starts to use the same runtime directory, which the tests set
 * through the environment. Activations collects what the first instance receives on its listener
 * thread, so a test waits on it before reading.
 */
#include "app/single_instance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

using orvani::app::SingleInstance;
using Role = SingleInstance::Role;

namespace {

std::string scratchDir(const char* prefix) {
  // mkdtemp writes the generated name over the X characters, so it needs a writable buffer; the
  // result is copied into the returned string.
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// Each test gets its own runtime directory so it never meets a running counter.
struct RuntimeDir {
  std::string path = scratchDir("orvani-si");
  RuntimeDir() { use(); }
  // The variable belongs to the whole process, so the latest call decides for every acquire after
  // it. With two RuntimeDirs the one constructed last is in force until use() is called on the
  // other.
  void use() const { ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1); }
  ~RuntimeDir() { std::filesystem::remove_all(path); }
};

struct DataDir {
  std::string path = scratchDir("orvani-si-data");
  ~DataDir() { std::filesystem::remove_all(path); }
};

// What a later start saw, delivered on the listener thread.
struct Activations {
  // Guards argvs and cwd, which the listener thread writes while the test thread waits.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> argvs;
  std::string cwd;
  void attach(SingleInstance& s) {
    s.onActivate([this](std::vector<std::string> argv, std::string dir) {
      std::lock_guard<std::mutex> lock(m);
      argvs.push_back(std::move(argv));
      // Set under the same lock as the new argv, so a test that has waited for the argv can rely
      // on the directory too.
      cwd = std::move(dir);
      cv.notify_all();
    });
  }
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(m);
    // The condition is tested before sleeping, so an activation that came earlier still counts.
    // After five seconds without enough of them the result is false.
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return argvs.size() >= n; });
  }
};

}  // namespace

TEST(SingleInstance, SecondStartHandsOverItsCommandLineAndDirectory) {
  RuntimeDir run;
  DataDir data;
  std::unique_ptr<SingleInstance> first;
  std::string error;
  ASSERT_EQ(SingleInstance::acquire("com.example.test", data.path, {"prog", "a"}, first, error), Role::Primary);
  Activations seen;
  seen.attach(*first);

  std::unique_ptr<SingleInstance> second;
  EXPECT_EQ(SingleInstance::acquire("com.example.test", data.path, {"prog", "--x", "y z"}, second, error),
            Role::HandedOver);
  EXPECT_EQ(second, nullptr);
  ASSERT_TRUE(seen.waitFor(1));
  // "y z" must arrive as one argument, so the command line cannot be joined and split again at
  // spaces.
  EXPECT_EQ(seen.argvs[0], (std::vector<std::string>{"prog", "--x", "y z"}));
  EXPECT_EQ(seen.cwd, std::filesystem::current_path().string());
}

TEST(SingleInstance, LockIsFreeAgainOnceTheFirstEnds) {
  RuntimeDir run;
  DataDir data;
  std::string error;
  {
    // The block ends the first instance, which has to release the lock for the next acquire.
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(SingleInstance::acquire("com.example.test", data.path, {"p"}, first, error), Role::Primary);
  }
  std::unique_ptr<SingleInstance> again;
  EXPECT_EQ(SingleInstance::acquire("com.example.test", data.path, {"p"}, again, error), Role::Primary);
}

// The store decides who may run: a second start on the same data folder never becomes a
// second counter, whatever runtime directory it was given.
TEST(SingleInstance, OneCounterPerDataFolderWhateverTheRuntimeDirectory) {
  RuntimeDir runA, runB;
  DataDir data;
  std::string error;
  runA.use();
  std::unique_ptr<SingleInstance> first;
  ASSERT_EQ(SingleInstance::acquire("com.example.test", data.path, {"p"}, first, error), Role::Primary);

  // What counts is the folder, not its spelling: data.path + "/./sub/.." is data.path again, so
  // that start hands over instead of becoming a second Primary.
  struct Case {
    const char* what;
    std::string folder;
    // A reference, because a copied RuntimeDir would remove the same directory again in its
    // destructor.
    const RuntimeDir& run;
    Role role;
  } cases[] = {
      {"same folder, another runtime directory", data.path, runB, Role::Refused},
      {"same folder spelled another way, same runtime directory", data.path + "/./sub/..", runA, Role::HandedOver},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.run.use();
    std::unique_ptr<SingleInstance> later;
    error.clear();
    EXPECT_EQ(SingleInstance::acquire("com.example.test", c.folder, {"p"}, later, error), c.role);
    EXPECT_EQ(later, nullptr);
    if (c.role == Role::Refused) {
      EXPECT_NE(error.find("already running on the data folder " + data.path), std::string::npos) << error;
    }
  }
}

TEST(SingleInstance, CountersOnOtherFoldersRunSideBySideAndEachAnswersForItsOwn) {
  RuntimeDir run;
  DataDir shopA, shopB;
  std::string error;
  std::unique_ptr<SingleInstance> a, b, later;
  ASSERT_EQ(SingleInstance::acquire("com.example.test", shopA.path, {"a"}, a, error), Role::Primary);
  ASSERT_EQ(SingleInstance::acquire("com.example.test", shopB.path, {"b"}, b, error), Role::Primary);
  Activations seenA, seenB;
  seenA.attach(*a);
  seenB.attach(*b);
  // Both counters share the application id and the runtime directory, so only the data folder can
  // lead this start to a and not to b.
  EXPECT_EQ(SingleInstance::acquire("com.example.test", shopA.path, {"again-a"}, later, error), Role::HandedOver);
  ASSERT_TRUE(seenA.waitFor(1));
  EXPECT_EQ(seenA.argvs[0], (std::vector<std::string>{"again-a"}));
  // The second listener is still running, so its list is read under the lock.
  std::lock_guard<std::mutex> lock(seenB.m);
  EXPECT_TRUE(seenB.argvs.empty());
}

TEST(SingleInstance, AFolderThatCannotHoldTheLockRefuses) {
  RuntimeDir run;
  DataDir data;
  const std::string file = data.path + "/not-a-folder";
  // A regular file stands where the folder should be, so no lock file can be created below it. The
  // start has to be refused rather than run without a lock.
  std::ofstream(file) << "x";
  std::unique_ptr<SingleInstance> s;
  std::string error;
  EXPECT_EQ(SingleInstance::acquire("com.example.test", file, {"p"}, s, error), Role::Refused);
  EXPECT_NE(error.find("cannot open the lock file"), std::string::npos) << error;
}
