/*
 * Runs a function on a fresh pthread with a chosen stack size and waits for it to end; the thread
 * reaches the function through a pointer.
 */
#include "platform/thread.hpp"

#include <pthread.h>

namespace platform {
namespace {

void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

std::expected<void, base::Error> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return base::fail("pthread_attr_init failed");
  int error = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attr, trampoline, &body);
  pthread_attr_destroy(&attr);
  if (error != 0) return base::fail(base::errno_text(error));
  // Joining here keeps `body`, on this frame, alive while the thread runs it.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace platform
