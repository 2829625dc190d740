// setup-standin: stands in for the launcher's setup program in the installer's tests. It runs the shell
// script that SETUP_STANDIN_SCRIPT holds, with its own path and arguments as $0 and $@. The installer starts
// its setup program from an open, close-on-exec descriptor, which an interpreter could not read a script
// through; so the stand-in is a program, and the behaviour a test wants is a script in the environment.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  char* script = std::getenv("SETUP_STANDIN_SCRIPT");
  if (script == nullptr) {
    std::fputs("setup-standin: SETUP_STANDIN_SCRIPT is not set\n", stderr);
    return 70;
  }
  char shell[] = "sh";
  char command[] = "-c";
  std::vector<char*> args{shell, command, script};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv("/bin/sh", args.data());
  std::perror("setup-standin: /bin/sh");
  return 71;
}
