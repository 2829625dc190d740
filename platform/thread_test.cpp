#include "platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace platform {
namespace {

std::size_t own_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(Thread, GivesTheBodyTheStackAskedFor) {
  // Larger than any default (8 MiB from the usual stack limit), so an ignored size shows.
  for (const std::size_t asked : {std::size_t{32} << 20, std::size_t{64} << 20}) {
    std::size_t got = 0;
    ASSERT_TRUE(run_on_thread_with_stack(asked, [&] { got = own_stack_size(); }));
    EXPECT_GE(got, asked);
  }
}

}  // namespace
}  // namespace platform
