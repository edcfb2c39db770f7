// The table of bound methods the web application calls by name, and the runner that gives
// every call a thread of its own.
//
// Calling convention: positional arguments as a JSON array, each decoded into the
// parameter's type (a missing trailing argument reads as its zero value, a wrong JSON type
// fails); the answer is a JSON value, or an error whose text is the whole message the web
// application sees. Rows are added with Bind (bind.h).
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
#include <vector>

#include "desktop/json_util.h"
#include "engine/common/error.h"
#include "engine/common/json.h"

namespace tamor::desktop::shell {

using Answer = Result<OJson>;
using Method = std::function<Answer(const OJson& args)>;

// An answer that is a JSON text handed on as it stands (RawJson): it travels inside the answer
// as a binary value of its own subtype, which no decoded JSON can hold, and EncodeReply writes
// the text in its place. The text must be one well-formed JSON value.
OJson RawJsonAnswer(std::string_view json_text);
bool IsRawJsonAnswer(const OJson& v);
// The text of a raw answer.
std::string_view RawJsonAnswerText(const OJson& v);
// The value a raw answer holds, decoded (tests); any other answer as it is.
OJson DecodedAnswer(const OJson& v);

// The reply to one call as the web application receives it: head (an object, such as {"id":
// 7}) with "result" set to the answer or "error" to its text, as compact JSON.
std::string EncodeReply(OJson head, Answer answer);

class MethodTable {
 public:
  // Adds or replaces a method.
  void Add(std::string name, Method method);
  bool Has(std::string_view name) const;
  // The names of the table, sorted.
  std::vector<std::string> Names() const;
  // Runs the method on the calling thread. An unknown name or arguments that are not an
  // array fail.
  Answer Call(std::string_view name, const OJson& args) const;

 private:
  std::map<std::string, Method, std::less<>> methods_;
};

// Fails when more than n arguments were passed.
Status ExpectArgs(const OJson& args, size_t n, std::string_view method);

// Decodes argument i (null or missing: the zero value stays) into out. A failure names the
// method and the position ("SubmitBatchBacktest.arg0") before the record's own path.
template <class T>
Status ReadArg(const OJson& args, size_t i, T& out, std::string_view method) {
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return Ok();
  std::string path = std::string(method) + ".arg" + std::to_string(i);
  Status s;
  if constexpr (requires(const OJson& j, T& t) {
                  { FromJson(j, t) } -> std::same_as<Status>;
                }) {
    s = FromJson(args[i], out);
  } else {
    s = ReadJsonValue(ToPlainJson(args[i]), out, path);
  }
  if (!s && s.error().message().find(path) == std::string::npos) return WrapErr(s.error(), path);
  return s;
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
