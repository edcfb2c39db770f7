#include <cstdio>

int main() {
  std::puts("lanquant: the desktop window is not built yet");
  return 0;
}
