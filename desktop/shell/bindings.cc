/*
 * Holds the name-to-method table, the raw-JSON answer marker, reply encoding and the per-call
 * thread runner. Call looks up the name, checks that the arguments are an array, runs the method,
 * and turns any thrown exception into an error answer. A raw answer carries its JSON text inside a
 * binary value with its own subtype, and EncodeReply splices that text into the reply. CallRunner
 * keeps one task per piece of work, removes finished ones on the next Run, and joins the rest when
 * destroyed.
 */
#include "desktop/shell/bindings.h"

#include <fmt/format.h>

#include "engine/common/gofmt.h"

namespace tamor::desktop::shell {

void MethodTable::Add(std::string name, Method method) { methods_[std::move(name)] = std::move(method); }

// The std::less<> comparator lets a string_view be looked up without building a std::string.
bool MethodTable::Has(std::string_view name) const { return methods_.find(name) != methods_.end(); }

std::vector<std::string> MethodTable::Names() const {
  std::vector<std::string> names;
  names.reserve(methods_.size());
  for (const auto& [name, method] : methods_) names.push_back(name);
  return names;
}

Answer MethodTable::Call(std::string_view name, const OJson& args) const {
  auto it = methods_.find(name);
  // The name is checked before the argument shape, so an unknown method with bad arguments reports
  // the unknown name.
  if (it == methods_.end()) return Failf("unknown method {}", Quote(name));
  if (!args.is_array()) return Failf("arguments of {} must be a JSON array", name);
  // A library that throws inside a method must not take the program down with it.
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    return Failf("{}: {}", name, e.what());
  } catch (...) {
    return Failf("{}: unknown exception", name);
  }
}

namespace {

// The binary subtype that marks a raw JSON answer.
constexpr std::uint64_t kRawJsonSubtype = 0x4a53;  // "JS"

}  // namespace

OJson RawJsonAnswer(std::string_view json_text) {
  return OJson::binary(OJson::binary_t::container_type(json_text.begin(), json_text.end()), kRawJsonSubtype);
}

bool IsRawJsonAnswer(const OJson& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kRawJsonSubtype;
}

std::string_view RawJsonAnswerText(const OJson& v) {
  const auto& bytes = v.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

OJson DecodedAnswer(const OJson& v) {
  if (!IsRawJsonAnswer(v)) return v;
  return OJson::parse(RawJsonAnswerText(v));
}

std::string EncodeReply(OJson head, Answer answer) {
  if (!answer) {
    head["error"] = answer.error().message();
    return DumpJson(head);
  }
  if (!IsRawJsonAnswer(*answer)) {
    head["result"] = std::move(*answer);
    return DumpJson(head);
  }
  // The head written as it is, less its closing brace, then the text in place of the value.
  std::string out = DumpJson(head);
  // A compact object dump ends in '}'. For {"id":7} the result is {"id":7,"result":<text>}, and
  // for {} only the comma is left out.
  out.pop_back();
  const std::string_view text = RawJsonAnswerText(*answer);
  // The 12 extra bytes cover the 10 characters of ,"result": plus the closing brace.
  out.reserve(out.size() + text.size() + 12);
  out += out.size() > 1 ? ",\"result\":" : "\"result\":";
  out += text;
  out += '}';
  return out;
}

Status ExpectArgs(const OJson& args, size_t n, std::string_view method) {
  // Fewer arguments than n pass here and are read as zero values. A non-array also passes, because
  // Call has already rejected it.
  if (args.is_array() && args.size() > n) {
    return Failf("{} takes {} argument{}, got {}", method, n, n == 1 ? "" : "s", args.size());
  }
  return Ok();
}

CallRunner::~CallRunner() {
  // The tasks are moved out under the lock, so the jthread destructors join without holding mu_.
  std::list<std::unique_ptr<Task>> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  tasks.clear();  // joins
}

void CallRunner::Run(std::function<void()> work) {
  std::lock_guard lock(mu_);
  ReapLocked();
  auto task = std::make_unique<Task>();
  // The Task is in tasks_ before its thread starts, and it stays there until a reap or the
  // destructor, so raw outlives the thread.
  Task* raw = task.get();
  tasks_.push_back(std::move(task));
  raw->thread = std::jthread([raw, work = std::move(work)] {
    work();
    // This release store pairs with the acquire loads in Running and ReapLocked, and it is the
    // lambda's last step.
    raw->done.store(true, std::memory_order_release);
  });
}

size_t CallRunner::Running() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& t : tasks_) n += t->done.load(std::memory_order_acquire) ? 0 : 1;
  return n;
}

void CallRunner::ReapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->done.load(std::memory_order_acquire)) {
      // Destroying the jthread joins it; done is set last, so the join waits only for the lambda
      // to return.
      it = tasks_.erase(it);  // the thread has finished its work; the join is immediate
    } else {
      ++it;
    }
  }
}

}  // namespace tamor::desktop::shell
