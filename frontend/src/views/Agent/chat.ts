// The assistant page's chat state: items built from stored messages, the live "agent:event"
// events applied to the answer being written, a turn's result merged in, the mapped error
// messages, the scratch and the one-line state of a session, and the page's stored settings.
import type { AgentArtifact, AgentDoc, AgentEvent, AgentMessage, AgentScratch } from '../../bridge'
import { readStorage } from '../../storage/keys'
import { restoredWidth } from '../../components/workbench/split'
import { finiteOf, type Tr } from './brief'
import type { MineTrial, Step, StepProgress } from './timeline'
import { type Json, isObject } from '../../json'

export interface UserItem {
  role: 'user'
  text: string
}
export interface AssistantItem {
  role: 'assistant'
  text: string
  steps: Step[]
  artifacts: AgentArtifact[]
}
export type ChatItem = UserItem | AssistantItem

// ---- Stored settings ----
export const MODE_KEY = 'sw_agent_mode'
export const SIDE_WIDTH_KEY = 'sw_agent_side_w'
export const SIDE_BOUNDS = { min: 280, max: 640, initial: 340 }
export type AgentMode = 'watch' | 'mine'

export const storedMode = (): AgentMode => (readStorage(MODE_KEY) === 'watch' ? 'watch' : 'mine')
export const storedSideWidth = (): number => restoredWidth(readStorage(SIDE_WIDTH_KEY), SIDE_BOUNDS)

// ---- Steps ----
function artifactOf(v: unknown): AgentArtifact | undefined {
  if (!isObject(v) || typeof v.id !== 'string' || typeof v.type !== 'string') return undefined
  return v as unknown as AgentArtifact
}

function argsOf(v: unknown): Json | null {
  if (isObject(v)) return v
  if (typeof v === 'string' && v.trim()) {
    try {
      const parsed = JSON.parse(v)
      return isObject(parsed) ? parsed : null
    } catch {
      return null
    }
  }
  return null
}

export function stepFrom(e: Json): Step {
  return {
    id: typeof e.id === 'string' ? e.id : undefined,
    step: finiteOf(e.step),
    event: typeof e.event === 'string' && e.event ? e.event : 'tool',
    name: typeof e.name === 'string' ? e.name : undefined,
    intent: typeof e.intent === 'string' ? e.intent : undefined,
    args: argsOf(e.args),
    status: typeof e.status === 'string' && e.status ? e.status : 'ok',
    detail: typeof e.detail === 'string' ? e.detail : undefined,
    latency_ms: finiteOf(e.latency_ms),
    cost: finiteOf(e.cost),
    started_at: finiteOf(e.started_at),
    artifact: artifactOf(e.artifact),
  }
}

function stepOfMessage(m: AgentMessage): Step {
  const content = m.content ?? ''
  if (/^\s*\{\s*"v"\s*:/.test(content)) {
    try {
      const rec = JSON.parse(content)
      if (isObject(rec) && (finiteOf(rec.v) ?? 0) >= 2) {
        const step = stepFrom(rec)
        step.name ||= m.tool_name
        return step
      }
    } catch {
      // an unreadable record shows as its text
    }
  }
  return { event: 'tool', name: m.tool_name, detail: content, id: m.tool_call_id, status: 'ok' }
}

export function itemsFromMessages(messages: readonly AgentMessage[]): ChatItem[] {
  const items: ChatItem[] = []
  let waiting: Step[] = []
  for (const m of messages) {
    if (m.role === 'tool') waiting.push(stepOfMessage(m))
    else if (m.role === 'assistant') {
      items.push({ role: 'assistant', text: m.content ?? '', steps: waiting, artifacts: [] })
      waiting = []
    } else if (m.role === 'user') items.push({ role: 'user', text: m.content ?? '' })
  }
  if (waiting.length) items.push({ role: 'assistant', text: '', steps: waiting, artifacts: [] })
  return items
}

// The items reloaded after a turn take, in order, the artifacts of the items shown before, and
// their steps where the stored ones are missing.
export function carryOver(reloaded: ChatItem[], shown: readonly ChatItem[]): ChatItem[] {
  const before = shown.filter((i): i is AssistantItem => i.role === 'assistant')
  let k = 0
  for (const item of reloaded) {
    if (item.role !== 'assistant') continue
    const old = before[k++]
    if (!old) break
    if (!item.artifacts.length) item.artifacts = old.artifacts
    if (!item.steps.length) item.steps = old.steps
  }
  return reloaded
}

// ---- Scratch ----
export function readScratch(v: unknown): AgentScratch {
  if (isObject(v)) return v as AgentScratch
  if (typeof v === 'string' && v.trim()) {
    try {
      const parsed = JSON.parse(v)
      return isObject(parsed) ? (parsed as AgentScratch) : {}
    } catch {
      return {}
    }
  }
  return {}
}

export function sessionScratch(s: { scratch?: unknown; scratch_json?: unknown } | null | undefined): AgentScratch {
  if (!s) return {}
  const fromJson = readScratch(s.scratch_json)
  return Object.keys(fromJson).length ? fromJson : readScratch(s.scratch)
}

export function upsertDoc(scratch: AgentScratch, doc: AgentDoc): AgentScratch {
  const docs = [...(scratch.docs ?? [])]
  const at = docs.findIndex((d) => d.id === doc.id)
  if (at >= 0) docs[at] = doc
  else docs.push(doc)
  return { ...scratch, docs }
}

// A saved document replaces its copy in the scratch and in the answers' artifacts.
export function replaceDoc(scratch: AgentScratch, items: readonly ChatItem[], doc: AgentDoc): AgentScratch {
  for (const item of items) {
    if (item.role !== 'assistant') continue
    for (const a of item.artifacts) {
      if (isObject(a.data) && (a.data.id === doc.id || (!a.data.id && a.id === doc.id))) a.data = { ...a.data, title: doc.title, body_md: doc.body_md }
    }
  }
  return upsertDoc(scratch, doc)
}

const signedOne = (v: number) => `${v > 0 ? '+' : ''}${v.toFixed(1)}%`

export function sessionStateLine(scratch: AgentScratch, t: Tr): string {
  const bt = isObject(scratch.last_backtest) ? scratch.last_backtest : undefined
  const avg = bt ? finiteOf(bt.avg_return_pct) : undefined
  if (avg !== undefined) return t('agent.stateBacktest', { v: signedOne(avg) })
  if (isObject(scratch.last_screen)) return t('agent.stateScreen', { n: finiteOf(scratch.last_screen.hit_count) ?? 0 })
  if (isObject(scratch.exported_sql)) {
    const e = scratch.exported_sql
    const n = finiteOf(e.row_count) ?? (Array.isArray(e.rows) ? e.rows.length : 0)
    return t('agent.stateRows', { n })
  }
  if (scratch.sdl) return t('agent.stateDraft')
  return t('agent.stateNone')
}

// ---- Mapped messages ----
const CREDIT = ['quota is not enough', 'insufficient_user_quota', 'insufficient quota', 'empty_model_reply', 'payment required', '额度不足', '岚桉币余额不足', '岚桉币不足', '岚桉币已用完']
const CONNECTION = [
  'chat/completions', 'wsarecv', 'connection attempt failed', 'did not properly respond', 'failed to respond', 'econnrefused',
  'etimedout', 'enotfound', 'connectex', 'dial tcp', 'i/o timeout', 'tls handshake', 'eof',
]
const NO_KEY = ['api key', '未配置 ai', '请先微信登录后再同步 ai key']

export interface Mapped {
  text: string
  credit: boolean
}

export function mapError(raw: string | undefined, t: Tr): Mapped {
  const text = (raw ?? '').trim() || t('agent.callFailed')
  const low = text.toLowerCase()
  if (CREDIT.some((k) => low.includes(k)) || /(?<![\d.])402(?![\d.])/.test(low)) return { text: t('agent.creditMessage'), credit: true }
  if (CONNECTION.some((k) => low.includes(k))) return { text: t('agent.connectFailed'), credit: false }
  if (NO_KEY.some((k) => low.includes(k))) return { text: t('agent.loginFirst'), credit: false }
  return { text, credit: false }
}

// ---- Live events ----
function findStep(item: AssistantItem, id: unknown, name: string | undefined): Step | undefined {
  if (typeof id === 'string' && id) {
    const byId = item.steps.find((s) => s.id === id)
    if (byId) return byId
  }
  for (let i = item.steps.length - 1; i >= 0; i--) {
    const s = item.steps[i]
    if (s.status === 'running' && s.name === name) return s
  }
  return undefined
}

function applyProgress(step: Step, data: Json): void {
  if (data.kind === 'mine') {
    const was = step.progress?.kind === 'mine' ? step.progress : undefined
    const trials: MineTrial[] = [...(was?.trials ?? [])]
    const p: StepProgress = {
      kind: 'mine',
      done: finiteOf(data.done) ?? was?.done,
      total: finiteOf(data.total) ?? was?.total,
      labels: Array.isArray(data.labels) ? data.labels.map(String) : was?.labels,
      current: typeof data.current === 'string' ? data.current : was?.current,
      trials,
    }
    if (isObject(data.trial) && typeof data.trial.label === 'string') {
      const trial = data.trial as unknown as MineTrial
      const at = trials.findIndex((x) => x.label === trial.label)
      if (at >= 0) trials[at] = trial
      else trials.push(trial)
      p.current = undefined
    }
    step.progress = p
    return
  }
  // A mining step's inner backtest reports job progress: it keeps the trials.
  const base = step.progress?.kind === 'mine' ? step.progress : { kind: 'job' }
  step.progress = { ...base, progress: finiteOf(data.progress), message: typeof data.message === 'string' ? data.message : undefined }
}

// Applies one event to the answer being written; false when it belongs to another session.
export function applyEvent(item: AssistantItem, e: AgentEvent, sessionId: string, scratch: { value: AgentScratch }, t: Tr, now = Date.now()): boolean {
  if (e.session_id && e.session_id !== sessionId) return false
  const data = isObject(e.data) ? e.data : {}
  switch (e.type) {
    case 'text_delta':
      item.text += e.delta ?? ''
      break
    case 'tool_start':
      item.steps.push({
        ...stepFrom({ id: data.id, step: data.step, intent: data.intent, args: data.args }),
        name: e.name,
        status: 'running',
        started_at: finiteOf(data.started_at) ?? now,
      })
      break
    case 'tool_progress': {
      const step = findStep(item, data.id, e.name)
      if (step) applyProgress(step, data)
      break
    }
    case 'artifact': {
      const a = artifactOf(data)
      if (!a) break
      const at = item.artifacts.findIndex((x) => x.id === a.id)
      if (at >= 0) item.artifacts[at] = a
      else item.artifacts.push(a)
      if (a.type === 'doc' && isObject(a.data) && typeof a.data.id === 'string') scratch.value = upsertDoc(scratch.value, a.data as unknown as AgentDoc)
      break
    }
    case 'tool_result': {
      const step = findStep(item, data.id, e.name)
      if (!step) break
      step.status = (typeof data.status === 'string' && data.status) || e.status || 'ok'
      step.detail = e.summary
      step.latency_ms = finiteOf(data.latency_ms)
      step.cost = finiteOf(data.cost)
      if (e.artifact_id) step.artifact = item.artifacts.find((a) => a.id === e.artifact_id) ?? step.artifact
      break
    }
    case 'error':
      if (!item.text) item.text = mapError(e.message, t).text
      break
  }
  return true
}

// ---- Result of a turn ----
export interface TurnResultLike {
  success: boolean
  message?: string
  final?: string
  steps?: unknown[]
  artifacts?: unknown[]
  scratch?: unknown
}

export function mergeResult(item: AssistantItem, r: TurnResultLike, scratch: { value: AgentScratch }, t: Tr): Mapped | null {
  let mapped: Mapped | null = null
  if (r.success) {
    if (typeof r.final === 'string' && r.final) item.text = r.final
  } else {
    mapped = mapError(r.message, t)
    item.text = mapped.text
  }
  const steps = Array.isArray(r.steps) ? r.steps.filter(isObject).map((s) => stepFrom(s)) : []
  if (steps.length && (steps.some((s) => s.id) || !item.steps.length)) item.steps = steps
  if (r.success && Array.isArray(r.artifacts)) item.artifacts = r.artifacts.map(artifactOf).filter((a): a is AgentArtifact => !!a)
  const next = readScratch(r.scratch)
  if (Object.keys(next).length) scratch.value = next
  return mapped
}

export const QUIET_TEXTS = ['已取消']
export const isQuiet = (text: string) => QUIET_TEXTS.includes(text) || text.includes('已达到最大工具步数')
export const DONE_TEXTS = ['已完成', '已完成。']

// "{label} M/D H:MM" for a strategy saved without a pending name.
export function defaultSaveName(label: string, at: Date = new Date()): string {
  return `${label} ${at.getMonth() + 1}/${at.getDate()} ${at.getHours()}:${String(at.getMinutes()).padStart(2, '0')}`
}

// A date-time cell shows its date only.
export function cellText(v: unknown): string {
  if (v === null || v === undefined) return ''
  const s = typeof v === 'object' ? JSON.stringify(v) : String(v)
  const m = /^(\d{4}-\d{2}-\d{2})[T ]\d{2}:\d{2}/.exec(s)
  return m ? m[1] : s
}
