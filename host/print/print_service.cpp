/*
 * Works out the paper for a webview and hands the print to the shell. printView runs measureScript
 * in the page, feeds the JSON answer to paperFor and prints with the result; printDocument skips
 * the measuring and leaves the paper to the print system. Both take the output path from
 * nextPdfPath, and errors after the hand-over reach only stderr, through logFailure.
 */
#include "print_service.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace orvani::print {

using nlohmann::json;

PrintService::PrintService(shell::Shell& shell, std::filesystem::path pdfDir)
    : shell_(shell), pdfDir_(std::move(pdfDir)) {}

const char* PrintService::measureScript() {
  return R"JS((() => {
  const r = document.querySelector('[data-receipt]');
  const px = r ? r.getBoundingClientRect().height : document.documentElement.scrollHeight;
  return {
    width: r ? Number(r.getAttribute('data-paper-width')) : 80,
    heightMm: r ? Number(r.getAttribute('data-height-mm')) : 0,
    heightPx: px,
  };
})())JS";
}

shell::PrintRequest PrintService::paperFor(const json& m) {
  shell::PrintRequest r;
  const double width = m.is_object() && m.value("width", json(80)).is_number() ? m.value("width", 80.0) : 80.0;
  r.paperWidthMm = width == 58 ? 58 : 80;  // anything but 58 means the wide roll
  double height = 0;
  if (m.is_object()) {
    // Read as json, not double: a NaN in the page arrives as JSON null, which fails the is_number
    // tests instead of throwing.
    const json h = m.value("heightMm", json(0));
    const json px = m.value("heightPx", json(0));
    if (h.is_number() && h.get<double>() > 0) {
      height = h.get<double>();
    } else if (px.is_number() && px.get<double>() > 0) {
      height = px.get<double>() * 25.4 / 96.0;  // CSS pixels are 1/96 inch
    }
  }
  if (!std::isfinite(height)) height = 0;
  // A page of 300 px is 79.375 mm, rounded up to 80 and printed on 88 mm. With no usable height
  // the margin alone is raised to 40.
  r.paperHeightMm = std::clamp(std::ceil(height) + kSafetyMarginMm, 40.0, 3000.0);
  return r;
}

std::string PrintService::nextPdfPath() {
  if (pdfDir_.empty()) return {};
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  char name[64];
  // The counter keeps two names made in the same millisecond apart.
  std::snprintf(name, sizeof name, "print-%lld-%03u.pdf", static_cast<long long>(ms), ++sequence_);
  return (pdfDir_ / name).string();
}

namespace {

void logFailure(bool done, const std::string& why) {
  if (!done) std::cerr << "printing failed: " << why << "\n";
}

}  // namespace

bool PrintService::printView(const std::string& label, std::string& error) {
  if (!shell_.exists(label)) {
    error = "no webview " + label + " to print";
    return false;
  }
  const std::string pdfPath = nextPdfPath();
  // The callback holds the shell, not this service, so the shell must outlive the measuring.
  shell::Shell* sh = &shell_;
  shell_.evaluateForResult(label, measureScript(), [sh, label, pdfPath](bool ok, const std::string& text) {
    json m = json::object();
    if (ok) m = json::parse(text, nullptr, false);
    // A failed script or unparsable text still prints, on 80 by 40 mm paper.
    shell::PrintRequest req = paperFor(m.is_discarded() ? json::object() : m);
    req.pdfPath = pdfPath;
    sh->print(label, req, logFailure);
  });
  return true;
}

bool PrintService::printDocument(const std::string& label, std::string& error) {
  shell::PrintRequest req;
  // Zero width makes GtkShell::print set no paper of its own.
  req.paperWidthMm = 0;
  req.paperHeightMm = 0;
  req.pdfPath = nextPdfPath();
  if (!shell_.print(label, req, logFailure)) {
    error = "no webview " + label + " to print";
    return false;
  }
  return true;
}

}  // namespace orvani::print
