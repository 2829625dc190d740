// The UI thread is the thread that runs the GLib main loop of the default main context.
#pragma once

#include <functional>

namespace shell {

// Queues `task` to run on the UI thread from the main loop, after what is already queued. Never runs it
// inline, also when called on the UI thread. Safe from any thread.
void post_to_ui(std::move_only_function<void()> task);

// True on the thread that owns the default main context.
bool on_ui_thread();

}  // namespace shell
