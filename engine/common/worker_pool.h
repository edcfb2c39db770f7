// The one form of fan-out inside a job or a synchronisation phase: a small pool of k workers
// pulling indexes, never a thread per item.
#pragma once

#include <cstddef>
#include <functional>

namespace tamor {

// Runs fn on k worker threads that pull the indexes 0 .. n-1 in order, each index once, and
// returns when every worker has finished. A worker stops pulling when stop() answers true;
// indexes not pulled by then are never run. The calling thread is one of the workers.
void ForEachIndex(size_t n, int k, const std::function<bool()>& stop, const std::function<void(size_t)>& fn);

}  // namespace tamor
