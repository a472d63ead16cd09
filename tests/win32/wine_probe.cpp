// Prints a known line, so that a Wine that cannot run 32-bit programs (no wine32: nothing is
// printed and wine still exits 0) is told apart from one that can.
#include <windows.h>

#include <cstdio>

int main() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  std::printf("qlmr wine probe: %u-bit Windows program ran (%lu processors)\n",
              static_cast<unsigned>(8 * sizeof(void*)),
              static_cast<unsigned long>(info.dwNumberOfProcessors));
  return 0;
}
