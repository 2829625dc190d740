#include "shell/async_runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace shell {

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t max_blocking) {
  workers_.max_threads = std::max<std::size_t>(workers, 1);
  blocking_.max_threads = std::max<std::size_t>(max_blocking, 1);
}

AsyncRuntime::~AsyncRuntime() {
  stop(workers_);
  stop(blocking_);
  for (auto& [name, lane] : lanes_) stop(*lane);
}

std::size_t AsyncRuntime::default_worker_count() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 16);
}

void AsyncRuntime::spawn(std::move_only_function<void()> task) { enqueue(workers_, std::move(task)); }
void AsyncRuntime::spawn_blocking(std::move_only_function<void()> task) { enqueue(blocking_, std::move(task)); }

void AsyncRuntime::spawn_in_lane(std::string_view lane, std::move_only_function<void()> task) {
  Pool* pool = nullptr;
  {
    std::lock_guard lock(lanes_mutex_);
    auto found = lanes_.find(lane);
    if (found == lanes_.end()) {
      found = lanes_.emplace(std::string(lane), std::make_unique<Pool>()).first;
      found->second->max_threads = 1;  // one thread takes the queue in order
    }
    pool = found->second.get();
  }
  enqueue(*pool, std::move(task));
}

void AsyncRuntime::enqueue(Pool& pool, std::move_only_function<void()> task) {
  std::lock_guard lock(pool.mutex);
  pool.queue.push_back(std::move(task));
  // Threads are started lazily: a new one only when nobody is idle to take the task.
  if (pool.idle < pool.queue.size() && pool.threads.size() < pool.max_threads) {
    pool.threads.emplace_back([&pool] { run_pool_thread(pool); });
  } else {
    pool.wake.notify_one();
  }
}

void AsyncRuntime::run_pool_thread(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    ++pool.idle;
    pool.wake.wait(lock, [&] { return pool.stopping || !pool.queue.empty(); });
    --pool.idle;
    if (pool.queue.empty()) return;  // stopping, and nothing left to do
    auto task = std::move(pool.queue.front());
    pool.queue.pop_front();
    lock.unlock();
    // A task that throws must not take the process with it; its call, if any, is rejected when the
    // task's responder goes out of scope during unwinding.
    try {
      task();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "task failed: %s\n", error.what());
    } catch (...) {
      std::fputs("task failed\n", stderr);
    }
    lock.lock();
  }
}

void AsyncRuntime::stop(Pool& pool) {
  {
    std::lock_guard lock(pool.mutex);
    pool.stopping = true;
  }
  pool.wake.notify_all();
  for (auto& thread : pool.threads) thread.join();
}

}  // namespace shell
