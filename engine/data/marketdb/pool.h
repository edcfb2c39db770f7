// A fixed set of connections handed out one caller at a time. Acquire waits for a free one
// (or until the caller's context ends); Close waits until every connection is back and then
// closes them all, after which Acquire fails with "market store closed".
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/data/marketdb/connection.h"

namespace tamor::marketdb {

class Pool {
 public:
  explicit Pool(std::vector<std::unique_ptr<Connection>> conns) : idle_(std::move(conns)), size_(idle_.size()) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  class Lease {
   public:
    Lease(Lease&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)), conn_(std::move(o.conn_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (pool_) pool_->Return(std::move(conn_));
    }
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    friend class Pool;
    Lease(Pool* p, std::unique_ptr<Connection> c) : pool_(p), conn_(std::move(c)) {}
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  Result<Lease> Acquire(const Context& ctx) {
    TAMOR_TRY(ctx.Check());
    // The flag, not ctx.Done(), is read under the lock: Done() may run this very callback
    // (a deadline passing), which takes the lock.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto reg = ctx.OnDone([this, ended] {
      ended->store(true);
      { std::lock_guard lk(mu_); }
      cv_.notify_all();
    });
    const auto deadline = ctx.Deadline();
    std::unique_lock lk(mu_);
    auto ready = [&] { return closed_ || !idle_.empty() || ended->load(); };
    if (deadline) {
      cv_.wait_until(lk, *deadline, ready);
    } else {
      cv_.wait(lk, ready);
    }
    if (closed_) return Fail("market store closed");
    if (idle_.empty() || ended->load()) {
      lk.unlock();
      return Fail(ctx.Err().value_or(Error(std::string(kErrDeadline))));
    }
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return Lease(this, std::move(c));
  }

  void Close() {
    std::vector<std::unique_ptr<Connection>> all;
    {
      std::unique_lock lk(mu_);
      closed_ = true;
      cv_.wait(lk, [&] { return idle_.size() == size_; });
      all = std::move(idle_);
      idle_.clear();
      size_ = 0;
    }
    cv_.notify_all();
  }

 private:
  void Return(std::unique_ptr<Connection> c) {
    {
      std::lock_guard lk(mu_);
      idle_.push_back(std::move(c));
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  size_t size_;
  bool closed_ = false;
};

}  // namespace tamor::marketdb
