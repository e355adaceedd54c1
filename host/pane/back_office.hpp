// The back office beside the counter, as the host offers it: the pane with its four
// commands, the print preview, and the main window's resize handler.
#pragma once

#include <atomic>
#include <string>

#include "app/dispatcher.hpp"
#include "app/serial_queue.hpp"
#include "back_office_pane.hpp"
#include "print/print_preview.hpp"
#include "print/print_service.hpp"

namespace orvani::pane {

class BackOffice {
 public:
  // Registers show_back_office, prepare_back_office, hide_back_office and
  // close_back_office. domain: the build's back-office domain.
  BackOffice(app::Dispatcher& dispatcher, shell::Shell& shell, print::PrintService& printer,
             std::atomic<bool>& paneVisible, const std::string& domain);

  // The start-up hook: once the main window exists, the pane follows its size.
  void attachToMainWindow();

 private:
  shell::Shell& shell_;
  AllowList allow_;
  print::PrintPreview preview_;
  BackOfficePane pane_;
  // Last, so its worker has stopped before anything it uses goes away.
  app::SerialQueue queue_;
};

}  // namespace orvani::pane
