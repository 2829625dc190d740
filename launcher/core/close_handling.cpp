/*
 * Stops close requests of the main window until exit is allowed, handing them to the pages as an
 * event, and carries out the close itself: allow exit, wake sessions, pause, wait for notices and
 * any folder switch, then destroy the window and exit.
 */
#include "launcher/core/close_handling.hpp"

#include <thread>

#include "launcher/core/configuration.hpp"
#include "launcher/services/runtime_state.hpp"

namespace launcher::core {

bool on_window_event(shell::Application& shell, const std::string& label, shell::WindowEvent event) {
  if (event != shell::WindowEvent::kCloseRequested || label != kMainWindowLabel) return false;
  if (services::exit_allowed.load()) return false;
  shell.emit(kCloseRequestedEvent, nullptr);
  return true;
}

void close_launcher_from(App& app, const std::string& label) {
  services::exit_allowed.exchange(true);
  services::launcher_exiting.store(true);
  if (app.closing_notices) app.closing_notices->begin_closing();
  std::this_thread::sleep_for(kCloseWindowPause);
  if (app.closing_notices) (void)app.closing_notices->wait_until_settled(kClosingNoticeWait);
  if (app.switch_gate) app.switch_gate->close_and_wait();
  // Without a shell every wait still runs; only destroying the window and exiting are skipped.
  if (app.shell == nullptr) return;
  (void)app.shell->destroy_window(label);
  app.shell->exit(0);
}

}  // namespace launcher::core
