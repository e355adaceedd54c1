/*
 * Checks how the shell decides between GPU and software compositing, using fake device trees in
 * temporary folders. machine() lays out the tree and returns a GpuProbe pointing at it, gpuUsable
 * reads the tree through that probe, and chooseCompositing weighs the probe against an optional
 * flag and environment value. The note that explains each decision is compared word for word, so
 * rewording one breaks these tests as surely as changing the rule.
 */
#include "shell/compositing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "test_support.hpp"

using orvani::shell::chooseCompositing;
using orvani::shell::GpuProbe;
using orvani::shell::gpuUsable;
using orvani::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// A machine's /dev/dri and /sys/class/drm, made of files: a node is a file that opens
// (or a folder, which never opens for writing), and its driver a link named after it.
struct Node {
  std::string name;
  bool opens;
  std::string driver;  // empty: sysfs tells nothing
};

// Both folders are made even when nodes is empty, so the case with no nodes tests an empty listing
// and not a missing folder.
GpuProbe machine(const fs::path& root, const std::vector<Node>& nodes) {
  GpuProbe probe{root / "dev-dri", root / "sys-drm", false};
  fs::create_directories(probe.devDri);
  fs::create_directories(probe.sysDrm);
  for (const Node& n : nodes) {
    // A file without permissions would not do for a node that refuses to open, because root may
    // open it all the same; a folder refuses write access to root too.
    if (n.opens)
      std::ofstream(probe.devDri / n.name) << "";
    else
      fs::create_directories(probe.devDri / n.name);
    // The driver is known by the name of the folder the link points to. Two nodes may share one
    // driver, as card0 and renderD128 share i915: create_directories accepts a folder that is
    // already there.
    if (!n.driver.empty()) {
      fs::create_directories(probe.sysDrm / n.name / "device");
      fs::create_directories(root / "drivers" / n.driver);
      fs::create_directory_symlink(root / "drivers" / n.driver, probe.sysDrm / n.name / "device" / "driver");
    }
  }
  return probe;
}

}  // namespace

TEST(Compositing, AGpuIsARenderNodeThatOpensAndDrawsInHardware) {
  struct Case {
    const char* what;
    std::vector<Node> nodes;
    bool gpu;
  } cases[] = {
      {"no nodes at all (a VM, a container, Xvfb on a server)", {}, false},
      {"a card node only: display, no rendering", {{"card0", true, "i915"}}, false},
      {"an Intel render node", {{"card0", true, "i915"}, {"renderD128", true, "i915"}}, true},
      {"a render node without sysfs", {{"renderD128", true, ""}}, true},
      {"a render node this user may not open", {{"renderD128", false, "amdgpu"}}, false},
      {"a memory-sharing driver only", {{"renderD128", true, "vgem"}}, false},
      {"a virtual one beside a real one", {{"renderD128", true, "vkms"}, {"renderD129", true, "amdgpu"}}, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    EXPECT_EQ(gpuUsable(machine(dir.path, c.nodes)), c.gpu) << c.what;
  }
}

TEST(Compositing, SoftwareGlForcedMeansNoGpu) {
  TempDir dir;
  GpuProbe probe = machine(dir.path, {{"renderD128", true, "i915"}});
  // Shows that the tree alone passes, so the false below can come only from softwareGlForced.
  ASSERT_TRUE(gpuUsable(probe));
  probe.softwareGlForced = true;
  EXPECT_FALSE(gpuUsable(probe));
}

TEST(Compositing, TheFlagBeatsTheEnvironmentWhichBeatsTheProbe) {
  TempDir withGpu, without;
  // The probes hold paths and not contents, so both temporary folders must outlive the loop that
  // uses them.
  const GpuProbe gpu = machine(withGpu.path, {{"renderD128", true, "i915"}});
  const GpuProbe none = machine(without.path, {});
  using S = std::optional<std::string>;
  // A given flag silences the environment even when it says auto: auto with the environment on and
  // no GPU ends as off, because the probe decides.
  struct Case {
    const char* what;
    S flag, env;
    bool hasGpu;
    bool on;
    const char* note;
  } cases[] = {
      {"nothing said, a GPU", {}, {}, true, true, "a GPU render node"},
      {"nothing said, no GPU", {}, {}, false, false, "no usable GPU render node"},
      {"env on without a GPU", {}, S("on"), false, true, "ORVANI_COMPOSITING=on"},
      {"env off with a GPU", {}, S("off"), true, false, "ORVANI_COMPOSITING=off"},
      {"flag over env", S("off"), S("on"), true, false, "--compositing=off"},
      {"flag auto over env on", S("auto"), S("on"), false, false, "--compositing=auto; no usable GPU render node"},
      {"an unreadable flag is auto, env unheard", S("yes"), S("on"), false, false,
       "--compositing=yes is not auto, on or off; no usable GPU render node"},
      {"an unreadable env is auto",
       {},
       S("1"),
       true,
       true,
       "ORVANI_COMPOSITING=1 is not auto, on or off; a GPU render node"},
  };
  for (const Case& c : cases) {
    const auto choice = chooseCompositing(c.flag, c.env, c.hasGpu ? gpu : none);
    EXPECT_EQ(choice.on, c.on) << c.what;
    EXPECT_EQ(choice.note, c.note) << c.what;
  }
}
