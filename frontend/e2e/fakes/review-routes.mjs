// The market-query answers of the fake remote engine service for the review view's test: the
// trade-date query (failing while `failTradeDate` is set) and a hand-made result for each
// built-in module's statement and for the test's own bar and line modules, told apart by the
// column names they select. A statement that still holds "{{trade_date}}" is refused, as is one
// that does not name the review day.
export const REVIEW_DAY = '2024-06-28'

const answers = [
  [/"二十cm涨停"/, ['涨停家数', '二十cm涨停', '跌停家数'], [[56, 9, 4]]],
  [/"最高连板"/, ['连板家数', '最高连板', '连板率'], [[14, 5, 25]]],
  [/"炸板家数"/, ['炸板家数', '触及涨停', '炸板率'], [[21, 77, 27.27]]],
  [/"上涨家数"/, ['上涨家数', '下跌家数', '平盘家数', '中位数涨跌幅'], [[3120, 1876, 210, 0.86]]],
  [/"成交额亿"/, ['指数', '日期', '收盘', '涨跌幅', '成交额亿'], [
    ['上证指数', '2024-06-28', 2967.4, 0.73, 3120.5],
    ['深证成指', '2024-06-28', 8848.7, -0.48, 4210.2],
    ['创业板指', '2024-06-28', 1683.4, -0.94, 1804.9],
  ]],
  [/"代表"/, ['连板', '家数', '代表', '行业'], [[5, 1, '东方精工', '机械设备'], [3, 2, '诚邦股份', '建筑装饰'], [2, 11, '万丰奥威', '汽车']]],
  [/"今日涨跌幅"/, ['代码', '名称', '今日涨跌幅', '近十日最大单日涨幅', '行业'], [['002456.SZ', '欧菲光', -10.02, 10.01, '电子']]],
  [/LIMIT 80/, ['代码', '名称', '涨跌幅', '连板', '行业'], [
    ['002611.SZ', '东方精工', 10.02, 5, '机械设备'],
    ['603316.SH', '诚邦股份', 10.01, 3, '建筑装饰'],
    ['600000.SH', '<img src=x onerror="window.__xss=1">', 9.99, 1, '银行'],
  ]],
  [/GROUP BY COALESCE\(NULLIF\(industry/, ['行业', '家数'], [['电子', 9], ['汽车', 7], ['机械设备', 6], ['医药生物', 4], ['未分类', 2]]],
  [/AS zt_cnt FROM symbols/, ['industry', 'zt_cnt'], [['电子', 9], ['汽车', 7], ['机械设备', 6], ['医药生物', 4], ['银行', 1]]],
  [/GROUP BY trade_date/, ['trade_date', 'zt_cnt'], [['2024-06-24', 38], ['2024-06-25', 45], ['2024-06-26', 31], ['2024-06-27', 52], ['2024-06-28', 56]]],
]

export function reviewRoutes() {
  const state = { failTradeDate: false, queries: [] }
  const ok = (data) => [200, { code: 0, message: 'ok', data }]
  const route = (method, path, query, body) => {
    if (method !== 'POST' || path !== '/api/v2/market/query') return undefined
    const sql = String(body?.sql ?? '')
    state.queries.push({ sql, limit: body?.limit })
    if (/CAST\(MAX\(trade_date\) AS VARCHAR\) AS trade_date/.test(sql)) {
      if (state.failTradeDate) return [200, { code: 500, message: 'market store is rebuilding' }]
      return ok({ db: 'main', kind: 'select', columns: ['trade_date'], rows: [[REVIEW_DAY]], row_count: 1, elapsed_ms: 1 })
    }
    if (sql.includes('{{trade_date}}')) return [200, { code: 400, message: 'unfilled placeholder' }]
    const found = answers.find(([re]) => re.test(sql))
    if (!found) return [200, { code: 400, message: 'unknown statement' }]
    if (!sql.includes(REVIEW_DAY)) return ok({ db: 'main', kind: 'select', columns: found[1], rows: [], row_count: 0, elapsed_ms: 1 })
    return ok({ db: 'main', kind: 'select', columns: found[1], rows: found[2], row_count: found[2].length, elapsed_ms: 2 })
  }
  return { route, state }
}
