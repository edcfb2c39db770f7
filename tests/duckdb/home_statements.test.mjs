// Runs the home view's market glance and watchlist statements (frontend/src/views/Home/
// statements.json) on DuckDB, the market database's engine, over a small fixture, and compares
// them with rows worked out by hand.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { DuckDBInstance } from '@duckdb/node-api';

const statements = JSON.parse(readFileSync(new URL('../../frontend/src/views/Home/statements.json', import.meta.url), 'utf8'));

// symbol, name, asset type, list date, delist date, bars [date, close, factor (default 1), volume (default 1000)]
const INSTRUMENTS = [
  // The 8-days-back bar is 06-22 (the latest is 06-30); a placeholder of 07-01 without volume.
  ['600001.SH', '甲', 'stock', '2010-01-04', null, [['2026-06-19', 7], ['2026-06-22', 8], ['2026-06-29', 10], ['2026-06-30', 11], ['2026-07-01', 0, 1, 0]]],
  // Ex-dividend on the latest day: the raw close halves, the factor doubles.
  ['600004.SH', '庚', 'stock', '2011-03-01', null, [['2026-06-22', 9], ['2026-06-29', 10], ['2026-06-30', 5.5, 2]]],
  // Listed on the fifth-latest trade date; nothing 8 days back.
  ['688001.SH', '新', 'stock', '2026-06-24', null, [['2026-06-24', 20], ['2026-06-29', 25], ['2026-06-30', 36]]],
  // Delisted, an index and a suspended name: none in the glance.
  ['600009.SH', '退', 'stock', '2001-01-01', '2026-06-01', [['2026-06-29', 3], ['2026-06-30', 3.3]]],
  ['000001.SH', '上证指数', 'index', '1991-07-15', null, [['2026-06-29', 3000], ['2026-06-30', 3030]]],
  ['600010.SH', '停', 'stock', '2005-01-01', null, [['2026-06-26', 6]]],
];
const TRADE_DAYS = ['2026-06-17', '2026-06-18', '2026-06-19', '2026-06-22', '2026-06-23', '2026-06-24', '2026-06-25', '2026-06-26', '2026-06-29', '2026-06-30'];

async function openFixture() {
  const instance = await DuckDBInstance.create(':memory:');
  const conn = await instance.connect();
  await conn.run(`CREATE TABLE symbols (market_id INTEGER, symbol VARCHAR, display_name VARCHAR, industry VARCHAR,
    asset_type VARCHAR, list_date DATE, delist_date DATE)`);
  await conn.run(`CREATE TABLE daily_bars (market_id INTEGER, symbol VARCHAR, trade_date DATE, open DOUBLE,
    high DOUBLE, low DOUBLE, close DOUBLE, volume DOUBLE, amount DOUBLE, adj_factor DOUBLE)`);
  await conn.run(`CREATE TABLE daily_basic (market_id INTEGER, symbol VARCHAR, trade_date DATE, close DOUBLE,
    turnover_rate DOUBLE, volume_ratio DOUBLE)`);
  for (const [symbol, name, type, listed, delisted, bars] of INSTRUMENTS) {
    await conn.run('INSERT INTO symbols VALUES (1, $1, $2, NULL, $3, CAST($4 AS DATE), CAST($5 AS DATE))', [symbol, name, type, listed, delisted]);
    for (const [date, close, factor = 1, volume = 1000] of bars) {
      await conn.run('INSERT INTO daily_bars VALUES (1, $1, CAST($2 AS DATE), $3, $3, $3, $3, $4, 1e8, $5)', [symbol, date, close, volume, factor]);
    }
  }
  // Every trade day has a bar somewhere, so the fifth-latest day is 06-24.
  for (const day of TRADE_DAYS) await conn.run("INSERT INTO daily_bars VALUES (1, '999999.SH', CAST($1 AS DATE), 1, 1, 1, 1, 1, 1, 1)", [day]);
  await conn.run("INSERT INTO symbols VALUES (1, '999999.SH', '基准', NULL, 'index', DATE '1990-01-01', NULL)");
  await conn.run("INSERT INTO daily_basic VALUES (1, '600001.SH', DATE '2026-06-30', 11, 12.3, 2.5)");
  // Another market's row under a stock's code stays out.
  await conn.run("INSERT INTO daily_bars VALUES (3, '600001.SH', DATE '2026-06-30', 99, 99, 99, 99, 1, 1, 1)");
  return conn;
}

function plain(value) {
  if (typeof value === 'bigint') return Number(value);
  if (value !== null && typeof value === 'object' && typeof value.toDouble === 'function') return value.toDouble();
  return value;
}

async function rowsOf(conn, sql) {
  const reader = await conn.runAndReadAll(sql);
  return reader
    .getRowObjects()
    .map((row) => Object.fromEntries(Object.entries(row).map(([k, v]) => [k, plain(v)])))
    .sort((a, b) => (a.symbol < b.symbol ? -1 : 1));
}

test('home statements on DuckDB', async (t) => {
  const conn = await openFixture();
  await t.test('the market glance: one row per listed stock of the latest trade date', async () => {
    const common = { latest_date: '2026-06-30', fifth_date: '2026-06-24', amount: 1e8 };
    assert.deepEqual(await rowsOf(conn, statements.glance), [
      { symbol: '600001.SH', name: '甲', list_date: '2010-01-04', ...common, close: 11, adj_factor: 1, prev_adj_close: 10, base_adj_close: 8, volume_ratio: 2.5, turnover_rate: 12.3 },
      { symbol: '600004.SH', name: '庚', list_date: '2011-03-01', ...common, close: 5.5, adj_factor: 2, prev_adj_close: 10, base_adj_close: 9, volume_ratio: null, turnover_rate: null },
      { symbol: '688001.SH', name: '新', list_date: '2026-06-24', ...common, close: 36, adj_factor: 1, prev_adj_close: 25, base_adj_close: null, volume_ratio: null, turnover_rate: null },
    ]);
  });
  await t.test('the watchlist: the latest traded bar with the previous back-adjusted close', async () => {
    const sql = statements.watchlist.replace('{{symbols}}', "'600001.SH', '600004.SH', '688001.SH', 'NONE.SH'");
    assert.deepEqual(await rowsOf(conn, sql), [
      { symbol: '600001.SH', close: 11, adj_close: 11, prev_adj_close: 10 },
      { symbol: '600004.SH', close: 5.5, adj_close: 11, prev_adj_close: 10 },
      { symbol: '688001.SH', close: 36, adj_close: 36, prev_adj_close: 25 },
    ]);
  });
});
