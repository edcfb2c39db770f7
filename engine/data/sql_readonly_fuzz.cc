// libFuzzer target for the read-only SQL guard: whatever the text, the guard answers without
// crashing, gives the same answer twice, strips comments idempotently, and its work stays linear
// in the length of the text. The first input byte picks the database name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/data/sql_readonly.h"

namespace {

// Steps per input byte the guard may take; a quadratic scan exceeds it by far on the 16 KB
// texts built below.
constexpr uint64_t kStepsPerByte = 64;

[[noreturn]] void Die(const char* what, std::string_view sql) {
  std::fprintf(stderr, "sql_readonly_fuzz: %s (input of %zu bytes)\n", what, sql.size());
  std::abort();
}

void CheckLinear(std::string_view db, std::string_view sql) {
  uint64_t steps = 0;
  (void)tamor::data::ValidateReadOnlySQL(db, sql, &steps);
  if (steps > kStepsPerByte * (sql.size() + 1)) Die("work is not linear", sql);
}

void Check(std::string_view db, std::string_view sql) {
  uint64_t steps = 0;
  const tamor::Status first = tamor::data::ValidateReadOnlySQL(db, sql, &steps);
  if (steps > kStepsPerByte * (sql.size() + 1)) Die("work is not linear", sql);
  const tamor::Status again = tamor::data::ValidateReadOnlySQL(db, sql);
  if (first.has_value() != again.has_value() ||
      (!first.has_value() && first.error().message() != again.error().message())) {
    Die("answer changed between calls", sql);
  }
  if (!first.has_value() && first.error().message().empty()) Die("refusal without a reason", sql);
  const std::string stripped = tamor::data::stripSQLComments(sql);
  if (tamor::data::stripSQLComments(stripped) != stripped) Die("stripping is not idempotent", sql);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kDbs[] = {"main", "minute", "hourly", " Hour ", "x"};
  const std::string_view db = kDbs[data[0] % std::size(kDbs)];
  const std::string_view sql(reinterpret_cast<const char*>(data + 1), size - 1);
  Check(db, sql);
  // The same text repeated up to the length limit, so that work growing faster than the text
  // shows even though the fuzzer's own inputs stay short.
  if (!sql.empty()) {
    std::string big;
    while (big.size() + sql.size() <= tamor::data::kMaxReadOnlySQLBytes) big += sql;
    CheckLinear(db, big);
  }
  return 0;
}
