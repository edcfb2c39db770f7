import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { createVuetify } from 'vuetify'
import { createAppI18n } from '../../i18n'
import { agentEn, agentZh } from '../../i18n/agent'
import { aiEn, aiZh } from '../../i18n/ai'
import type { AgentEvent, AgentScratch } from '../../bridge'
import { briefChanges, strategyBrief } from './brief'
import { applyEvent, itemsFromMessages, mapError, mergeResult, storedMode, storedSideWidth, type AssistantItem } from './chat'
import { escapeHtml, renderMarkdown } from './markdown'
import { metricCards, statsChoice } from './side'
import {
  backtestMetrics, compareRows, estimatedBars, headline, histSegments, sessionVersions, stepKind, summaryLine, timelineCards, type Step,
} from './timeline'
import StrategyBrief from './components/StrategyBrief.vue'

const i18n = createAppI18n('zh')
const t = (k: string, n?: Record<string, unknown>) => (n ? i18n.global.t(k, n) : i18n.global.t(k))
const plugins = () => [createVuetify(), createAppI18n('zh')]

// A small editor-form document: one moving average, entry on a cross, a fixed position.
const doc = (period = 20, name = '均线') => ({
  name,
  components: {
    indicators: [
      { id: 'ma1', type: 'ma', parameters: { period } },
      { id: 'ma2', type: 'ma', parameters: { period: 60 } },
    ],
    conditions: [{ id: 'c1', type: 'cross_over', name: '金叉', parameters: { fast_line: 'ma1', slow_line: 'ma2' } }],
    position_strategies: [{ id: 'p1', type: 'fixed_position', parameters: { size: 50, stop_loss_pct: 8 } }],
    signals: { entry: { parameters: { trigger_condition: 'c1' } }, exit: { parameters: {} } },
  },
})

const sdlStep = (name: string, d: unknown, extra: Partial<Step> = {}): Step => ({
  event: 'tool', name, status: 'ok', artifact: { id: `a-${name}-${Math.random()}`, type: 'sdl', data: { sdl: d } }, ...extra,
})
const btStep = (name: string, data: Record<string, unknown>, extra: Partial<Step> = {}): Step => ({
  event: 'tool', name, status: 'ok', artifact: { id: `b-${Math.random()}`, type: 'backtest', data }, ...extra,
})

describe('timeline cards and summary', () => {
  it('merges a run of job queries into one card with the latest result, and a backtest breaks the run', () => {
    const q = (n: number) => btStep('get_backtest_job', { status: n < 3 ? 'running' : 'done', avg_return_pct: n }, { id: `q${n}` })
    const cards = timelineCards([q(1), q(2), q(3)])
    expect(cards).toHaveLength(1)
    expect(cards[0].repeat).toBe(3)
    expect(cards[0].step.id).toBe('q3')
    expect(stepKind(cards[0].step)).toBe('backtest')
    const broken = timelineCards([q(1), btStep('backtest', { status: 'done' }), q(2), q(3)])
    expect(broken.map((c) => c.repeat)).toEqual([1, 1, 2])
  })

  it('estimates 10 × 484 daily bars for two years on 10 symbols', () => {
    const summary = { status: 'done', total_symbols: 10, start_date: '2024-03-01', end_date: '2026-03-01', timeframe: '1d', avg_return_pct: 3 }
    expect(estimatedBars(backtestMetrics(summary))).toBe(4840)
    expect(estimatedBars(backtestMetrics({ ...summary, timeframe: '1h' }))).toBe(0)
    expect(estimatedBars(backtestMetrics({ ...summary, end_date: '2024-03-01' }))).toBe(0)
    const steps = [btStep('backtest', summary, { cost: 1, started_at: 1000, latency_ms: 2000 }), sdlStep('translate_strategy', doc(), { started_at: 0, latency_ms: 500 })]
    const line = summaryLine(steps, timelineCards(steps), 1, false, t, 'zh')
    expect(line).toBe('2 步 · 迭代策略 1 版 · 回测 1 次 · 10 只次 · 约 4840 根K线 · 用时 3s · 算力 1 币')
  })

  it('gives histogram buckets of 0, 3 and 1 entries two segments of 75 % and 25 %', () => {
    const segs = histSegments(backtestMetrics({ return_hist: [{ n: 0, hi: -20 }, { n: 3, lo: -20, hi: -10 }, { n: 1, lo: 20 }] }).hist)
    expect(segs.map((s) => [s.label, s.width, s.gain])).toEqual([
      ['-20~-10%', 75, false],
      ['≥20%', 25, true],
    ])
  })

  it('reads a running mining step as the trial in progress, and other kinds by their data', () => {
    const running: Step = { event: 'tool', name: 'mine_strategies', status: 'running', progress: { kind: 'mine', done: 1, total: 4, current: 'period=15', labels: ['基准', 'period=15', 'period=25', 'period=10'] } }
    expect(headline(running, stepKind(running), t)).toBe('第 2/4 组：period=15 回测中')
    expect(headline({ ...running, progress: { ...running.progress, current: undefined, done: 2 } }, 'running', t)).toBe('已完成 2/4 组')
    expect(headline({ event: 'tool', name: 'backtest', status: 'running', progress: { kind: 'job', progress: 0.42 } }, 'running', t)).toBe('回测进度 42%')
    const canceled: Step = { event: 'tool', name: 'backtest', status: 'canceled' }
    expect(headline(canceled, stepKind(canceled), t)).toBe('已中断')
    const mined: Step = { event: 'tool', name: 'mine_strategies', status: 'ok', artifact: { id: 'm', type: 'mining', data: { count: 4, ranking: [{ label: '基准', error: 'x' }, { label: 'period=15', avg_return_pct: 5.26 }] } } }
    expect(headline(mined, stepKind(mined), t)).toBe('试了 4 组参数 · 最优 period=15 +5.3%')
    const generic: Step = { event: 'tool', name: 'get_quote', status: 'ok', args: { query: '茅台', symbols: ['a', 'b'], exclude_st: true, sql: 'x' } }
    expect(headline(generic, stepKind(generic), t)).toBe('查询：茅台 · 标的：a、b · 排除 ST：✓')
  })
})

describe('strategy versions', () => {
  it('marks a refinement equal to v1 as "同 v1" with inherited metrics and no crown', () => {
    const answer1 = [sdlStep('translate_strategy', doc()), btStep('backtest', { status: 'done', avg_return_pct: 4.2, win_rate_pct: 55, max_drawdown_pct: -9 })]
    const answer2 = [sdlStep('refine_strategy', doc(20, '改个名字'), { intent: '只改名称' })]
    const sv = sessionVersions([answer1, answer2], doc(20, '改个名字'))
    expect(sv.versions.map((v) => [v.n, v.sameAs, v.inherited])).toEqual([
      [1, undefined, false],
      [2, 1, true],
    ])
    expect(sv.current?.n).toBe(2)
    const rows = compareRows(sv, t)
    expect(rows.map((r) => [r.n, r.crown, r.current, r.sameAs, r.avg, r.win, r.drawdown])).toEqual([
      [1, true, false, undefined, '+4.2%', '55.0%', '-9.0%'],
      [2, false, true, 1, '+4.2%', '55.0%', '-9.0%'],
    ])
    expect(sv.byBacktest.get(answer1[1])?.n).toBe(1)
  })
})

describe('strategy brief', () => {
  it('shows a strategy without exits as held to the end of the backtest', () => {
    const d = doc()
    d.components.position_strategies = [{ id: 'p1', type: 'fixed_position', parameters: { size: 50, stop_loss_pct: 0 } }]
    const w = mount(StrategyBrief, { props: { doc: d }, global: { plugins: plugins() } })
    expect(w.find('[data-brief-exit]').text()).toBe('持有到回测区间结束')
    expect(w.text()).toContain('MA(20)')
    expect(w.text()).toContain('金叉（MA(20) 上穿 MA(60)）')
    expect(w.text()).toContain('每笔 50% 仓位')
  })

  it('lists changes against the previous version by group', () => {
    const after = doc(30)
    after.components.position_strategies[0].parameters.stop_loss_pct = 5
    expect(briefChanges(strategyBrief(doc(), t), strategyBrief(after, t))).toEqual([
      { mark: '~', group: 'indicator', text: 'MA(20) → MA(30)' },
      { mark: '+', group: 'entry', text: '金叉（MA(30) 上穿 MA(60)）' },
      { mark: '~', group: 'exit', text: '止损 -8% → 止损 -5%' },
      { mark: '−', group: 'entry', text: '金叉（MA(20) 上穿 MA(60)）' },
    ])
  })
})

describe('markdown subset', () => {
  it('never lets markup or a script address through', () => {
    const hostile = [
      '<img src=x onerror=alert(1)> **bold** <script>alert(1)</script>',
      '[x](javascript:alert(1)) [y](https://a.example/?q="><b>) [z](http://ok.example/a_b_c)',
      '| a | <i>b</i> |\n|---|---|\n| <svg onload=1> | `<code>` |',
    ].join('\n\n')
    const html = renderMarkdown(hostile)
    const box = document.createElement('div')
    box.innerHTML = html
    expect(box.querySelectorAll('img, script, svg, i, b').length).toBe(0)
    expect(box.querySelector('strong')?.textContent).toBe('bold')
    const links = [...box.querySelectorAll('a')].map((a) => a.getAttribute('href'))
    // the quote and brackets stay inside the one attribute
    expect(links).toEqual(['https://a.example/?q="><b>', 'http://ok.example/a_b_c'])
    expect(box.textContent).toContain('<img src=x onerror=alert(1)>')
    expect(box.textContent).toContain('[x](javascript:alert(1))')
    expect(box.querySelector('td')?.textContent).toBe('<svg onload=1>')
  })

  it('writes an address with a quote as one escaped attribute', () => {
    const box = document.createElement('div')
    box.innerHTML = renderMarkdown('[go](https://a.example/x"onmouseover="alert)')
    const a = box.querySelector('a')
    expect(a?.getAttribute('href')).toBe('https://a.example/x"onmouseover="alert')
    expect(a?.getAttribute('onmouseover')).toBeNull()
  })

  it('renders headings, lists, quotes, rules, code and emphasis', () => {
    const html = renderMarkdown('## 结论\r\n- 一\n- *二*\n\n1. 甲\n2) 乙\n\n> 引用\n\n---\n```sql\nSELECT 1 < 2\n```\n正文 `x` 与 __粗__')
    expect(html).toBe(
      '<h4 class="md-h2">结论</h4><ul><li>一</li><li><em>二</em></li></ul><ol><li>甲</li><li>乙</li></ol><blockquote>引用</blockquote><hr>' +
        '<pre><code>SELECT 1 &lt; 2</code></pre><p>正文 <code>x</code> 与 <strong>粗</strong></p>',
    )
    expect(escapeHtml(`<a href="x">'&`)).toBe('&lt;a href=&quot;x&quot;&gt;&#39;&amp;')
  })
})

describe('chat items and turns', () => {
  it('maps errors, taking 402 only as a whole number', () => {
    const cases: [string, string, boolean][] = [
      ['gateway answered 402 Payment Required', 'agent.creditMessage', true],
      ['HTTP 402', 'agent.creditMessage', true],
      ['order 14023 failed', 'order 14023 failed', false],
      ['took 4.02 s', 'took 4.02 s', false],
      ['Post "https://g/v1/chat/completions": dial tcp: ECONNREFUSED', 'agent.connectFailed', false],
      ['请先微信登录后再同步 AI Key', 'agent.loginFirst', false],
      ['', 'Agent 调用失败', false],
    ]
    for (const [raw, want, credit] of cases) {
      const m = mapError(raw, t)
      expect([raw, m.text, m.credit]).toEqual([raw, want.startsWith('agent.') ? t(want) : want, credit])
    }
  })

  it('builds items from stored messages, reading step records', () => {
    const record = JSON.stringify({ v: 2, step: 1, event: 'tool', id: 's1', status: 'ok', latency_ms: 12, args: { query: 'x' } })
    const items = itemsFromMessages([
      { id: 1, session_id: 's', role: 'user', content: '你好', created_at: 0 },
      { id: 2, session_id: 's', role: 'tool', content: record, tool_name: 'get_quote', created_at: 0 },
      { id: 3, session_id: 's', role: 'tool', content: 'plain', tool_name: 'read_doc', tool_call_id: 'c9', created_at: 0 },
      { id: 4, session_id: 's', role: 'assistant', content: '好的', created_at: 0 },
      { id: 5, session_id: 's', role: 'tool', content: '{"v":1}', tool_name: 'validate_sdl', created_at: 0 },
    ])
    expect(items.map((i) => i.role)).toEqual(['user', 'assistant', 'assistant'])
    const a = items[1] as AssistantItem
    expect(a.steps.map((s) => [s.id, s.name, s.status, s.detail])).toEqual([
      ['s1', 'get_quote', 'ok', undefined],
      ['c9', 'read_doc', 'ok', 'plain'],
    ])
    expect((items[2] as AssistantItem).steps[0]).toMatchObject({ name: 'validate_sdl', detail: '{"v":1}' })
  })

  it('applies the live events of its own session and merges the result', () => {
    const item: AssistantItem = { role: 'assistant', text: '', steps: [], artifacts: [] }
    const scratch = { value: {} as AgentScratch }
    const events: AgentEvent[] = [
      { type: 'tool_start', session_id: 's1', name: 'mine_strategies', data: { id: 'k1', step: 1, intent: '换参数', started_at: 5 } },
      { type: 'tool_progress', session_id: 's1', name: 'mine_strategies', data: { id: 'k1', kind: 'mine', done: 0, total: 2, current: '基准', labels: ['基准', 'p=3'] } },
      { type: 'tool_progress', session_id: 's1', name: 'mine_strategies', data: { id: 'k1', kind: 'mine', done: 1, total: 2, labels: ['基准', 'p=3'], trial: { label: '基准', avg_return_pct: 2 } } },
      { type: 'text_delta', session_id: 's2', delta: '别的会话' },
      { type: 'artifact', session_id: 's1', name: 'doc', data: { id: 'd1', type: 'doc', data: { id: 'doc1', title: '报告', body_md: '# 报告', version: 1 } } },
      { type: 'tool_result', session_id: 's1', name: 'mine_strategies', artifact_id: 'd1', summary: 'done', data: { id: 'k1', status: 'ok', latency_ms: 900, cost: 30 } },
      { type: 'text_delta', delta: '完成' },
    ]
    const applied = events.map((e) => applyEvent(item, e, 's1', scratch, t, 99))
    expect(applied).toEqual([true, true, true, false, true, true, true])
    expect(item.text).toBe('完成')
    expect(item.steps[0]).toMatchObject({ id: 'k1', status: 'ok', detail: 'done', latency_ms: 900, cost: 30, started_at: 5, intent: '换参数' })
    expect(item.steps[0].progress).toMatchObject({ done: 1, current: undefined, trials: [{ label: '基准', avg_return_pct: 2 }] })
    expect(item.steps[0].artifact?.id).toBe('d1')
    expect(scratch.value.docs?.map((d) => d.title)).toEqual(['报告'])

    const mapped = mergeResult(item, { success: false, message: 'upstream 402', steps: [{ step: 1, event: 'tool', name: 'x', status: 'error' }], scratch: '{"sdl":{"a":1}}' }, scratch, t)
    expect(mapped?.credit).toBe(true)
    expect(item.text).toBe(t('agent.creditMessage'))
    expect(item.steps.map((s) => s.name)).toEqual(['mine_strategies'])
    expect(scratch.value).toEqual({ sdl: { a: 1 } })
  })

  it('computes metric cards from the per-symbol results when the summary has no rates', () => {
    const cards = metricCards({ results: [{ symbol: 'A', total_return_pct: 10, trade_count: 2, max_drawdown_pct: -7 }, { symbol: 'B', total_return_pct: -4, trade_count: 1, max_drawdown_pct: -12 }, { symbol: 'C', total_return_pct: 1, trade_count: 0 }] }, t)
    expect(cards.map((c) => [c.value, c.note])).toEqual([
      ['50.0%', '成交 3 次'],
      ['+3.0%', '来自本次回测抽样'],
      ['+10.0%', 'A'],
      ['-12.0%', '最深回撤'],
    ])
  })
})

describe('side pane statistics', () => {
  const mining = (avg: number): Step => ({
    event: 'tool', name: 'mine_strategies', status: 'ok',
    artifact: { id: 'm1', type: 'mining', data: { count: 2, ranking: [], top: [{ label: 'p=3', avg_return_pct: avg, summary: { avg_return_pct: avg }, sdl: doc(3) }] } },
  })
  const items = (...answers: Step[][]) => answers.map((steps) => ({ role: 'assistant' as const, text: '', steps, artifacts: [] }))

  it('names whose backtest the statistics show', () => {
    const bt = (avg: number) => btStep('backtest', { status: 'done', avg_return_pct: avg })
    const scratch = { last_backtest: { avg_return_pct: 9, results: [] } }
    const cases: [string, ReturnType<typeof items>, unknown, string, unknown][] = [
      ['own backtest, the latest: the scratch', items([sdlStep('translate_strategy', doc()), bt(4)]), doc(), '统计 · v1 的回测', 9],
      ['own backtest before a later one', items([sdlStep('translate_strategy', doc()), bt(4), sdlStep('refine_strategy', doc(30)), bt(5)]), doc(), '统计 · v1 的回测', 4],
      ['same as v1', items([sdlStep('translate_strategy', doc()), bt(4), sdlStep('refine_strategy', doc(30)), bt(5), sdlStep('refine_strategy', doc(20, 'x'))]), doc(20, 'x'), '统计 · v3 与 v1 相同，沿用 v1 的回测', 4],
      ['no backtest yet', items([sdlStep('translate_strategy', doc())]), doc(), '统计 · v1 还没有回测，可以让 Agent 回测一下当前版本', undefined],
      ['a grid’s best trial', items([sdlStep('translate_strategy', doc()), mining(7)]), doc(3), '统计 · v2 的回测', 9],
    ]
    for (const [what, list, current, title, avg] of cases) {
      const sv = sessionVersions(list.map((i) => i.steps), current)
      const got = statsChoice('mine', sv, scratch, list, t)
      expect([what, got.title, got.summary?.avg_return_pct]).toEqual([what, title, avg])
    }
    expect(statsChoice('watch', sessionVersions([], undefined), scratch, [], t)).toMatchObject({ title: '统计', summary: scratch.last_backtest })
  })
})

describe('catalogues', () => {
  it('have the same assistant keys in both languages', () => {
    const keys = (o: object, prefix = ''): string[] =>
      Object.entries(o).flatMap(([k, v]) => (v && typeof v === 'object' ? keys(v, `${prefix}${k}.`) : [`${prefix}${k}`]))
    expect(keys({ ...aiEn, ...agentEn }).sort()).toEqual(keys({ ...aiZh, ...agentZh }).sort())
  })
})

describe('stored settings', () => {
  afterEach(() => localStorage.clear())
  it('opens in mode "mine" and a 340 pixel side pane unless a valid value is stored', () => {
    expect([storedMode(), storedSideWidth()]).toEqual(['mine', 340])
    localStorage.setItem('sw_agent_mode', 'watch')
    localStorage.setItem('sw_agent_side_w', '900')
    expect([storedMode(), storedSideWidth()]).toEqual(['watch', 340])
    localStorage.setItem('sw_agent_mode', 'pattern')
    localStorage.setItem('sw_agent_side_w', '500')
    expect([storedMode(), storedSideWidth()]).toEqual(['mine', 500])
  })
})
