// Prints a webview on receipt paper. Receipt printers take paper of one width and any
// length, and WebKitGTK ignores the page's own @page size, so the host measures the
// receipt in the page and sets the paper itself.
#pragma once

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/shell.hpp"

namespace orvani::print {

// Millimetres of paper beyond the measured receipt: less leaves a blank second page.
inline constexpr double kSafetyMarginMm = 8;

class PrintService {
 public:
  // pdfDir empty: the platform's print dialog; otherwise every print becomes a PDF there.
  PrintService(shell::Shell& shell, std::filesystem::path pdfDir);

  // Measures, then prints. False (with the reason) only when the view is not there to
  // take the request; what happens after the hand-over is the print system's.
  bool printView(const std::string& label, std::string& error);
  // A whole page (a back-office report, say) on the print system's own paper.
  bool printDocument(const std::string& label, std::string& error);

  // Paper for what the page reported: {"width": 58|80, "heightMm": n, "heightPx": n}.
  static shell::PrintRequest paperFor(const nlohmann::json& measure);
  static const char* measureScript();

 private:
  std::string nextPdfPath();

  shell::Shell& shell_;
  std::filesystem::path pdfDir_;
  std::atomic<unsigned> sequence_{0};
};

}  // namespace orvani::print
