// Runs the nine built-in review queries (review_modules.json, kept equal to the program's by
// engine/data/sqlite/review_test.cc) on DuckDB, the market database's engine, over a small
// market fixture, and compares them with answers worked out by hand.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { DuckDBInstance } from '@duckdb/node-api';

const REVIEW_DAY = '2024-03-20';

const modules = JSON.parse(readFileSync(new URL('./review_modules.json', import.meta.url), 'utf8'));

// symbol, display name, industry (null: missing), asset type, and its bars as
// [date, close, high (default: close), amount (default: 1e8)].
const INSTRUMENTS = [
  // Three limit-up days in a row ending on the review day.
  ['600001.SH', '主板甲', '银行', 'stock', [['2024-03-14', 10], ['2024-03-15', 10], ['2024-03-18', 11],
    ['2024-03-19', 12.1], ['2024-03-20', 13.31, 13.31, 5e8]]],
  // ChiNext up 19.9 %: limit-up, and a 20 cm one.
  ['300001.SZ', '创业乙', '电子', 'stock', [['2024-03-18', 10], ['2024-03-19', 10], ['2024-03-20', 11.99, 11.99, 3e8]]],
  // Main board up 10 %.
  ['600002.SH', '主板丙', '电子', 'stock', [['2024-03-18', 20], ['2024-03-19', 20], ['2024-03-20', 22, 22, 8e8]]],
  // ST up 5 % is limit-up; no industry; the largest amount among the first boards.
  ['600003.SH', 'ST丁', null, 'stock', [['2024-03-18', 4], ['2024-03-19', 4], ['2024-03-20', 4.2, 4.2, 9e8]]],
  // Touched the limit (high +10 %) and closed +5 %: a broken board.
  ['600004.SH', '主板戊', '银行', 'stock', [['2024-03-19', 10], ['2024-03-20', 10.5, 11]]],
  // +9 % on 03-12, -12 % on the review day: the pull-back module's one hit; also limit-down.
  ['600005.SH', '主板己', '医药', 'stock', [['2024-03-11', 10], ['2024-03-12', 10.9], ['2024-03-13', 10.9],
    ['2024-03-14', 10.9], ['2024-03-15', 10.9], ['2024-03-18', 10.9], ['2024-03-19', 10], ['2024-03-20', 8.8, 10.1]]],
  // Flat.
  ['600006.SH', '主板庚', '医药', 'stock', [['2024-03-19', 5], ['2024-03-20', 5, 5.1]]],
  // STAR down 3 %, empty industry.
  ['688001.SH', '科创辛', '', 'stock', [['2024-03-19', 50], ['2024-03-20', 48.5, 51]]],
  // Beijing up 25 %: below its 30 % limit, but a 20 cm day.
  ['830001.BJ', '北交壬', '机械', 'stock', [['2024-03-19', 10], ['2024-03-20', 12.5]]],
  // Two limit-ups, a flat day, then two more: the review day is its second board.
  ['600007.SH', '主板癸', '电子', 'stock', [['2024-03-13', 10], ['2024-03-14', 11], ['2024-03-15', 12.1],
    ['2024-03-18', 12.1], ['2024-03-19', 13.31], ['2024-03-20', 14.641, 14.641, 2e8]]],
  // Only the review day: no previous close, counts nowhere.
  ['600008.SH', '主板子', '银行', 'stock', [['2024-03-20', 10, 11]]],
  // Up 9.9 %: limit-up; empty industry.
  ['600009.SH', '主板丑', '', 'stock', [['2024-03-18', 10], ['2024-03-19', 10], ['2024-03-20', 10.99]]],
  // Down 11 % but its best earlier day was +5 %.
  ['600010.SH', '主板寅', '医药', 'stock', [['2024-03-05', 10], ['2024-03-06', 10.5], ['2024-03-19', 10],
    ['2024-03-20', 8.9, 10]]],
  // Down 12 %; its +9 % day lies before the 20-day window.
  ['600011.SH', '主板卯', '医药', 'stock', [['2024-02-19', 10], ['2024-02-20', 10.9], ['2024-03-19', 10],
    ['2024-03-20', 8.8, 10]]],
  // Indexes: never part of the stock modules.
  ['000001.SH', '上证指数', null, 'index', [['2024-02-20', 2900], ['2024-03-19', 3000],
    ['2024-03-20', 3030.456, 3040, 4.5e11]]],
  ['399001.SZ', '深证成指', null, 'index', [['2024-03-19', 9500], ['2024-03-20', 9405, 9500, 5.5556e11]]],
  ['399006.SZ', '创业板指', null, 'index', [['2024-03-20', 1888.888, 1900, 1.2e11]]],
  ['000300.SH', '沪深300', null, 'index', [['2024-03-19', 3500], ['2024-03-20', 3600]]],
];

// Worked out by hand from the fixture above. Returns on the review day: 600001 +10 %,
// 300001 +19.9 %, 600002 +10 %, ST丁 +5 %, 600004 +5 %, 600005 -12 %, 600006 0, 688001 -3 %,
// 830001 +25 %, 600007 +10 %, 600009 +9.9 %, 600010 -11 %, 600011 -12 %.
const EXPECTED = {
  '涨停 / 跌停': [{ 涨停家数: 6, 二十cm涨停: 2, 跌停家数: 3 }],
  // Limit-up rows: boards 3 (600001), 2 (600007), and 1 for the other four: 2 of 6 = 33.3 %.
  '连板与最高板': [{ 连板家数: 2, 最高连板: 3, 连板率: 33.3 }],
  // Touched: the six limit-ups and 600004; broken: 600004; 1 of 7 = 14.3 %.
  '炸板率': [{ 炸板家数: 1, 触及涨停: 7, 炸板率: 14.3 }],
  '涨停名单': [
    { 代码: '600001.SH', 名称: '主板甲', 涨跌幅: 10, 连板: 3, 行业: '银行' },
    { 代码: '600007.SH', 名称: '主板癸', 涨跌幅: 10, 连板: 2, 行业: '电子' },
    { 代码: '300001.SZ', 名称: '创业乙', 涨跌幅: 19.9, 连板: 1, 行业: '电子' },
    { 代码: '600002.SH', 名称: '主板丙', 涨跌幅: 10, 连板: 1, 行业: '电子' },
    { 代码: '600009.SH', 名称: '主板丑', 涨跌幅: 9.9, 连板: 1, 行业: '' },
    { 代码: '600003.SH', 名称: 'ST丁', 涨跌幅: 5, 连板: 1, 行业: '' },
  ],
  '涨停行业': [
    { 行业: '电子', 家数: 3 },
    { 行业: '未分类', 家数: 2 },
    { 行业: '银行', 家数: 1 },
  ],
  '回头波 10%': [{ 代码: '600005.SH', 名称: '主板己', 今日涨跌幅: -12, 近十日最大单日涨幅: 9, 行业: '医药' }],
  // 8 up, 4 down, 1 flat; the 7th of the 13 sorted returns is +5 %.
  '市场宽度': [{ 上涨家数: 8, 下跌家数: 4, 平盘家数: 1, 中位数涨跌幅: 5 }],
  '三大指数': [
    { 指数: '上证指数', 日期: '2024-03-20', 收盘: 3030.46, 涨跌幅: 1.02, 成交额亿: 4500 },
    { 指数: '深证成指', 日期: '2024-03-20', 收盘: 9405, 涨跌幅: -1, 成交额亿: 5555.6 },
    { 指数: '创业板指', 日期: '2024-03-20', 收盘: 1888.89, 涨跌幅: null, 成交额亿: 1200 },
  ],
  // The first boards' representative is the largest amount, ST丁, whose industry is missing.
  '连板分层': [
    { 连板: 3, 家数: 1, 代表: '主板甲', 行业: '银行' },
    { 连板: 2, 家数: 1, 代表: '主板癸', 行业: '电子' },
    { 连板: 1, 家数: 4, 代表: 'ST丁', 行业: '' },
  ],
};

async function openFixture() {
  const instance = await DuckDBInstance.create(':memory:');
  const conn = await instance.connect();
  await conn.run(`CREATE TABLE symbols (market_id INTEGER, symbol VARCHAR, display_name VARCHAR, industry VARCHAR,
    asset_type VARCHAR)`);
  await conn.run(`CREATE TABLE daily_bars (market_id INTEGER, symbol VARCHAR, trade_date DATE, open DOUBLE,
    high DOUBLE, low DOUBLE, close DOUBLE, volume DOUBLE, amount DOUBLE)`);
  for (const [symbol, name, industry, assetType, bars] of INSTRUMENTS) {
    await conn.run('INSERT INTO symbols VALUES (1, $1, $2, $3, $4)', [symbol, name, industry, assetType]);
    for (const [date, close, high = close, amount = 1e8] of bars) {
      await conn.run('INSERT INTO daily_bars VALUES (1, $1, CAST($2 AS DATE), $3, $4, $3, $3, 1000, $5)',
        [symbol, date, close, high, amount]);
    }
  }
  // Another market's row under a stock's code stays out of every module.
  await conn.run("INSERT INTO daily_bars VALUES (3, '600001.SH', DATE '2024-03-20', 1, 99, 1, 99, 1, 1)");
  return conn;
}

// DuckDB hands back BIGINT counts as bigint and DECIMAL results as objects; compare numbers.
function plain(value) {
  if (typeof value === 'bigint') return Number(value);
  if (value !== null && typeof value === 'object' && typeof value.toDouble === 'function') return value.toDouble();
  return value;
}

test('built-in review queries on DuckDB', async (t) => {
  const conn = await openFixture();
  assert.deepEqual(modules.map((m) => m.title).sort(), Object.keys(EXPECTED).sort());
  for (const m of modules) {
    await t.test(m.title, async () => {
      const sql = m.sql_text.replaceAll('{{trade_date}}', REVIEW_DAY);
      const reader = await conn.runAndReadAll(sql);
      const rows = reader.getRowObjects().map((row) =>
        Object.fromEntries(Object.entries(row).map(([k, v]) => [k, plain(v)])));
      assert.deepEqual(rows, EXPECTED[m.title]);
    });
  }
});
