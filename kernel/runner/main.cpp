// kestrom: the command-line runner.
#include <cstdio>

int main() {
  std::puts("kestrom: runner not built yet");
  return 1;
}
