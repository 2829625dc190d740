// The run time of asynchronous commands: a fixed pool of workers for short tasks, a growing pool for work
// that blocks (dialogs, installers, file walks, child processes), and named lanes whose tasks run one at a
// time in the order they were handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace shell {

class AsyncRuntime {
 public:
  // `workers` threads run spawn()ed tasks; the blocking pool starts empty and grows up to `max_blocking`
  // threads, after which blocking tasks wait in line.
  explicit AsyncRuntime(std::size_t workers = default_worker_count(), std::size_t max_blocking = 64);
  // Lets queued tasks finish, then joins every thread.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Runs `task` on a worker. Tasks must not block for long; hand blocking work to spawn_blocking().
  void spawn(std::move_only_function<void()> task);
  // Runs `task` on a thread of the blocking pool.
  void spawn_blocking(std::move_only_function<void()> task);
  // Runs `task` on the lane named `lane` (a thread of its own, started on first use), after every task
  // handed to that lane before it. For blocking work whose order matters.
  void spawn_in_lane(std::string_view lane, std::move_only_function<void()> task);

  static std::size_t default_worker_count();

 private:
  struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::move_only_function<void()>> queue;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    std::size_t max_threads = 0;
    bool stopping = false;
  };
  static void enqueue(Pool& pool, std::move_only_function<void()> task);
  static void run_pool_thread(Pool& pool);
  static void stop(Pool& pool);

  Pool workers_;
  Pool blocking_;
  std::mutex lanes_mutex_;
  std::map<std::string, std::unique_ptr<Pool>, std::less<>> lanes_;
};

}  // namespace shell
