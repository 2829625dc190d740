// The UI thread is the thread that runs the GLib main loop of the default main context.
#pragma once

#include <functional>
#include <utility>

namespace shell {

// Queues `task` to run on the UI thread from the main loop, after what is already queued. Never runs it
// inline, also when called on the UI thread. Safe from any thread.
void post_to_ui(std::move_only_function<void()> task);

// True on the thread that owns the default main context.
bool on_ui_thread();

// Owns one reference of an object that may only be released on the UI thread (WebKit's and JavaScriptCore's
// objects): released at once there, handed over to it from any other thread.
template <class T, void (*Release)(T*)>
class UiReleased {
 public:
  explicit UiReleased(T* object) : object_(object) {}
  UiReleased(UiReleased&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  UiReleased& operator=(UiReleased&&) = delete;
  ~UiReleased() {
    if (object_ == nullptr) return;
    if (on_ui_thread()) {
      Release(object_);
    } else {
      post_to_ui([object = object_] { Release(object); });
    }
  }
  T* get() const { return object_; }

 private:
  T* object_;
};

}  // namespace shell

#include <expected>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace shell {

// Runs `task` on the UI thread and waits for its result; runs it inline when already there. `task`
// returns std::expected<T, std::string>; when the UI thread drops the task (its loop has ended) the
// result is the error "the window system is gone".
template <class F>
auto call_on_ui(F task) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  if (on_ui_thread()) return task();
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  post_to_ui([promise, task = std::move(task)]() mutable { promise->set_value(task()); });
  promise.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the window system is gone"));
  }
}

}  // namespace shell
