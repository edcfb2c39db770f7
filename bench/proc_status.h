// The process's memory figures from /proc/self (Linux), for the benchmarks that print them.
#pragma once

#include <fstream>
#include <string>

namespace tamor::bench {

// A figure of /proc/self/status in MiB ("VmRSS" the resident set, "VmHWM" its peak).
inline double StatusMiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

// The peak resident set starts again from the current one.
inline void ResetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tamor::bench
