// A scope in which this process ignores SIGCHLD, so that the system reaps every child as it ends and no
// wait for a child can succeed: how tests make a real wait fail.
#pragma once

#include <signal.h>

namespace test_support {

class ChildrenReapedBySystem {
 public:
  ChildrenReapedBySystem() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &before_);
  }
  ~ChildrenReapedBySystem() { ::sigaction(SIGCHLD, &before_, nullptr); }
  ChildrenReapedBySystem(const ChildrenReapedBySystem&) = delete;
  ChildrenReapedBySystem& operator=(const ChildrenReapedBySystem&) = delete;

 private:
  struct sigaction before_ {};
};

}  // namespace test_support
