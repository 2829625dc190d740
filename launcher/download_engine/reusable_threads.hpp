// Threads that wait for the next task once theirs has ended, so that a download job and its workers do not
// start threads of their own for every file.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace launcher::download_engine {

class ReusableThreads {
 public:
  // At most `max_idle` threads wait for work at any time; one that waited `linger` without any ends.
  explicit ReusableThreads(std::size_t max_idle, std::chrono::milliseconds linger = std::chrono::seconds(60));
  // Waiting threads end at once, busy ones after their task; none is joined.
  ~ReusableThreads();
  ReusableThreads(const ReusableThreads&) = delete;
  ReusableThreads& operator=(const ReusableThreads&) = delete;

  // Starts `task` on a waiting thread, or on a new one when none waits: a task never waits for another to
  // end. What escapes the task is reported and ends only that task. `task` must not refer to this object.
  void run(std::function<void()> task);

  // Threads that exist now, busy or waiting; of them, those waiting for a task.
  std::size_t threads() const;
  std::size_t waiting() const;

  struct State;  // shared with the threads, which outlive this object

 private:
  std::shared_ptr<State> state_;
};

}  // namespace launcher::download_engine
