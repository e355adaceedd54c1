// Whether WebKit composites pages on the GPU. Without a GPU its compositor draws every
// frame in software, and a keystroke waits behind those frames: such machines get the
// plain paint path instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvani::shell {

enum class Compositing { Auto, On, Off };

// "auto", "on" or "off"; anything else is no answer.
std::optional<Compositing> parseCompositing(std::string_view text);

// Where a GPU would show itself: DRM render nodes and their kernel drivers.
struct GpuProbe {
  std::filesystem::path devDri = "/dev/dri";
  std::filesystem::path sysDrm = "/sys/class/drm";
  bool softwareGlForced = false;  // LIBGL_ALWAYS_SOFTWARE asks Mesa for its software renderer
};

// A GPU is usable when a render node opens for reading and writing and its driver draws
// in hardware (vgem and the like only share memory; Mesa then renders in software).
bool gpuUsable(const GpuProbe& probe);

// The choice given by the flag wins over the environment's; either may be absent or
// unreadable, which counts as "auto". `note` says why, for the start-up line.
struct CompositingChoice {
  bool on = false;
  std::string note;
};
CompositingChoice chooseCompositing(const std::optional<std::string>& flag, const std::optional<std::string>& env,
                                    const GpuProbe& probe);

}  // namespace orvani::shell
