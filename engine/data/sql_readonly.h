// Read-only SQL guard: decides whether SQL text written by the user or the assistant is one
// read-only statement that reads only the tables allowed on its market database. It is a pure
// check: it never rewrites the text the caller then executes.
//
// The market databases speak DuckDB's dialect, so the scanner follows that dialect's lexing
// (nested block comments, line comments ending at CR or LF, E'' strings with backslash escapes,
// dollar-quoted text, identifiers containing '$' and non-ASCII bytes). Where the two could
// still read a text differently, the text is refused: a blank or format character outside
// ASCII anywhere ("character U+00A0 is not allowed"), a string literal continued by another
// after a line break, and EXPLAIN ANALYZE, which runs what it explains. Every table reference
// is checked: each item of a FROM list and of every JOIN, inside
// parenthesised joins too, and the names after TABLE, PIVOT/UNPIVOT, DESCRIBE/DESC, SHOW and
// SUMMARIZE. A quoted path or a table function in those places is refused, as they read files or
// other databases. A WITH name counts only where that common table expression is in scope.
//
// All work is linear in the length of the text and uses no recursion. The allowed-table lists are
// constant; any number of threads may call these functions at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/common/error.h"

namespace tamor::data {

// Largest SQL text accepted, in bytes after trimming.
inline constexpr size_t kMaxReadOnlySQLBytes = 16384;

// Canonical database name: trimmed and lower-cased, "" / "main" / "daily" -> "main",
// "min" / "minute" -> "minute", "hour" / "hourly" -> "hourly"; any other name -> "".
std::string NormalizeReadOnlyDB(std::string_view db);

// The tables a query may read on a canonical database ("main", "minute", "hourly"); empty for
// any other name.
std::span<const std::string_view> ReadOnlyAllowedTables(std::string_view normalized_db);

// No error when `sql` may run on database `db`, else an error whose message says why not.
Status ValidateReadOnlySQL(std::string_view db, std::string_view sql);

// As above, and adds the number of scanner steps taken to *steps (when not null). The fuzz
// target uses it to check that the work stays linear in the length of the text.
Status ValidateReadOnlySQL(std::string_view db, std::string_view sql, uint64_t* steps);

// The steps of ValidateReadOnlySQL, exposed for tests.

// The text without comments. A line comment ("--") runs up to the next line feed or carriage
// return, which stays; a block comment ("/*" ... "*/", nesting) becomes one blank so that it
// still separates the tokens on either side; an unterminated block comment runs to the end.
// Comment markers inside quoted text are ordinary characters.
std::string stripSQLComments(std::string_view sql);

// "only one SQL statement is allowed" when a ';' outside quoted text is followed by anything
// but white space.
Status rejectMultiStatement(std::string_view sql);

// The first word of the text, upper-cased: leading Unicode white space skipped, then the run of
// letters and '_' up to the first other character (a digit included).
std::string firstSQLKeyword(std::string_view sql);

// Whether `keyword` occurs in the upper-cased text as a whole word (the bytes on either side are
// word boundaries).
bool hasSQLKeyword(std::string_view upper_sql, std::string_view keyword);

// Whether a character code ends a word: every code but letters, digits and '_'. Codes 128 to 255
// are Latin-1 characters, of which the letters are word characters.
bool isSQLWordBoundary(char32_t c);

}  // namespace tamor::data
