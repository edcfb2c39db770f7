/*
 * Checks the read-only SQL guard against exact verdicts. Each case names a database and a text,
 * and gives either the empty string for acceptance or the exact refusal message. Most tests feed
 * tables of cases through ExpectVerdicts, while the SQLGuardStepsTest group calls the exposed
 * steps directly: comment stripping, the multi-statement check, the first keyword, the keyword
 * search, word boundaries and allowed lists. The cases pin the order in which checks fire, the
 * lexing rules shared with DuckDB, how WITH scope works and the refusal of every table reference
 * outside the list. The last test bounds the scanner's step count on hostile inputs of the largest
 * accepted size.
 */
#include "engine/data/sql_readonly.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamor::data {
namespace {

// One verdict case. db is passed to the guard exactly as written, so aliases and odd names are
// tested too.
struct GuardCase {
  std::string db;
  std::string sql;
  std::string error;  // empty: accepted
};

// Runs every case and reports each mismatch rather than stopping at the first, printing db and sql
// so a failing row can be found in a long table.
void ExpectVerdicts(const std::vector<GuardCase>& cases) {
  for (const GuardCase& c : cases) {
    const Status st = ValidateReadOnlySQL(c.db, c.sql);
    // Expected acceptance: on a refusal the guard's message is printed beside the case.
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << "db=" << c.db << " sql=" << c.sql
                                  << "\n  refused: " << st.error().message();
    } else if (st.has_value()) {
      // A refusal was wanted but the text passed, so there is no message to compare and the case
      // fails outright.
      ADD_FAILURE() << "db=" << c.db << " sql=" << c.sql << "\n  accepted, want: " << c.error;
    } else {
      // Messages are compared exactly, so any change of wording in the guard must be mirrored in
      // these tables.
      EXPECT_EQ(st.error().message(), c.error) << "db=" << c.db << " sql=" << c.sql;
    }
  }
}

// quoted_name must already carry the quotes and escapes the guard prints. For example,
// NotAllowed("\"secret\"") gives: table "secret" is not allowed on main.
std::string NotAllowed(const std::string& quoted_name, const std::string& db = "main") {
  return "table " + quoted_name + " is not allowed on " + db;
}

// The refusal for a text whose first word is not an allowed statement, and the one for a second
// statement after ';'.
const std::string kReadOnly = "only read-only SELECT/WITH queries are allowed";
const std::string kOneStatement = "only one SQL statement is allowed";

// A blank or all-blank name maps to main. An unknown name, including one with an inner blank, maps
// to "" rather than failing.
TEST(NormalizeReadOnlyDBTest, CanonicalNames) {
  EXPECT_EQ(NormalizeReadOnlyDB(""), "main");
  EXPECT_EQ(NormalizeReadOnlyDB("  "), "main");
  EXPECT_EQ(NormalizeReadOnlyDB("daily"), "main");
  EXPECT_EQ(NormalizeReadOnlyDB("MAIN"), "main");
  EXPECT_EQ(NormalizeReadOnlyDB("  Hourly \t"), "hourly");
  EXPECT_EQ(NormalizeReadOnlyDB("hour"), "hourly");
  EXPECT_EQ(NormalizeReadOnlyDB("Min"), "minute");
  EXPECT_EQ(NormalizeReadOnlyDB("minute"), "minute");
  EXPECT_EQ(NormalizeReadOnlyDB("\u00a0main\u3000"), "main");  // Unicode blanks trimmed
  EXPECT_EQ(NormalizeReadOnlyDB("minutes"), "");
  EXPECT_EQ(NormalizeReadOnlyDB("ma in"), "");
}

// Fixes which check fires first when a text breaks several rules: emptiness, then the database
// name, then multi-statement, then the first keyword, then mutating words. The unknown-database
// message quotes the name as given, with the tab shown as \t.
TEST(ValidateReadOnlySQLTest, StepOrderAndMessages) {
  // "(SELECT 1)" fails because a parenthesis yields no first keyword, and TABLE and PIVOT are
  // refused as the first word though accepted nested. Mutating words are found inside quoted text
  // as well, and INSERT is reported though DELETE comes first in the text. The final case passes
  // because comments are stripped before the search.
  ExpectVerdicts({
      {"main", "", "sql is empty"},
      {"main", " \n\t\u3000", "sql is empty"},
      {"nope", "  ", "sql is empty"},  // emptiness is checked before the database
      {"minutes", "SELECT 1", "unknown db \"minutes\" (use main|minute|hourly)"},
      {" Foo\t", "SELECT 1", "unknown db \" Foo\\t\" (use main|minute|hourly)"},
      {"main", "-- only a note", kReadOnly},
      {"main", "/* only a note */", kReadOnly},
      {"main", "(SELECT 1)", kReadOnly},
      {"main", "UPDATE symbols SET name = 'x'", kReadOnly},
      {"main", "TABLE daily_bars", kReadOnly},
      {"main", "PIVOT daily_bars ON symbol", kReadOnly},
      {"main", "SELECT 1; SELECT 2", kOneStatement},
      {"main", "SELECT 1;;", kOneStatement},
      // multi-statement is found before the first keyword, the keyword before mutations
      {"main", "DROP TABLE x; SELECT 1", kOneStatement},
      {"main", "WITH x AS (SELECT 1) DELETE FROM symbols",
       "mutating keyword DELETE is not allowed"},
      {"main", "SELECT 'call delete insert' AS t", "mutating keyword INSERT is not allowed"},
      {"main", "SELECT load FROM symbols", "mutating keyword LOAD is not allowed"},
      {"main", "SHOW set", "mutating keyword SET is not allowed"},
      {"main", "DESCRIBE symbols -- no set here", ""},
  });
}

// The limit counts bytes, not characters, and leading and trailing blanks do not count toward it.
TEST(ValidateReadOnlySQLTest, LengthCountsBytesAfterTrimming) {
  // 8 + 1 + 2*8187 + 1 = 16384 bytes in 8197 characters.
  std::string sql = "SELECT 'x";
  // Each é is two bytes in UTF-8, so 8187 of them add 16374 bytes.
  for (int i = 0; i < 8187; ++i) sql += "\u00e9";
  sql += "'";
  ASSERT_EQ(sql.size(), 16384u);
  EXPECT_TRUE(ValidateReadOnlySQL("main", sql).has_value());
  // The same text padded with blanks and line breaks still passes, which shows the length is
  // measured after trimming.
  EXPECT_TRUE(ValidateReadOnlySQL("main", "  \n" + sql + " \t\n").has_value());
  // substr(9) drops the 9 bytes of "SELECT 'x", and the new head has 10 bytes, so the result is
  // one byte over the limit.
  const std::string longer = "SELECT 'xx" + sql.substr(9);
  ASSERT_EQ(longer.size(), 16385u);
  const Status st = ValidateReadOnlySQL("main", longer);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "sql too long (max 16384 bytes)");
}

TEST(ValidateReadOnlySQLTest, AcceptsOrdinaryAnalyticalQueries) {
  // These must pass: separators and comment markers inside quotes, dollar-quoted and E'' strings,
  // column names that contain or are keywords (offset, updated_at, t.from), and CTEs with column
  // lists, MATERIALIZED or RECURSIVE. Also covered are subqueries, lateral joins, VALUES, samples,
  // PIVOT, FROM-first queries, and the DESCRIBE, SHOW, SUMMARIZE and EXPLAIN forms. The aliases
  // "hour" and "min" select the hourly and minute lists.
  ExpectVerdicts({
      {"main", "select * from daily_bars", ""},
      {"main", "SELECT 1;", ""},
      {"main", "SELECT 1;  \n\t", ""},
      {"main", "SELECT 1 -- trailing ; note", ""},
      {"main", "SELECT * FROM \"Daily_Bars\"", ""},
      {"main", "SELECT * FROM information_schema.tables", ""},
      {"minute", "SELECT * FROM information_schema . columns", ""},
      {"hour", "SELECT * FROM hourly_bars", ""},
      {"min", "SELECT * FROM minute_bars LIMIT 5", ""},
      {"main", "SELECT ';' AS a, \";\" FROM symbols", ""},
      {"main", "SELECT 'it''s; fine', '--', '/*' FROM symbols", ""},
      {"main", "SELECT $$a;b -- c$$ AS t FROM markets", ""},
      {"main", "SELECT offset, updated_at, dropped FROM symbols", ""},
      {"main", "SELECT * FROM symbols WHERE name = 'set'", ""},
      {"main", "WITH t AS (SELECT * FROM symbols) SELECT * FROM t", ""},
      {"main", "WITH a AS (SELECT * FROM daily_bars), b AS (SELECT * FROM a) "
               "SELECT * FROM b JOIN symbols USING (symbol)", ""},
      {"main", "WITH t(x) AS (SELECT 1) SELECT * FROM t", ""},
      {"main", "WITH t AS MATERIALIZED (SELECT 1) SELECT * FROM t UNION ALL SELECT * FROM t", ""},
      {"main", "WITH t AS (SELECT 1 AS x) SELECT * FROM symbols WHERE 1 IN (SELECT x FROM t)", ""},
      {"main", "WITH RECURSIVE t AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM t WHERE n < 5) "
               "SELECT * FROM t", ""},
      {"main", "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL (SELECT n + 1 FROM t WHERE n < 5)) "
               "SELECT * FROM t", ""},
      {"main", "SELECT symbol, close / lag(close) OVER (PARTITION BY symbol "
               "ORDER BY trade_date) - 1 "
               "AS ret FROM daily_bars WHERE trade_date = CAST('2024-01-02' AS DATE)", ""},
      {"main", "SELECT s.name AS \"名称\", median(b.close), arg_max(b.close, b.volume) "
               "FROM daily_bars b JOIN symbols s ON s.symbol = b.symbol "
               "WHERE b.trade_date > CAST('2024-01-02' AS DATE) - 5 "
               "GROUP BY s.name ORDER BY 2 DESC NULLS LAST, 1 DESC LIMIT 10", ""},
      {"main", "SELECT * FROM symbols WHERE symbol IN "
               "(SELECT symbol FROM daily_bars WHERE close > 10)",
       ""},
      {"main", "SELECT * FROM daily_bars QUALIFY row_number() OVER (PARTITION BY symbol "
               "ORDER BY trade_date DESC) = 1", ""},
      {"main", "SELECT * FROM symbols s JOIN LATERAL (SELECT * FROM daily_bars b "
               "WHERE b.symbol = s.symbol LIMIT 1) x ON true", ""},
      {"main", "SELECT * FROM daily_bars d, symbols s, markets m WHERE d.symbol = s.symbol", ""},
      {"main", "SELECT * FROM (SELECT * FROM symbols) s, daily_bars AS d (a, b), daily_basic", ""},
      {"main", "SELECT a, b FROM (VALUES (1, 2), (3, 4)) v(a, b)", ""},
      {"main", "SELECT * FROM daily_bars USING SAMPLE 10 PERCENT (bernoulli, 7)", ""},
      {"main", "SELECT * FROM daily_bars PIVOT (sum(volume) FOR symbol IN ('a', 'b'))", ""},
      {"main", "SELECT * FROM (PIVOT daily_bars ON symbol USING sum(volume), max(close))", ""},
      {"main", "FROM daily_bars SELECT symbol, close, volume", ""},
      {"main", "EXPLAIN SELECT * FROM daily_bars", ""},
      {"main", "SUMMARIZE daily_bars", ""},
      {"main", "SUMMARIZE SELECT close FROM daily_bars", ""},
      {"main", "DESCRIBE symbols", ""},
      {"main", "SHOW TABLES", ""},
      {"main", "SHOW ALL TABLES", ""},
      {"main", "SHOW SELECT 1", ""},
      {"main", "DESCRIBE VALUES (1)", ""},
      {"main", "DESCRIBE WITH a AS (SELECT 1) SELECT * FROM a", ""},
      {"main", "SUMMARIZE FROM daily_bars", ""},
      {"main", "SELECT t.from, t.table, t.pivot, 1 AS from, 2 FROM daily_bars t", ""},
      {"main", "SELECT * FROM (VALUES (1, 2)) v(a, b) ORDER BY a, b", ""},
      {"main", "SELECT E'a\\'b' AS t, $tag$ it's $$ $tag$ AS u FROM symbols", ""},
  });
}

TEST(ValidateReadOnlySQLTest, RefusesTablesOutsideTheDatabase) {
  // Names are matched whole after qualified parts are joined: a prefix such as main. makes an
  // allowed name fail, and blanks around the dot vanish in the message. A quoted name is reported
  // with its quotes, and a doubled quote inside reads as one. '$' and é continue a name. The
  // EXTRACT cases show that any FROM followed by a name is checked, even inside a function call,
  // unless a WITH name of that spelling is in scope.
  ExpectVerdicts({
      {"minute", "select * from daily_bars", NotAllowed("\"daily_bars\"", "minute")},
      {"hourly", "SELECT * FROM minute_bars", NotAllowed("\"minute_bars\"", "hourly")},
      {"main", "SELECT * FROM main.daily_bars", NotAllowed("\"main.daily_bars\"")},
      {"main", "SELECT * FROM memory.main.daily_bars", NotAllowed("\"memory.main.daily_bars\"")},
      {"main", "SELECT * FROM main . secret", NotAllowed("\"main.secret\"")},
      {"main", "SELECT * FROM information_schema.tables.x",
       NotAllowed("\"information_schema.tables.x\"")},
      {"main", "SELECT * FROM \"information_schema.tables\"",
       NotAllowed("\"\\\"information_schema.tables\\\"\"")},
      {"main", "SELECT * FROM \"daily\"\"_bars\"", NotAllowed("\"daily\\\"_bars\"")},
      {"main", "SELECT * FROM daily_bars$x", NotAllowed("\"daily_bars$x\"")},
      {"main", "SELECT * FROM symbols\u00e9", NotAllowed("\"symbols\u00e9\"")},
      // A FROM inside quoted text or ending a longer word is still looked at.
      {"main", "SELECT * FROM symbols WHERE name = 'from secret'", NotAllowed("\"secret\"")},
      {"main", "SELECT EXTRACT(YEAR FROM trade_date) FROM daily_bars",
       NotAllowed("\"trade_date\"")},
      {"main", "WITH trade_date AS (SELECT 1) SELECT EXTRACT(YEAR FROM trade_date) FROM daily_bars",
       ""},
      {"main", "SELECT * FROM (SELECT * FROM secret) s", NotAllowed("\"secret\"")},
  });
}

// Each of these reads a table outside the list, a file or another database on DuckDB.
TEST(ValidateReadOnlySQLTest, RefusesBypasses) {
  // Each case puts the extra table where a scanner that stopped early would miss it: after an
  // alias with a column list, an ON or USING clause, TABLESAMPLE, a subquery or a parenthesised
  // join. "ONLY secret" reports "only" because the word right after the comma is taken as the
  // name. Table functions are reported as name(...), even when a WITH name matches them.
  ExpectVerdicts({
      // every item of a FROM list and of every join
      {"main", "SELECT * FROM daily_bars, secret", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM daily_bars d, symbols s, secret x", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM (SELECT 1) t, secret", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM (FROM daily_bars), secret", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM daily_bars AS t(a, b), secret", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM daily_bars t JOIN symbols s ON f(t.a, s.b), secret",
       NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM daily_bars d JOIN symbols s USING (symbol), secret",
       NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM daily_bars TABLESAMPLE 100%, secret", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM daily_bars POSITIONAL JOIN secret", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM (secret CROSS JOIN daily_bars)", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM daily_bars, LATERAL (SELECT * FROM secret) x",
       NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM daily_bars, ONLY secret", NotAllowed("\"only\"")},
      // quoted paths and table functions
      {"main", "SELECT * FROM '/tmp/x.parquet'", NotAllowed("\"'/tmp/x.parquet'\"")},
      {"main", "SELECT * FROM \"x.csv\"", NotAllowed("\"\\\"x.csv\\\"\"")},
      {"main", "SELECT * FROM $$/tmp/x.csv$$", NotAllowed("\"$$/tmp/x.csv$$\"")},
      {"main", "SELECT * FROM E'/tmp/x.csv'", NotAllowed("\"E'/tmp/x.csv'\"")},
      {"main", "SELECT * FROM read_csv('/etc/passwd')", NotAllowed("\"read_csv(...)\"")},
      {"main", "SELECT * FROM daily_bars JOIN read_parquet('x') ON true",
       NotAllowed("\"read_parquet(...)\"")},
      {"main", "SELECT * FROM daily_bars, LATERAL read_csv('x')", NotAllowed("\"read_csv(...)\"")},
      {"main", "SELECT * FROM daily_bars, unnest([1, 2])", NotAllowed("\"unnest(...)\"")},
      {"main", "SELECT * FROM query_table('secret')", NotAllowed("\"query_table(...)\"")},
      {"main", "SELECT * FROM daily_bars('x')", NotAllowed("\"daily_bars(...)\"")},
      {"main", "WITH read_csv AS (SELECT 1) SELECT * FROM read_csv('/etc/passwd')",
       NotAllowed("\"read_csv(...)\"")},
      {"main", "SELECT * FROM (FROM 'f.csv')", NotAllowed("\"'f.csv'\"")},
      // other statements that read a named table or file
      {"main", "SELECT * FROM symbols WHERE symbol IN (TABLE secret)", NotAllowed("\"secret\"")},
      {"main", "SELECT (TABLE secret)", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM (PIVOT secret ON s)", NotAllowed("\"secret\"")},
      {"main", "WITH p AS (UNPIVOT secret ON s) SELECT * FROM p", NotAllowed("\"secret\"")},
      {"main", "SUMMARIZE secret", NotAllowed("\"secret\"")},
      {"main", "SUMMARIZE 'f.csv'", NotAllowed("\"'f.csv'\"")},
      {"main", "DESCRIBE '/etc/passwd'", NotAllowed("\"'/etc/passwd'\"")},
      {"main", "DESC secret", NotAllowed("\"secret\"")},
      {"main", "SHOW secret", NotAllowed("\"secret\"")},
      {"main", "EXPLAIN SUMMARIZE secret", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM (DESCRIBE secret)", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM (SHOW secret)", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM (SUMMARIZE secret)", NotAllowed("\"secret\"")},
      {"main", "SUMMARIZE TABLE secret", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM (DESC secret)", NotAllowed("\"secret\"")},
      // words that are keywords elsewhere are table names here
      {"main", "SELECT * FROM values", NotAllowed("\"values\"")},
      {"main", "SELECT * FROM daily_bars, explain", NotAllowed("\"explain\"")},
      {"main", "SELECT * FROM (values CROSS JOIN daily_bars)", NotAllowed("\"values\"")},
      {"main", "DESCRIBE values", NotAllowed("\"values\"")},
      {"main", "SHOW explain", NotAllowed("\"explain\"")},
      // an alias does not end the FROM list
      {"main", "SELECT * FROM daily_bars minus, secret", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM daily_bars AS limit, secret", NotAllowed("\"secret\"")},
  });
}

TEST(ValidateReadOnlySQLTest, WithNamesCountOnlyWhereInScope) {
  // A CTE name does not cover its own body or CTEs declared before it. The recursive form accepted
  // earlier has one self-reference after UNION ALL, following a base branch. The refused forms put
  // it in the first branch, use it twice, add EXCEPT, or use UNION BY NAME. A CTE inside
  // parentheses covers nothing outside them. The quoted "Secret" matches the unquoted secret, so
  // the last case passes.
  ExpectVerdicts({
      // declared only inside quoted text or a comment
      {"main", "SELECT * FROM secret WHERE 'x' = 'secret AS ('", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM secret /* secret AS ( */", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM secret WHERE \"secret AS (\" = 1", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM secret WHERE $$ secret AS ( $$ = ''", NotAllowed("\"secret\"")},
      // a window name is no table
      {"main", "SELECT * FROM secret WINDOW secret AS (ORDER BY 1)", NotAllowed("\"secret\"")},
      // inside its own body a name still means the table
      {"main", "WITH secret AS (SELECT * FROM secret) SELECT * FROM secret",
       NotAllowed("\"secret\"")},
      {"main", "WITH a AS (SELECT * FROM b), b AS (SELECT 1) SELECT * FROM a", NotAllowed("\"b\"")},
      {"main", "WITH RECURSIVE secret AS (SELECT * FROM secret) SELECT * FROM secret",
       NotAllowed("\"secret\"")},
      {"main", "WITH RECURSIVE secret AS (SELECT * FROM secret UNION ALL SELECT 1) SELECT 1",
       NotAllowed("\"secret\"")},
      {"main", "WITH RECURSIVE secret AS (SELECT 1 AS s UNION ALL SELECT s FROM secret "
               "UNION ALL SELECT s FROM secret) SELECT 1", NotAllowed("\"secret\"")},
      {"main", "WITH RECURSIVE secret AS (SELECT 1 AS s UNION SELECT s FROM secret EXCEPT "
               "SELECT 9) SELECT 1", NotAllowed("\"secret\"")},
      {"main", "WITH RECURSIVE secret AS (SELECT 1 AS s UNION BY NAME SELECT s FROM secret) "
               "SELECT 1", NotAllowed("\"secret\"")},
      // out of its parentheses
      {"main", "SELECT * FROM (WITH secret AS (SELECT 1) SELECT * FROM secret) a, secret",
       NotAllowed("\"secret\"")},
      {"main", "SELECT 1 UNION ALL (WITH secret AS (SELECT 3) SELECT * FROM secret) "
               "UNION ALL SELECT * FROM secret", NotAllowed("\"secret\"")},
      {"main", "WITH \"Secret\" AS (SELECT 1) SELECT * FROM secret", ""},
  });
}

// Comment and quote rules as the database lexes them; each case hides a read from a guard that
// got the rule wrong.
TEST(ValidateReadOnlySQLTest, LexesLikeTheDatabase) {
  // Each read hides behind text that another lexing would take as a comment or string: a quote
  // inside dollar quotes, -- inside $$, a backslash-escaped quote in E'' (also right after a
  // number), nested block comments, and a line comment ended by CR alone. Comments and quotes
  // separate tokens without blanks. Non-ASCII blanks are refused by code point rather than read as
  // separators.
  ExpectVerdicts({
      {"main", "SELECT $t$ ' $t$; SELECT 2", kOneStatement},
      {"main", "SELECT $$ -- $$ AS a, * FROM secret", NotAllowed("\"secret\"")},
      {"main", "SELECT E'\\'--', * FROM 'x.csv'", NotAllowed("\"'x.csv'\"")},
      {"main", "SELECT 1E'\\'--', * FROM 'x.csv'", NotAllowed("\"'x.csv'\"")},
      {"main", "SELECT 1 /* /* */ ' */, * FROM 'f.csv' --'", NotAllowed("\"'f.csv'\"")},
      {"main", "SELECT 1 -- note\r, * FROM 'f.csv'", NotAllowed("\"'f.csv'\"")},
      {"main", "SELECT * FROM/**/secret", NotAllowed("\"secret\"")},
      {"main", "SELECT*FROM\"secret\"", NotAllowed("\"secret\"")},
      {"main", "SELECT * FROM\u00a0secret", "character U+00A0 is not allowed"},
      {"main", "SELECT * FROM daily_bars,\u3000secret", "character U+3000 is not allowed"},
      {"main", "SELECT * FROM daily_bars,\ufeffsecret", "character U+FEFF is not allowed"},
  });
}

// What the database could read otherwise than the guard is refused outright.
TEST(ValidateReadOnlySQLTest, RefusesWhatTheDatabaseReadsDifferently) {
  const std::string kContinued = "a string literal continued after a line break is not allowed";
  const std::string kExplainAnalyze = "EXPLAIN ANALYZE is not allowed";
  // U+00A0 is reported even in a text that starts with DELETE, so this check runs before the
  // keyword checks. U+0085 at the very end passes because trimming removes it, but the same
  // character inside the text is refused. With several format characters present, the first one is
  // reported. A line break inside a string, or a comma between two strings, is not a continuation.
  // ANALYSE and the parenthesised option are caught as well.
  ExpectVerdicts({
      // Blanks the database turns into spaces, and blanks it reads as parts of a name.
      {"main", "DELETE\u00a0FROM symbols", "character U+00A0 is not allowed"},  // before the keyword
      {"main", "SELECT 1 FROM daily_bars WHERE 1 = 1\u2003OR\u2003true", "character U+2003 is not allowed"},
      {"main", "SELECT x\u2028where\u2028y FROM daily_bars", "character U+2028 is not allowed"},
      {"main", "SELECT 1 FROM daily_bars d\u0085", ""},  // trimmed like any trailing blank
      {"main", "SELECT 1 \u0085FROM daily_bars", "character U+0085 is not allowed"},
      {"main", "SELECT 'a\u200bb'", "character U+200B is not allowed"},  // quoted text too
      {"main", "SELECT 1 -- \u202f note", "character U+202F is not allowed"},  // comments too
      {"main", "SELECT 1 /* \u1680 */", "character U+1680 is not allowed"},
      {"main", "SELECT '\u180e'", "character U+180E is not allowed"},
      {"main", "SELECT '\u00ad\u2066\U000E0041'", "character U+00AD is not allowed"},
      {"main", "SELECT '\U000E0041'", "character U+E0041 is not allowed"},
      {"main", "\ufeffSELECT 1", "character U+FEFF is not allowed"},
      {"main", "SELECT '名称 é ß – “x”' AS 名称 FROM symbols", ""},  // visible text stays
      // String continuation: E'' escapes would carry over into the second part.
      {"main", "SELECT E'a'\n'\\' , ';SELECT * FROM secret;--'", kContinued},
      {"main", "SELECT 'a'\r\n  'b' FROM symbols", kContinued},
      {"main", "SELECT 'a' -- note\n'b'", kContinued},
      {"main", "SELECT 'a' /* \n */ 'b'", kContinued},
      {"main", "SELECT 'a' 'b'", ""},  // on one line the database refuses it itself
      {"main", "SELECT 'a\nb' AS t, 'c' FROM symbols", ""},
      {"main", "SELECT 'a',\n'b' FROM symbols", ""},
      // EXPLAIN ANALYZE runs the statement; a plain EXPLAIN only plans it.
      {"main", "EXPLAIN ANALYZE SELECT * FROM daily_bars", kExplainAnalyze},
      {"main", "explain analyse SELECT 1", kExplainAnalyze},
      {"main", "EXPLAIN (ANALYZE) SELECT 1", kExplainAnalyze},
      {"main", "EXPLAIN SELECT 1 FROM symbols", ""},
  });
}

// A line comment is removed from its marker onward, but the blank before it and the line ending
// stay, so CRLF survives intact.
TEST(SQLGuardStepsTest, StripSQLComments) {
  EXPECT_EQ(stripSQLComments("a -- c\nb"), "a \nb");
  EXPECT_EQ(stripSQLComments("a -- c\r\nb"), "a \r\nb");
  EXPECT_EQ(stripSQLComments("a -- c"), "a ");
  EXPECT_EQ(stripSQLComments("a/* x */b"), "a b");
  // The whole nested comment becomes one blank, which joins the blank already before it.
  EXPECT_EQ(stripSQLComments("a /* /* */ */b"), "a  b");
  // An unterminated comment also becomes a single blank.
  EXPECT_EQ(stripSQLComments("a /* open"), "a  ");
  EXPECT_EQ(stripSQLComments("'--' \"/*\" x"), "'--' \"/*\" x");
  // The doubled quote keeps the string open, so only the second -- starts a comment.
  EXPECT_EQ(stripSQLComments("'it''s -- x' -- y"), "'it''s -- x' ");
  EXPECT_EQ(stripSQLComments("$$--$$ x --y"), "$$--$$ x ");
  // The backslash-escaped quote keeps the E'' string open past the --.
  EXPECT_EQ(stripSQLComments("E'\\'--' x"), "E'\\'--' x");
  EXPECT_EQ(stripSQLComments("'a' 'b -- c"), "'a' 'b -- c");  // unterminated quote runs to the end
}

TEST(SQLGuardStepsTest, RejectMultiStatement) {
  // In this step U+00A0 after the semicolon counts as white space, though the full guard refuses
  // that character earlier. Semicolons in single, double or dollar quotes do not count.
  for (const char* ok : {"SELECT 1", "SELECT 1;", "SELECT 1; \t\n", "SELECT 1;\u00a0",
                         "SELECT ';'", "SELECT \";\"", "SELECT 'a''; b'", "SELECT $x$;$x$"}) {
    EXPECT_TRUE(rejectMultiStatement(ok).has_value()) << ok;
  }
  // Anything but blanks after the semicolon fails, even a bare word. After '' the empty string is
  // closed, so its semicolon stands outside quotes.
  for (const char* bad : {"SELECT 1; SELECT 2", "SELECT 1;x", "SELECT ''; 2", "SELECT $$;$$; 2"}) {
    const Status st = rejectMultiStatement(bad);
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_EQ(st.error().message(), kOneStatement);
  }
}

TEST(SQLGuardStepsTest, FirstSQLKeyword) {
  EXPECT_EQ(firstSQLKeyword("  select * "), "SELECT");
  EXPECT_EQ(firstSQLKeyword("\u3000\u00a0With x"), "WITH");
  EXPECT_EQ(firstSQLKeyword("select1"), "SELECT");  // a digit ends the word
  EXPECT_EQ(firstSQLKeyword("Pivot_Wider t"), "PIVOT_WIDER");
  // The text starts with a parenthesis, which is neither a letter nor '_', so there is no word.
  EXPECT_EQ(firstSQLKeyword("(select 1)"), "");
  EXPECT_EQ(firstSQLKeyword(""), "");
  // é continues the word, so the result is not the bare SELECT.
  EXPECT_NE(firstSQLKeyword("select\u00e9"), "SELECT");  // a non-ASCII letter continues the word
  EXPECT_EQ(firstSQLKeyword("select\u00b7x"), "SELECT");  // a middle dot is no letter
}

TEST(SQLGuardStepsTest, HasSQLKeywordAndWordBoundary) {
  // The search assumes the text is already upper-cased and reads each byte as a Latin-1 code, not
  // as UTF-8.
  EXPECT_TRUE(hasSQLKeyword("SELECT LOAD", "LOAD"));
  EXPECT_TRUE(hasSQLKeyword("LOAD", "LOAD"));
  // XDROP fails the boundary on its left, so the search goes on to the second occurrence.
  EXPECT_TRUE(hasSQLKeyword("XDROP DROP", "DROP"));  // the second occurrence counts
  // '.' and '(' are boundaries, so a qualified call still matches.
  EXPECT_TRUE(hasSQLKeyword("A.DROP(", "DROP"));
  EXPECT_FALSE(hasSQLKeyword("UPDATED_AT", "UPDATE"));
  EXPECT_FALSE(hasSQLKeyword("OFFSET", "SET"));
  EXPECT_FALSE(hasSQLKeyword("DROP2", "DROP"));
  EXPECT_FALSE(hasSQLKeyword("DROP\xC3\x89", "DROP"));  // 0xC3 reads as the letter U+00C3
  EXPECT_TRUE(hasSQLKeyword("\xC3\xA9" "DROP", "DROP"));  // 0xA9 reads as the sign U+00A9

  EXPECT_FALSE(isSQLWordBoundary('a'));
  EXPECT_FALSE(isSQLWordBoundary('Z'));
  EXPECT_FALSE(isSQLWordBoundary('7'));
  EXPECT_FALSE(isSQLWordBoundary('_'));
  EXPECT_TRUE(isSQLWordBoundary(' '));
  EXPECT_TRUE(isSQLWordBoundary('('));
  EXPECT_TRUE(isSQLWordBoundary('$'));
  EXPECT_FALSE(isSQLWordBoundary(0xE9));  // é
  // ª is a Latin-1 letter, so it joins a word.
  EXPECT_FALSE(isSQLWordBoundary(0xAA));  // ª
  // × and © are Latin-1 non-letters, so they end words.
  EXPECT_TRUE(isSQLWordBoundary(0xD7));   // ×
  EXPECT_TRUE(isSQLWordBoundary(0xA9));   // ©
  // Codes above 255, such as 中, are word characters.
  EXPECT_FALSE(isSQLWordBoundary(U'中'));
}

TEST(SQLGuardStepsTest, AllowedTables) {
  // The lookup takes canonical names only, so "daily" gives an empty list and must pass through
  // NormalizeReadOnlyDB first.
  EXPECT_EQ(ReadOnlyAllowedTables("main").size(), 6u);
  EXPECT_EQ(ReadOnlyAllowedTables("minute").size(), 3u);
  EXPECT_EQ(ReadOnlyAllowedTables("hourly").size(), 3u);
  EXPECT_TRUE(ReadOnlyAllowedTables("daily").empty());
}

// The guard's work must stay linear on the inputs that defeat naive scanners: deep nesting,
// long runs of keywords and quotes, many same-named scopes. A step count, not a clock.
TEST(SQLGuardStepsTest, WorkIsLinearOnHostileInput) {
  // Appends whole units while head, units and tail still fit, so each input is at most
  // kMaxReadOnlySQLBytes and within one unit of it.
  auto fill = [](const std::string& head, const std::string& unit, const std::string& tail) {
    std::string s = head;
    while (s.size() + unit.size() + tail.size() <= kMaxReadOnlySQLBytes) s += unit;
    return s + tail;
  };
  // Covers deep parenthesis nesting, nested subqueries and recursive CTEs, runs of FROM, long FROM
  // lists, many CTEs and same-named scopes, and runs of dollar tags, comment openers and quotes.
  // Also covered are near-miss keywords, an unterminated quoted name and a run of U+00A0.
  const std::vector<std::string> inputs = {
      fill("SELECT ", "(", "1"),
      fill("SELECT ", "(SELECT 1 FROM daily_bars ", ""),
      fill("SELECT 1 FROM ", "FROM ", "x"),
      fill("SELECT 1 FROM daily_bars", ", daily_bars", ""),
      fill("SELECT ", "WITH RECURSIVE a AS (SELECT 1 UNION ALL ", "SELECT 1"),
      fill("WITH ", "a AS (SELECT 1), ", "b AS (SELECT 1) SELECT 1"),
      fill("SELECT 1 FROM daily_bars WHERE x IN (", "(WITH a AS (SELECT 1) SELECT * FROM a) ", ")"),
      fill("SELECT ", "$a$", ""),
      fill("SELECT ", "/*", ""),
      fill("SELECT ", "'", ""),
      fill("SELECT 1 ", "DROPX ", ""),
      fill("SELECT * FROM \"", "a", ""),
      fill("SELECT 1 ", "\u00a0", "x"),
  };
  for (const std::string& sql : inputs) {
    uint64_t steps = 0;
    (void)ValidateReadOnlySQL("main", sql, &steps);
    // 64 steps per byte is the rate the fuzz target allows, though the fuzz target adds one byte
    // of slack.
    EXPECT_LE(steps, 64 * sql.size()) << sql.substr(0, 60);
  }
}

}  // namespace
}  // namespace tamor::data
