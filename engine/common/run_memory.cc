#include "engine/common/run_memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tamor {

bool KeepRunMemory() {
#if defined(__GLIBC__)
  constexpr int kMiB = 1 << 20;
  // Either setting turns off glibc's own sliding threshold, which only follows single large
  // blocks and leaves a run's many medium ones to be trimmed at every free.
  const bool mmap_ok = mallopt(M_MMAP_THRESHOLD, 256 * kMiB) == 1;
  const bool trim_ok = mallopt(M_TRIM_THRESHOLD, 128 * kMiB) == 1;
  return mmap_ok && trim_ok;
#else
  return true;
#endif
}

}  // namespace tamor
