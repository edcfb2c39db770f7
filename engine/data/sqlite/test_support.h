// Test fixtures of the user database: a temporary folder, a database file in it with the
// file-key protected store beside it, and a clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/data/sqlite/db.h"
#include "engine/data/sqlite/secret_store.h"

namespace tamor::sqlite {

class TempDir {
 public:
  TempDir() {
    // Memory-backed when the machine has it: the tests commit often and need no disk syncs.
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                                : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "tamor-userdb-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Helpers for raw SQL in tests.
inline int64_t CountRows(Conn& c, std::string_view sql, Args args = {}) {
  auto n = c.QueryOne(Context::Background(), sql, args, [](const Row& r) { return r.Int(0); });
  EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message());
  return n && *n ? **n : -1;
}
inline std::string QueryText(Conn& c, std::string_view sql, Args args = {}) {
  auto s = c.QueryOne(Context::Background(), sql, args, [](const Row& r) { return r.Text(0); });
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s && *s ? **s : std::string("<none>");
}

// A stand-in for the keyring that records what was kept and released.
class FakeKeyring : public ProtectedStore {
 public:
  Result<std::string> Protect(std::string_view, std::string_view secret) override {
    items[std::to_string(++n)] = std::string(secret);
    return std::string(kKeyringMarker) + std::to_string(n);
  }
  Result<std::string> Reveal(std::string_view, std::string_view stored) override {
    auto it = items.find(std::string(stored.substr(kKeyringMarker.size())));
    if (it == items.end()) return Fail("protected value is missing from the keyring");
    return it->second;
  }
  Status Discard(std::string_view stored) override {
    items.erase(std::string(stored.substr(kKeyringMarker.size())));
    return Ok();
  }
  std::map<std::string, std::string> items;
  int n = 0;
};

class DBTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1'700'000'000;

  void SetUp() override { Reopen(); }

  std::filesystem::path db_path() const { return dir_.path() / "tamor-local.db"; }
  std::filesystem::path config_dir() const { return dir_.path() / "config" / "LanQuant"; }

  Options TestOptions() {
    if (!secrets_) secrets_ = std::make_shared<FileKeyStore>(config_dir());
    auto clock = clock_;
    return Options{.secrets = secrets_, .clock = [clock] { return FromUnix(clock->load()); }};
  }

  void Reopen() {
    db_.reset();
    auto db = DB::New(db_path().string(), TestOptions());
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = std::move(*db);
  }

  void Tick(int64_t secs = 1) { clock_->fetch_add(secs); }
  int64_t Now() const { return clock_->load(); }

  DB& db() { return *db_; }
  const Context ctx = Context::Background();

  TempDir dir_;
  std::shared_ptr<std::atomic<int64_t>> clock_ = std::make_shared<std::atomic<int64_t>>(kStart);
  std::shared_ptr<ProtectedStore> secrets_;  // a FileKeyStore in config_dir() unless a test sets one
  std::unique_ptr<DB> db_;
};

}  // namespace tamor::sqlite
