// Assistant turns that run while the user is elsewhere: which sessions have a turn in progress,
// which one ended last, the chart context a session was started with, and prompts waiting to be
// sent when the assistant view opens a session.
import { computed, reactive, ref } from 'vue'
import { engineBaseUrl } from '../api/engine'
import { AgentChat, AgentCreateSession, type AgentChatResult, type AgentSession } from '../bridge'

export interface SessionContext {
  symbol?: string
  symbolName?: string
  period?: string
}

const running = reactive(new Set<string>())
const finished = ref<{ id: string; at: number } | null>(null)
const sessionContext = reactive(new Map<string, SessionContext>())
const pendingPrompts = new Map<string, string>()

function markRunning(id: string): void {
  running.add(id)
}

function markDone(id: string): void {
  running.delete(id)
  finished.value = { id, at: Date.now() }
}

async function startSession(title = '', context?: SessionContext): Promise<AgentSession> {
  const session = await AgentCreateSession(title ?? '')
  if (context && session?.id) sessionContext.set(session.id, { ...context })
  return session
}

// A failed call answers as the assistant's own failures do: success false with the error text.
async function runInBackground(req: {
  sessionId: string
  message: string
  mode?: string
  marketId?: number
}): Promise<AgentChatResult | undefined> {
  if (!req.sessionId || !req.message) return undefined
  markRunning(req.sessionId)
  try {
    return await AgentChat({
      session_id: req.sessionId,
      message: req.message,
      mode: req.mode ?? 'pattern',
      market_id: req.marketId ?? 1,
      engine_url: engineBaseUrl(),
    })
  } catch (err) {
    return { success: false, message: err instanceof Error ? err.message : String(err) }
  } finally {
    markDone(req.sessionId)
  }
}

export function useAgentRuns() {
  return {
    running,
    finished,
    sessionContext,
    anyRunning: computed(() => running.size > 0),
    isRunning: (id: string) => running.has(id),
    markRunning,
    markDone,
    startSession,
    runInBackground,
    setPendingPrompt: (id: string, text: string) => void pendingPrompts.set(id, text),
    takePendingPrompt(id: string): string {
      const text = pendingPrompts.get(id) ?? ''
      pendingPrompts.delete(id)
      return text
    },
  }
}
