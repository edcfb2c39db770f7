// Prints the read-only SQL guard's verdicts, for the test that runs the same statements on
// DuckDB itself (tests/duckdb). Reads a JSON array of {"db": name, "sql": text} from standard
// input and writes a JSON array of the same length: "" for an accepted statement, else the
// guard's message.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "engine/common/json.h"
#include "engine/data/sql_readonly.h"

int main() {
  using namespace tamor;
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto cases = ParseJson(input);
  if (!cases || !cases->is_array()) {
    std::fprintf(stderr, "sql_guard_tool: want a JSON array of {\"db\", \"sql\"} on standard input\n");
    return 2;
  }
  Json verdicts = Json::array();
  for (const Json& c : *cases) {
    std::string db;
    std::string sql;
    ObjectReader r(c, "case");
    r("db", db)("sql", sql);
    if (!r.ok()) {
      std::fprintf(stderr, "sql_guard_tool: %s\n", r.status().error().message().c_str());
      return 2;
    }
    const Status st = data::ValidateReadOnlySQL(db, sql);
    verdicts.push_back(st ? std::string() : st.error().message());
  }
  std::cout << DumpJson(verdicts) << "\n";
  return 0;
}
