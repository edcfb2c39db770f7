// Test helper: a second start of the program in a separate process. Takes the instance lock
// of <folder> or hands the remaining arguments to the program holding it.
//   instance_probe_tool <folder> [args...]
// Exit status: 0 handed on, 3 became the running instance, 1 failed.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "desktop/shell/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  std::vector<std::string> args(argv + 2, argv + argc);
  auto r = tamor::desktop::shell::InstanceLock::Acquire(argv[1], args);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return std::holds_alternative<tamor::desktop::shell::InstanceLock::Forwarded>(*r) ? 0 : 3;
}
