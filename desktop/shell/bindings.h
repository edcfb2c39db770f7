// The table of bound methods the web application calls by name, and the runner that gives
// every call a thread of its own.
//
// Calling convention: positional arguments as a JSON array, each decoded into the
// parameter's type (a missing trailing argument reads as its zero value); the answer is a
// JSON value, or an error whose text is the whole message the web application sees.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/json_util.h"
#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::desktop::shell {

using Answer = Result<OJson>;
using Method = std::function<Answer(const OJson& args)>;

class MethodTable {
 public:
  // Adds or replaces a method.
  void Add(std::string name, Method method);
  bool Has(std::string_view name) const;
  // Runs the method on the calling thread. An unknown name or arguments that are not an
  // array fail.
  Answer Call(std::string_view name, const OJson& args) const;

 private:
  std::map<std::string, Method, std::less<>> methods_;
};

// Fails when more than n arguments were passed.
Status ExpectArgs(const OJson& args, size_t n, std::string_view method);

// Decodes argument i (null or missing: the zero value stays) into out.
template <class T>
Status ReadArg(const OJson& args, size_t i, T& out, std::string_view method) {
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return Ok();
  std::string path = std::string(method) + ".arg" + std::to_string(i);
  if constexpr (requires(const OJson& j, T& t) {
                  { FromJson(j, t) } -> std::same_as<Status>;
                }) {
    return FromJson(args[i], out);
  } else {
    return ReadJsonValue(ToPlainJson(args[i]), out, path);
  }
}

// Runs work on a thread of its own, so a long call never holds up the others. Finished
// threads are joined as new work arrives; the destructor waits for the rest.
class CallRunner {
 public:
  CallRunner() = default;
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;
  ~CallRunner();

  void Run(std::function<void()> work);
  // Calls still running.
  size_t Running() const;

 private:
  struct Task {
    std::jthread thread;
    std::atomic<bool> done{false};
  };
  void ReapLocked();

  mutable std::mutex mu_;
  std::list<std::unique_ptr<Task>> tasks_;
};

}  // namespace tamor::desktop::shell
