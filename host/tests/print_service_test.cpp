/*
 * Checks how a print job gets its paper and its file, with a fake shell that records jobs instead
 * of printing. For a receipt, printView measures the named view by a script, turns the result into
 * a slip size and hands the job to the shell. printDocument sends a view without a slip size. Both
 * need an existing view and otherwise return false with a message.
 */
#include "print/print_service.hpp"

#include <gtest/gtest.h>

#include "shell/fake_shell.hpp"

using nlohmann::json;
using orvani::print::PrintService;
using orvani::shell::FakeShell;

TEST(PrintService, PaperFollowsWhatThePageReports) {
  // The expected height is the reported one plus 8 mm, rounded up, and held between 40 and 3000:
  // 97.2 becomes 105.2 and then 106. A heightMm of 0 falls back to heightPx at 96 pixels to the
  // inch, so 960 gives 254 and then 262.
  struct Case {
    json measure;
    double width;
    double height;
  } cases[] = {
      {{{"width", 80}, {"heightMm", 120}}, 80, 128},
      {{{"width", 58}, {"heightMm", 97.2}}, 58, 106},
      {{{"width", 60}, {"heightMm", 100}}, 80, 108},                   // unknown width: the wide roll
      {{{"width", 58}, {"heightMm", 0}, {"heightPx", 960}}, 58, 262},  // 960 px = 254 mm
      {{{"width", "58"}, {"heightMm", "x"}}, 80, 40},                  // nonsense: the smallest slip
      {{{"width", 80}, {"heightMm", 1e9}}, 80, 3000},                  // bounded
      {json::array(), 80, 40},
  };
  for (const auto& c : cases) {
    auto r = PrintService::paperFor(c.measure);
    EXPECT_EQ(r.paperWidthMm, c.width) << c.measure;
    EXPECT_EQ(r.paperHeightMm, c.height) << c.measure;
  }
}

TEST(PrintService, MeasuresThenPrintsTheAskingView) {
  FakeShell shell;
  orvani::shell::WindowOptions main;
  main.label = "main";
  shell.createWindow(main);
  // The fake shell hands this text back as the result of the measuring script in that view.
  shell.scriptResults["main"] = R"({"width":58,"heightMm":90,"heightPx":340})";
  PrintService printer(shell, "/tmp/receipts");
  std::string error;
  ASSERT_TRUE(printer.printView("main", error));
  ASSERT_EQ(shell.prints.size(), 1u);
  EXPECT_EQ(shell.prints[0].paperWidthMm, 58);
  EXPECT_EQ(shell.prints[0].paperHeightMm, 98);
  // rfind with position 0 looks only at the start, so a result of 0 means the path begins with
  // this prefix.
  EXPECT_EQ(shell.prints[0].pdfPath.rfind("/tmp/receipts/print-", 0), 0u);

  // A page whose measuring script fails still prints, on the default roll.
  shell.scriptResults.clear();
  ASSERT_TRUE(printer.printView("main", error));
  ASSERT_EQ(shell.prints.size(), 2u);
  EXPECT_EQ(shell.prints[1].paperWidthMm, 80);
  // Each job needs a file name of its own, or the second receipt would overwrite the first.
  EXPECT_NE(shell.prints[1].pdfPath, shell.prints[0].pdfPath);
}

TEST(PrintService, NoViewNoPrint) {
  FakeShell shell;
  PrintService printer(shell, "");
  std::string error;
  EXPECT_FALSE(printer.printView("main", error));
  EXPECT_EQ(error, "no webview main to print");
  EXPECT_TRUE(shell.prints.empty());
}

TEST(PrintService, AWholePageGoesOnThePrintSystemsOwnPaper) {
  FakeShell shell;
  orvani::shell::ChildOptions pane;
  orvani::shell::WindowOptions main;
  main.label = "main";
  shell.createWindow(main);
  pane.label = "backoffice-pane";
  pane.parentWindow = "main";
  shell.createChild(pane);
  PrintService printer(shell, "/tmp/pages");
  std::string error;
  ASSERT_TRUE(printer.printDocument("backoffice-pane", error));
  ASSERT_EQ(shell.prints.size(), 1u);
  EXPECT_EQ(shell.prints[0].paperWidthMm, 0);  // not a receipt slip
  EXPECT_EQ(shell.prints[0].pdfPath.rfind("/tmp/pages/print-", 0), 0u);
  EXPECT_FALSE(printer.printDocument("print-preview", error));
  EXPECT_EQ(error, "no webview print-preview to print");
}
