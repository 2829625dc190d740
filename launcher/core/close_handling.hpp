// The launcher does not end when a window is closed: until exit is allowed, every close request is
// stopped and handed to the pages, which hide the window, ask the user, or call close_window.
#pragma once

#include <chrono>
#include <string>

#include "launcher/core/app.hpp"
#include "shell/application.hpp"

namespace launcher::core {

inline constexpr const char* kCloseRequestedEvent = "launcher:close-requested";
inline constexpr std::chrono::milliseconds kCloseWindowPause{300};
// How long closing waits, after the pause, for running applications' sessions to send their notice.
inline constexpr std::chrono::milliseconds kClosingNoticeWait{2000};

// Window-event listener of every launcher window: while exit is not allowed, stops a close request of the
// main window and emits kCloseRequestedEvent (payload null) to the pages; returns whether the event was
// stopped. Any other window (a course window) closes as usual: the pages could not tell its request from
// the main window's and would end the launcher.
bool on_window_event(shell::Application& shell, const std::string& label, shell::WindowEvent event);

// Allows exit, marks the launcher as exiting and wakes the pipe sessions of running applications, which
// send their notice; pauses the UI thread for kCloseWindowPause, then waits up to kClosingNoticeWait more
// while a connected session has not yet sent it; waits for a running update's or rollback's folder switch
// to end (none may begin afterwards), destroys the window `label` and ends the launcher with exit code 0.
// UI thread.
void close_launcher_from(App& app, const std::string& label);

}  // namespace launcher::core
