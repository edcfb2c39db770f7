// A market store in a fresh temporary folder, removed with it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/data/marketdb/market_db.h"

namespace tamor::marketdb {

// A test fixture that owns one MarketDB open on a folder of its own; the folder is deleted when
// the fixture goes away.
class TempStore {
 public:
  TempStore() {
    static std::atomic<int> seq{0};
    // The process id together with a process-wide counter keeps folder names distinct across
    // parallel test processes and across several stores in one test. remove_all clears any stale
    // folder left under the same name.
    dir_ = std::filesystem::temp_directory_path() / fmt::format("marketdb-test-{}-{}", ::getpid(), seq++);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Reopen();
  }
  ~TempStore() {
    // The store is closed before its folder is deleted, so no open files remain under it.
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  // Closes and opens the files again.
  void Reopen() {
    // The old store is released before Open reads the same paths again.
    store_.reset();
    auto opened = MarketDB::Open(paths());
    // ASSERT_TRUE only returns from this void method; on failure store_ stays null and the test is
    // marked failed.
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
  }
  // After Drop, store_ is null, so operator* and operator-> must not be used until Reopen.
  void Drop() { store_.reset(); }

  MarketDB& operator*() { return *store_; }
  MarketDB* operator->() { return store_.get(); }
  MarketDB::Paths paths() const { return MarketDB::Paths::InFolder(dir_); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<MarketDB> store_;
};

}  // namespace tamor::marketdb
