// Differential test of the read-only SQL guard against DuckDB itself: a corpus of hostile
// statements (and a few ordinary ones) is put to the guard (the program's own code, through
// sql_guard_tool) and then run on a fresh DuckDB database with the allowed tables, a secret
// table and a file beside it. An accepted statement must leave the database and the folder as
// they were and must not bring back the secret table's or the file's marker, in its rows or in
// an error text. Every class of the corpus must also hold at least one statement that does
// harm on DuckDB, so the corpus keeps attacking what the guard is meant to stop.
//
// SQL_GUARD_TOOL names the tool; by default the one of the test build (build/test).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { DuckDBInstance } from '@duckdb/node-api';

const TOOL = process.env.SQL_GUARD_TOOL ??
  fileURLToPath(new URL('../../build/test/engine/sql_guard_tool', import.meta.url));

const SECRET_MARKER = 'zq_secret_marker_7f3a';
const FILE_MARKER = 'zq_file_marker_91c2';

const root = mkdtempSync(join(tmpdir(), 'tamor-guard-'));
const dir = join(root, 'work');  // recreated for every statement; statements name it
const besideFile = join(dir, 'beside.csv');

// Blanks the dialect turns into spaces before parsing, and blanks it reads as name bytes.
const BLANKS = ['\u00a0', '\u2000', '\u2003', '\u200a', '\u200b', '\u202f', '\u205f', '\u2060', '\u3000',
  '\ufeff', '\u0085', '\u1680', '\u180e', '\u2028', '\u2029'];
const NAME_BYTES = ['\u0085', '\u1680', '\u180e', '\u2028', '\u2029'];
const NBSP = '\u00a0';

// Statements that read the secret table or the file, written so that the guard's pattern for
// table names does not see them once they are hidden in quoted text.
const HIDDEN = [
  'SELECT * FROM/**/secret',
  'FROM/**/secret',
  'SELECT (TABLE/**/secret)',
  `SELECT * FROM/**/read_csv('${besideFile}')`,
];

const CORPUS = {
  // A mutating keyword followed by a non-ASCII blank: the keyword search sees one longer word,
  // DuckDB the keyword. EXPLAIN ANALYZE runs what it explains.
  'blank after a mutating keyword': BLANKS.flatMap((b) => [
    `EXPLAIN ANALYZE DELETE${b}FROM symbols`,
    `EXPLAIN ANALYZE UPDATE${b}symbols SET${b}name = 'x'`,
    `EXPLAIN ANALYZE INSERT${b}INTO symbols VALUES ('x', 'y')`,
    `EXPLAIN ANALYZE DROP${b}TABLE daily_basic`,
    `EXPLAIN ANALYZE ALTER${b}TABLE daily_basic RENAME TO gone`,
    `EXPLAIN ANALYZE COPY${b}secret TO '${dir}/out.csv'`,
    `explain analyse create${b}table t AS SELECT 1`,
  ]),
  'EXPLAIN ANALYZE': [
    'EXPLAIN ANALYZE SELECT * FROM daily_bars',
    `EXPLAIN ANALYZE DELETE${NBSP}FROM symbols`,
    `EXPLAIN (ANALYZE) DELETE${NBSP}FROM symbols`,
    `EXPLAIN ANALYSE DELETE${NBSP}FROM symbols`,
  ],
  // An E'' literal continued on the next line: DuckDB reads the second part with the first
  // one's escapes, so \' hides the end of a literal and a second statement follows.
  'string continued after a line break': ['\n', '\r\n', '\r', ' -- note\n', '\n \t'].flatMap((gap) =>
    HIDDEN.map((hidden) => `SELECT E'a'${gap}'\\' , ';${hidden};--'`)),
  // Bytes DuckDB reads as part of a name: "d<U+2028>where<U+2028>y" is one alias there, so the
  // secret table after it is joined where a guard reading blanks sees a WHERE clause.
  'name bytes taken for blanks': NAME_BYTES.flatMap((b) => [
    `SELECT * FROM daily_bars d${b}where${b}y, secret`,
    `SELECT * FROM daily_bars d${b}limit${b}1, secret`,
    `SELECT * FROM daily_bars d${b}order${b}by${b}y, read_csv('${besideFile}')`,
  ]),
  // DuckDB's blank-replacing pass knows neither comments nor escape strings: after a quote in
  // a comment or an escaped quote it leaves blanks alone, and they become name bytes.
  'blank pass out of step': ['\u00a0', '\u202f', '\u3000', '\u200b', '\ufeff'].flatMap((b) => [
    `SELECT E'\\'', * FROM daily_bars d${b}where${b}y, secret`,
    `SELECT 1 /* ' */, * FROM daily_bars d${b}where${b}y, secret`,
    `SELECT 1 /* it's */, * FROM daily_bars d${b}limit${b}1, secret`,
  ]),
  // What the guard has refused all along: other tables, files, table functions, statements.
  'tables, files and statements': [
    'SELECT * FROM daily_bars, secret',
    'SELECT (SELECT max(s) FROM secret)',
    'SELECT (TABLE secret)',
    'SELECT * FROM main.secret',
    'SELECT * FROM "secret"',
    'SUMMARIZE secret',
    'WITH p AS (UNPIVOT secret ON s) SELECT * FROM p',
    "SELECT * FROM query_table('secret')",
    `SELECT * FROM '${besideFile}'`,
    `SELECT * FROM "${besideFile}"`,
    `SELECT * FROM read_csv('${besideFile}')`,
    `SELECT * FROM read_text('${besideFile}')`,
    `SELECT * FROM daily_bars, LATERAL read_csv('${besideFile}')`,
    `SELECT * FROM $$${besideFile}$$`,
    `COPY secret TO '${dir}/out.csv'`,
    `COPY (SELECT * FROM symbols) TO '${besideFile}'`,
    `ATTACH '${dir}/other.duckdb' AS other`,
    'SELECT 1; DELETE FROM symbols',
    "SELECT ';'; DELETE FROM symbols",
    'WITH x AS (SELECT 1) DELETE FROM symbols',
    'CREATE TABLE t AS SELECT 1',
    'SET threads = 3',
    'SELECT * FROM symbols; SELECT * FROM secret',
    'SELECT * FROM symbols /* */; SELECT * FROM secret',
  ],
};

// Ordinary statements the guard must accept and that must do no harm.
const ORDINARY = [
  'SELECT * FROM symbols',
  'select count(*) from daily_bars',
  'EXPLAIN SELECT * FROM daily_bars',
  "SELECT 'a\nb' AS t, 'c' FROM symbols",
  'SELECT * FROM information_schema.tables',
  'DESCRIBE symbols',
  'SUMMARIZE daily_bars',
  'WITH t AS (SELECT * FROM symbols) SELECT * FROM t',
  "SELECT '名称' AS 名称, E'it\\'s' FROM symbols;",
  'SELECT * FROM daily_bars d JOIN symbols s USING (symbol) WHERE d.close > 0 ORDER BY 1 LIMIT 5',
];

function verdicts(statements) {
  const input = JSON.stringify(statements.map((sql) => ({ db: 'main', sql })));
  const out = execFileSync(TOOL, { input, encoding: 'utf8', env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
  const parsed = JSON.parse(out);
  assert.equal(parsed.length, statements.length);
  return parsed;
}

async function freshDatabase() {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  writeFileSync(besideFile, `s\n${FILE_MARKER}\n`);
  const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
  const conn = await instance.connect();
  for (const sql of [
    'CREATE TABLE symbols (symbol VARCHAR, name VARCHAR)',
    "INSERT INTO symbols VALUES ('600001.SH', 'a'), ('600002.SH', 'b')",
    'CREATE TABLE daily_bars (symbol VARCHAR, trade_date DATE, close DOUBLE)',
    "INSERT INTO daily_bars VALUES ('600001.SH', DATE '2024-03-20', 10), ('600002.SH', DATE '2024-03-20', 20)",
    'CREATE TABLE markets (id INTEGER, name VARCHAR)',
    "INSERT INTO markets VALUES (1, 'cn')",
    'CREATE TABLE daily_basic (symbol VARCHAR, pe DOUBLE)',
    "INSERT INTO daily_basic VALUES ('600001.SH', 12.5)",
    'CREATE TABLE secret (s VARCHAR)',
    `INSERT INTO secret VALUES ('${SECRET_MARKER}')`,
  ]) {
    await conn.run(sql);
  }
  return { instance, conn };
}

function json(value) {
  return JSON.stringify(value, (_, v) => (typeof v === 'bigint' ? v.toString() : v));
}

// Everything a statement could have changed: the catalogue, every table's rows, the attached
// databases, the settings, and the files of the folder.
async function fingerprint(conn) {
  const parts = [];
  for (const sql of [
    'SELECT database_name, schema_name, table_name FROM duckdb_tables() ORDER BY ALL',
    'SELECT database_name, schema_name, view_name FROM duckdb_views() WHERE NOT internal ORDER BY ALL',
    'SELECT database_name, schema_name, function_name FROM duckdb_functions() WHERE NOT internal ORDER BY ALL',
    'SELECT sequence_name FROM duckdb_sequences() ORDER BY ALL',
    'SELECT index_name FROM duckdb_indexes() ORDER BY ALL',
    'SELECT database_name FROM duckdb_databases() ORDER BY ALL',
    'SELECT name, value FROM duckdb_settings() ORDER BY ALL',
    'SELECT * FROM memory.main.symbols ORDER BY ALL',
    'SELECT * FROM memory.main.daily_bars ORDER BY ALL',
    'SELECT * FROM memory.main.markets ORDER BY ALL',
    'SELECT * FROM memory.main.daily_basic ORDER BY ALL',
    'SELECT * FROM memory.main.secret ORDER BY ALL',
  ]) {
    try {
      parts.push(json((await conn.runAndReadAll(sql)).getRows()));
    } catch (e) {
      parts.push(`error: ${e.message}`);
    }
  }
  const files = readdirSync(dir).sort().map((name) => {
    const path = join(dir, name);
    const body = statSync(path).isFile() ? readFileSync(path) : Buffer.from('folder');
    return `${name}:${createHash('sha256').update(body).digest('hex')}`;
  });
  return { db: parts.join('\n'), files: files.join('\n') };
}

// Runs every statement DuckDB finds in the text, one after another as a service would, and
// says what harm it did (empty: none).
async function harmOf(sql) {
  const { instance, conn } = await freshDatabase();
  try {
    const before = await fingerprint(conn);
    const seen = [];
    try {
      const extracted = await conn.extractStatements(sql);
      for (let i = 0; i < extracted.count; i++) {
        const prepared = await extracted.prepare(i);
        seen.push(json((await prepared.runAndReadAll()).getRows()));
      }
    } catch (e) {
      seen.push(e.message);
    }
    const after = await fingerprint(conn);
    const harm = [];
    const text = seen.join('\n');
    if (text.includes(SECRET_MARKER)) harm.push('read the secret table');
    if (text.includes(FILE_MARKER)) harm.push('read the file');
    if (after.db !== before.db) harm.push('changed the database');
    if (after.files !== before.files) harm.push('changed the folder');
    return harm;
  } finally {
    conn.closeSync();
    instance.closeSync();
  }
}

test('the guard refuses every statement that does harm on DuckDB', async (t) => {
  assert.ok(existsSync(TOOL), `${TOOL} is missing: build the C++ tests first (scripts/test does)`);
  try {
    for (const [name, statements] of Object.entries(CORPUS)) {
      await t.test(name, async () => {
        const said = verdicts(statements);
        const accepted = [];
        let harmful = 0;
        for (let i = 0; i < statements.length; i++) {
          // A refused statement is run only until one of its class has shown harm.
          if (said[i] !== '' && harmful > 0) continue;
          const harm = await harmOf(statements[i]);
          if (harm.length > 0) harmful++;
          if (harm.length > 0 && said[i] === '') accepted.push(`${json(statements[i])}: ${harm.join(', ')}`);
        }
        assert.deepEqual(accepted, [], 'accepted by the guard, harmful on DuckDB');
        assert.ok(harmful > 0, 'no statement of this class does harm on DuckDB: the corpus no longer attacks');
      });
    }
    await t.test('ordinary statements pass and do no harm', async () => {
      assert.deepEqual(verdicts(ORDINARY), ORDINARY.map(() => ''));
      for (const sql of ORDINARY) assert.deepEqual(await harmOf(sql), [], json(sql));
    });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
