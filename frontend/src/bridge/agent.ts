// The records of the assistant's methods and its "agent:event" events. Keys are the JSON keys
// the program reads and writes; optional members are those it leaves out when empty. Times are
// Unix seconds unless named otherwise.

// One assistant session. The decoded scratch ("scratch") comes with AgentGetSession only.
export interface AgentSession {
  id: string
  title: string
  scratch_json: string
  scratch?: AgentScratch
  created_at: number
  updated_at: number
}

// One stored message; a "tool" message's content is the step's record ({"v": 2, ...}).
export interface AgentMessage {
  id: number
  session_id: string
  role: 'user' | 'assistant' | 'tool'
  content: string
  tool_name?: string
  tool_call_id?: string
  created_at: number
}

export interface AgentDoc {
  id: string
  title: string
  body_md: string
  version: number
  outline?: string[]
}

// The session's working state as the program stores it.
export interface AgentScratch {
  sdl?: unknown
  strategy_id?: number
  last_backtest?: unknown
  last_screen?: unknown
  last_sql?: unknown
  last_query?: unknown
  exported_sql?: unknown
  pending_save?: { id: string; name: string; sdl_json: string }
  pending_review?: { id: string; title: string; note: string; sql: string; viz: string }
  docs?: AgentDoc[]
}

export interface AgentArtifact {
  id: string
  type: 'table' | 'backtest' | 'doc' | 'stats' | 'file' | 'mining' | 'sdl'
  summary?: string
  data?: unknown
}

// One tool step of a turn; started_at in Unix milliseconds.
export interface StepEvent {
  step: number
  event: string
  name?: string
  detail?: string
  latency_ms?: number
  id?: string
  intent?: string
  args?: Record<string, unknown>
  status?: 'running' | 'ok' | 'error' | 'canceled'
  cost?: number
  started_at?: number
  artifact?: AgentArtifact
}

// One turn. The program puts the account's AI token in itself; api_key need not be sent.
export interface AgentChatRequest {
  session_id: string
  message: string
  mode: string
  market_id: number
  engine_url: string
  api_key?: string
}

export interface AgentChatResult {
  success: boolean
  message: string
  final?: string
  steps?: StepEvent[]
  scratch?: AgentScratch
  artifacts?: AgentArtifact[]
}

// Payload of "agent:event", stamped with the session of its turn.
export interface AgentEvent {
  type: 'text_delta' | 'tool_start' | 'tool_progress' | 'artifact' | 'tool_result' | 'error'
  session_id?: string
  delta?: string
  name?: string
  summary?: string
  artifact_id?: string
  job_id?: string
  status?: string
  code?: string
  message?: string
  balance?: unknown
  cost_breakdown?: unknown
  data?: unknown
}
export const AGENT_EVENT = 'agent:event'

export interface AgentConfirmSaveRequest {
  session_id: string
  name?: string
}

export interface AgentConfirmReviewRequest {
  session_id: string
  title?: string
  dashboard_id?: number
}

export interface AgentSaveDocRequest {
  session_id: string
  id?: string
  title?: string
  body_md: string
}

export interface AITranslateRequest {
  api_key?: string
  description?: string
  current_sdl?: unknown
  instruction?: string
}

export interface TranslateResult {
  success: boolean
  message: string
  sdl?: unknown
  balance?: AIBalance
}

// The credit balance; "available" is null for an unlimited account.
export interface AIBalance {
  available: number | null
  unlimited: boolean
  total_granted: number
  total_used: number
}
