// The sanitizer build's leak check, kept away from allocations that a library makes on its own, where no
// entry of the leak check's suppressions can name them (the library's functions are unnamed in its stripped
// copy) and an entry on the whole library would also hide leaks of ours that it calls into.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace shell {

// While it lives, what this thread allocates, and what those blocks point to, is never reported as leaked.
// Hold it only around a single library call that runs no code of ours. Nothing outside the sanitizer build.
class LeakCheckPause {
 public:
  LeakCheckPause() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
  }
  ~LeakCheckPause() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }
  LeakCheckPause(const LeakCheckPause&) = delete;
  LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

}  // namespace shell
