// The process's memory and CPU figures from /proc/self and getrusage (Linux), for the
// benchmarks that print them, and the median they take of repeated runs.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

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

// CPU seconds (user + system) of the process so far.
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// The middle value (the upper one of an even count); v must not be empty.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace tamor::bench
