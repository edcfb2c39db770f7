/*
 * Fans indexes out over threads that share one atomic counter; the jthreads join as pool leaves
 * scope, so the call returns only after every worker ends.
 */
#include "engine/common/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tamor {

void ForEachIndex(size_t n, int k, const std::function<bool()>& stop, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  // A k of 0 or less means one worker; n 3 with k 8 starts two threads.
  const size_t workers = std::min<size_t>(std::max(k, 1), n);
  std::atomic<size_t> next{0};
  auto work = [&] {
    while (!stop()) {
      size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      fn(i);
    }
  };
  std::vector<std::jthread> pool;
  pool.reserve(workers - 1);
  for (size_t w = 1; w < workers; ++w) pool.emplace_back(work);
  work();  // the calling thread is the first worker
}

}  // namespace tamor
