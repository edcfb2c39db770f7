#include "desktop/shell/bindings.h"

#include <fmt/format.h>

#include "engine/common/gofmt.h"

namespace tamor::desktop::shell {

void MethodTable::Add(std::string name, Method method) { methods_[std::move(name)] = std::move(method); }

bool MethodTable::Has(std::string_view name) const { return methods_.find(name) != methods_.end(); }

std::vector<std::string> MethodTable::Names() const {
  std::vector<std::string> names;
  names.reserve(methods_.size());
  for (const auto& [name, method] : methods_) names.push_back(name);
  return names;
}

Answer MethodTable::Call(std::string_view name, const OJson& args) const {
  auto it = methods_.find(name);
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

Status ExpectArgs(const OJson& args, size_t n, std::string_view method) {
  if (args.is_array() && args.size() > n) {
    return Failf("{} takes {} argument{}, got {}", method, n, n == 1 ? "" : "s", args.size());
  }
  return Ok();
}

CallRunner::~CallRunner() {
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
  Task* raw = task.get();
  tasks_.push_back(std::move(task));
  raw->thread = std::jthread([raw, work = std::move(work)] {
    work();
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
      it = tasks_.erase(it);  // the thread has finished its work; the join is immediate
    } else {
      ++it;
    }
  }
}

}  // namespace tamor::desktop::shell
