/*
 * Tests the shared-connection handle: binding and reading each value kind, error codes, a failing
 * row callback, transactions and savepoints, a statement issued on the DB from inside the same
 * thread's transaction, interruption by the caller's context, exclusion between threads, closing,
 * and opening (WAL, foreign keys, file modes, waiting for another writer). ConnTest gives most
 * tests a table t with one column of each stored kind. DBTest supplies db(), ctx and the CountRows
 * and QueryText helpers. The threaded tests coordinate with latches and short sleeps, so their
 * expectations depend on those waits.
 */
#include "engine/data/sqlite/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "engine/data/sqlite/test_support.h"

namespace tamor::sqlite {
namespace {

using namespace std::chrono_literals;

// A statement that runs for many seconds unless interrupted.
constexpr std::string_view kLongQuery =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000) SELECT count(*) FROM n";

class ConnTest : public DBTest {
 protected:
  void SetUp() override {
    DBTest::SetUp();
    // k is INTEGER PRIMARY KEY, so it is the rowid: that is why last_insert_id equals the bound
    // key 7 below and why a repeated k raises the unique code.
    ASSERT_TRUE(db().ExecScript(ctx, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT, r REAL, n INTEGER)"));
  }
};

TEST_F(ConnTest, BindsAndReadsEveryKindOfValue) {
  // An empty optional binds as NULL, and the non-ASCII text checks that its bytes come back
  // unchanged.
  std::optional<double> none;
  std::string text = "héllo";
  auto res = db().Exec(ctx, "INSERT INTO t (k, v, r, n) VALUES (?1, ?2, ?3, ?4)", {7, text, 2.5, none});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->last_insert_id, 7);
  EXPECT_EQ(res->rows_affected, 1);
  // The view holds an embedded NUL, so the text must be bound by its length (3), not up to the
  // NUL; true binds through the integral constructor as 1.
  ASSERT_TRUE(db().Run(ctx, "INSERT INTO t (k, v, r, n) VALUES (?1, ?2, ?3, ?4)",
                       {int64_t{8}, std::string_view("x\0y", 3), std::optional<double>(1.0), true}));

  auto rows = db().QueryAll(ctx, "SELECT k, v, r, n FROM t ORDER BY k", {}, [](const Row& r) {
    // IsNull tells a stored NULL from 0, which Int alone would read as the same value.
    return std::tuple(r.Int(0), r.Text(1), r.OptReal(2), r.OptInt(3), r.IsNull(3));
  });
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], std::tuple(int64_t{7}, std::string("héllo"), std::optional<double>(2.5),
                                   std::optional<int64_t>(), true));
  EXPECT_EQ((*rows)[1], std::tuple(int64_t{8}, std::string("x\0y", 3), std::optional<double>(1.0),
                                   std::optional<int64_t>(1), false));
}

TEST_F(ConnTest, QueryOneAnswersNoneWithoutRows) {
  // The table is empty, so this must succeed with no value rather than fail.
  auto one = db().QueryOne(ctx, "SELECT v FROM t WHERE k = ?1", {1}, [](const Row& r) { return r.Text(0); });
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->has_value());
}

TEST_F(ConnTest, ErrorsCarrySQLiteTextAndUniqueCode) {
  ASSERT_TRUE(db().Run(ctx, "INSERT INTO t (k) VALUES (1)"));
  auto dup = db().Run(ctx, "INSERT INTO t (k) VALUES (1)");
  ASSERT_FALSE(dup);
  // The message is SQLite's own text, and the duplicate key also carries the unique code.
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: t.k");
  EXPECT_TRUE(IsUniqueViolation(dup.error()));

  // A statement that fails to prepare carries SQLite's text but not the unique code.
  auto bad = db().Run(ctx, "SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "no such column: nope");
  EXPECT_FALSE(IsUniqueViolation(bad.error()));
}

TEST_F(ConnTest, RowCallbackFailureStopsTheQuery) {
  ASSERT_TRUE(db().ExecScript(ctx, "INSERT INTO t (k) VALUES (1); INSERT INTO t (k) VALUES (2)"));
  int seen = 0;
  // The callback fails on the first row, so the second row never reaches it and seen stays 1.
  auto st = db().Query(ctx, "SELECT k FROM t ORDER BY k", {}, [&](const Row&) -> Status {
    ++seen;
    return Fail("stop here");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stop here");
  EXPECT_EQ(seen, 1);
  // The statement was reset: the connection is free for the next caller.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM t"), 2);
}

TEST_F(ConnTest, TransactionCommitsOrRollsBackWhole) {
  ASSERT_TRUE(db().InTx(ctx, [&](Tx& tx) -> Status {
    TAMOR_TRY(tx.Run(ctx, "INSERT INTO t (k) VALUES (1)"));
    return tx.Run(ctx, "INSERT INTO t (k) VALUES (2)");
  }));
  // Key 3 is inserted before the duplicate 1 fails; the rollback must remove it too, leaving only
  // the two committed rows.
  auto st = db().InTx(ctx, [&](Tx& tx) -> Status {
    TAMOR_TRY(tx.Run(ctx, "INSERT INTO t (k) VALUES (3)"));
    return tx.Run(ctx, "INSERT INTO t (k) VALUES (1)");  // duplicate key
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsUniqueViolation(st.error()));
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM t"), 2);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM t WHERE k = 3"), 0);
}

TEST_F(ConnTest, NestedTransactionIsASavepoint) {
  auto st = db().InTx(ctx, [&](Tx& tx) -> Status {
    TAMOR_TRY(tx.Run(ctx, "INSERT INTO t (k) VALUES (1)"));
    // The inner failure rolls back only its savepoint (key 2); the outer transaction goes on, and
    // a second savepoint adds key 3, giving keys 1 and 3.
    auto inner = tx.InTx(ctx, [&](Tx& in) -> Status {
      TAMOR_TRY(in.Run(ctx, "INSERT INTO t (k) VALUES (2)"));
      return Fail("inner fails");
    });
    EXPECT_FALSE(inner);
    return tx.InTx(ctx, [&](Tx& in) { return in.Run(ctx, "INSERT INTO t (k) VALUES (3)"); });
  });
  ASSERT_TRUE(st) << st.error().message();
  auto keys = db().QueryAll(ctx, "SELECT k FROM t ORDER BY k", {}, [](const Row& r) { return r.Int(0); });
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<int64_t>{1, 3}));
}

TEST_F(ConnTest, HandleUsedInsideOwnTransactionFailsInsteadOfDeadlocking) {
  Status inner_result;
  ASSERT_TRUE(db().InTx(ctx, [&](Tx& tx) -> Status {
    // Issued on the DB by the thread that holds the transaction: it fails at once with the misuse
    // code instead of waiting on itself, and key 9 is never written.
    inner_result = db().Run(ctx, "INSERT INTO t (k) VALUES (9)");
    return tx.Run(ctx, "INSERT INTO t (k) VALUES (1)");
  }));
  ASSERT_FALSE(inner_result);
  EXPECT_TRUE(inner_result.error().Is(kErrCodeTxMisuse));
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM t"), 1);
}

TEST_F(ConnTest, LongStatementEndsWithTheCallersContext) {
  // 50ms deadline: the long query is interrupted and fails with the deadline's error.
  auto timed = ctx.WithTimeout(50ms);
  auto res = db().Query(timed, kLongQuery, {}, [](const Row&) { return Ok(); });
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), kErrDeadline);

  auto cancel = ctx.WithCancel();
  // The cancel comes from another thread after 30ms, while the query is running.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(30ms);
    cancel.Cancel();
  });
  res = db().Query(cancel, kLongQuery, {}, [](const Row&) { return Ok(); });
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), kErrCancelled);

  // The connection is usable afterwards.
  EXPECT_EQ(CountRows(db(), "SELECT 41 + 1"), 42);
}

TEST_F(ConnTest, TransactionExcludesOtherCallersAndWaitersCanGiveUp) {
  std::latch in_tx(1), release(1);
  // This thread holds the transaction open between its two inserts until release is counted down.
  std::jthread holder([&] {
    (void)db().InTx(ctx, [&](Tx& tx) -> Status {
      TAMOR_TRY(tx.Run(ctx, "INSERT INTO t (k) VALUES (1)"));
      in_tx.count_down();
      release.wait();
      return tx.Run(ctx, "INSERT INTO t (k) VALUES (2)");
    });
  });
  in_tx.wait();
  // A waiter whose context ends stops waiting with the context's error.
  auto st = db().Run(ctx.WithTimeout(40ms), "INSERT INTO t (k) VALUES (5)");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), kErrDeadline);

  // A patient waiter sees the transaction's rows all at once, after it committed.
  std::atomic<int64_t> seen{-1};
  // The reader blocks behind the open transaction; after 30ms it must still be waiting (-1), and
  // once the holder commits it must see both rows, never just one.
  std::jthread reader([&] { seen = CountRows(db(), "SELECT count(*) FROM t"); });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(seen.load(), -1);
  release.count_down();
  reader.join();
  EXPECT_EQ(seen.load(), 2);
}

TEST_F(ConnTest, ManyThreadsShareTheConnection) {
  constexpr int kThreads = 12, kEach = 40;
  std::vector<std::jthread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // i stays below 1000, so each thread's keys t*1000+i never collide with another's.
        int64_t k = t * 1000 + i;
        Status st = (i % 2 == 0) ? db().Run(ctx, "INSERT INTO t (k, v) VALUES (?1, 'plain')", {k})
                                 : db().InTx(ctx, [&](Tx& tx) -> Status {
                                     TAMOR_TRY(tx.Run(ctx, "INSERT INTO t (k, v) VALUES (?1, 'tx')", {k}));
                                     return tx.Run(ctx, "UPDATE t SET n = ?1 WHERE k = ?1", {k});
                                   });
        if (!st) ++failures;
        // A transaction's row without its UPDATE (n still NULL) must never be visible to another
        // caller.
        if (CountRows(db(), "SELECT count(*) FROM t WHERE v = 'tx' AND n IS NULL") != 0) ++failures;
      }
    });
  }
  // Destroying the jthreads joins them, so every insert has finished before the counts below.
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM t"), kThreads * kEach);
  // Odd i uses the transaction, so half of 12*40 = 480, i.e. 240, rows have n = k.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM t WHERE v = 'tx' AND n = k"), kThreads * kEach / 2);
}

TEST_F(ConnTest, ClosedHandleRefusesStatements) {
  ASSERT_TRUE(db().Close());
  auto st = db().Run(ctx, "SELECT 1");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "sql: database is closed");
  // A second Close on an already closed handle still succeeds.
  EXPECT_TRUE(db().Close());
}

TEST_F(DBTest, OpensInWALModeWithForeignKeys) {
  EXPECT_EQ(QueryText(db(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(CountRows(db(), "PRAGMA foreign_keys"), 1);
}

TEST(DBOpen, UnopenableFileFails) {
  TempDir dir;
  // The parent directory does not exist, so the open fails and its cause gets the "open sqlite: "
  // prefix.
  auto db = DB::New((dir.path() / "missing" / "x.db").string());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "open sqlite: unable to open database file");
}

TEST(DBOpen, FilesAreReadableByTheUserAlone) {
  TempDir dir;
  const std::string path = (dir.path() / "u.db").string();
  // Under umask 022 a new file would default to 0644, so 0600 proves the handle narrows the mode
  // itself.
  const mode_t old_mask = ::umask(022);
  auto db = DB::New(path);
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->Run(Context::Background(), "CREATE TABLE z (x)"));  // a write: -wal and -shm exist
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
  // Closes the first handle before the mode is widened and the file opened again.
  db->reset();
  // A file an earlier version left open to others is narrowed at the next opening.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(DB::New(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old_mask);
}

// Another process holding the write lock for a moment at start must not leave the program
// without its database: opening waits for the lock instead of failing on it.
TEST(DBOpen, WaitsForAnotherWriterToFinish) {
  TempDir dir;
  const std::string path = (dir.path() / "u.db").string();
  // A first open creates and migrates the file, so the next open finds an up-to-date file.
  ASSERT_TRUE(DB::New(path));  // an up-to-date file, as at every later start
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock on the other connection, which holds it for 800ms.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; CREATE TABLE held (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(800ms);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  // This open must wait for that lock instead of failing, then see the other connection's
  // committed table.
  auto db = DB::New(path);
  release.join();
  sqlite3_close(other);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(CountRows(**db, "SELECT count(*) FROM sqlite_master WHERE name = 'held'"), 1);
}

}  // namespace
}  // namespace tamor::sqlite
