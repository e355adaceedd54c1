/*
 * Decides whether pages are composited on the GPU. chooseCompositing takes the flag, else the
 * environment variable, and an explicit on or off ends the matter; otherwise gpuUsable looks for a
 * render node that opens and has a hardware driver. The note gathers the reasons along the way.
 */
#include "shell/compositing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace orvani::shell {

std::optional<Compositing> parseCompositing(std::string_view text) {
  if (text == "auto") return Compositing::Auto;
  if (text == "on") return Compositing::On;
  if (text == "off") return Compositing::Off;
  return std::nullopt;
}

namespace {

// Kernel drivers that give a render node without drawing anything themselves.
constexpr std::array<std::string_view, 2> kSoftwareDrivers = {"vgem", "vkms"};

bool opensReadWrite(const std::filesystem::path& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool drawsInHardware(const GpuProbe& probe, const std::string& node) {
  std::error_code ec;
  // The driver link's last path component is the kernel driver's name.
  const auto driver = std::filesystem::read_symlink(probe.sysDrm / node / "device" / "driver", ec);
  if (ec) return true;  // no sysfs to ask: the node itself is the best sign
  const std::string name = driver.filename().string();
  for (std::string_view soft : kSoftwareDrivers)
    if (name == soft) return false;
  return true;
}

}  // namespace

bool gpuUsable(const GpuProbe& probe) {
  if (probe.softwareGlForced) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(probe.devDri, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // Other entries, such as card0, are display nodes and do not count.
    if (name.rfind("renderD", 0) != 0) continue;
    if (opensReadWrite(entry.path()) && drawsInHardware(probe, name)) return true;
  }
  return false;
}

CompositingChoice chooseCompositing(const std::optional<std::string>& flag, const std::optional<std::string>& env,
                                    const GpuProbe& probe) {
  Compositing wanted = Compositing::Auto;
  std::string note;
  // The first source given decides; an unreadable value there means "auto".
  const auto take = [&](const std::optional<std::string>& value, const std::string& source) {
    // An absent value leaves the next source its turn; an unreadable one does not.
    if (!value) return false;
    const auto parsed = parseCompositing(*value);
    wanted = parsed.value_or(Compositing::Auto);
    note = source + *value + (parsed ? "" : " is not auto, on or off");
    return true;
  };
  if (!take(flag, "--compositing=")) take(env, "ORVANI_COMPOSITING=");
  if (wanted != Compositing::Auto) return {wanted == Compositing::On, note};
  const bool gpu = gpuUsable(probe);
  const std::string why = gpu ? "a GPU render node" : "no usable GPU render node";
  // With the flag "fast" and no GPU the note reads "--compositing=fast is not auto, on or off; no
  // usable GPU render node".
  return {gpu, note.empty() ? why : note + "; " + why};
}

}  // namespace orvani::shell
