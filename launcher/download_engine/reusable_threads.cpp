/*
 * Keeps detached threads that, after a task, wait up to `linger` for another before ending, with
 * at most `max_idle` waiting at once. run() hands a task to a waiting thread when there is one and
 * otherwise starts a new thread. The state is shared with every thread, so it outlives the pool;
 * the destructor only sets `stopping` and wakes the waiters, without joining.
 */
#include "launcher/download_engine/reusable_threads.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/guarded.hpp"

namespace launcher::download_engine {

struct ReusableThreads::State {
  std::size_t max_idle;
  std::chrono::milliseconds linger;
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::function<void()>> tasks;
  // Threads waiting for work less the tasks already handed to them, so that each queued task has its thread.
  std::size_t idle = 0;
  // Live threads, counted up before each start and down as each thread ends.
  std::size_t threads = 0;
  bool stopping = false;
};

namespace {

void thread_main(const std::shared_ptr<ReusableThreads::State>& state, std::function<void()> task) {
  for (;;) {
    base::run_guarded("download thread", task);
    task = nullptr;  // what it holds goes before the thread waits
    std::unique_lock lock(state->mutex);
    // A thread ends rather than wait once the pool stops or `max_idle` threads already wait.
    if (state->stopping || state->idle >= state->max_idle) break;
    ++state->idle;
    state->work.wait_for(lock, state->linger, [&] { return !state->tasks.empty() || state->stopping; });
    // No task after the wait (time-out or stop): the thread withdraws its own idle count. A task
    // found is this thread's, since run() already took one from `idle` for it.
    if (state->tasks.empty()) {
      --state->idle;
      break;
    }
    task = std::move(state->tasks.front());
    state->tasks.pop_front();
  }
  std::lock_guard lock(state->mutex);
  --state->threads;
}

}  // namespace

ReusableThreads::ReusableThreads(std::size_t max_idle, std::chrono::milliseconds linger)
    : state_(std::make_shared<State>()) {
  state_->max_idle = max_idle;
  state_->linger = linger;
}

ReusableThreads::~ReusableThreads() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->work.notify_all();
}

void ReusableThreads::run(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    // Taking one from `idle` here reserves a waiting thread, so two tasks are never counted
    // against one thread.
    if (state_->idle > 0) {
      --state_->idle;
      state_->tasks.push_back(std::move(task));
      state_->work.notify_one();
      return;
    }
    ++state_->threads;
  }
  try {
    std::thread(thread_main, state_, std::move(task)).detach();
  } catch (...) {
    std::lock_guard lock(state_->mutex);
    --state_->threads;
    throw;
  }
}

std::size_t ReusableThreads::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t ReusableThreads::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

}  // namespace launcher::download_engine
