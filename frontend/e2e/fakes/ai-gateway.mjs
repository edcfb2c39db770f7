// A fake of the AI gateway on 127.0.0.1 for the end-to-end tests: the chat-completions route
// answers from a script of replies, one per request in order, each a list of chunks sent as
// server-sent events and closed with "data: [DONE]", or an object: {json, status} answers that
// body (a plain completion, or a refusal such as 402), {hold: true} keeps the request open
// until release() ends it with a server error, and delayMs (with chunks or json) answers after a
// pause. The usage route answers a large balance. Requests without "Authorization: Bearer <key>"
// are refused (401). With `held`, every chat reply waits until release() is called, so a test
// can look at a turn while it runs.
import { createServer } from 'node:http'

// A streamed reply calling one tool, then one writing the pieces of text.
export const toolCall = (id, name, args) => [
  { choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id, type: 'function', function: { name, arguments: args } }] } }] },
  { choices: [{ index: 0, delta: {}, finish_reason: 'tool_calls' }] },
]
// A plain (not streamed) completion whose message is `content`, as the strategy translator asks.
export const completion = (content) => ({ json: { choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }] } })
export const text = (...pieces) => [
  ...pieces.map((p) => ({ choices: [{ index: 0, delta: { content: p } }] })),
  { choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] },
]

export async function startFakeAIGateway({ key, script, held = false }) {
  const replies = [...script]
  const requests = []
  let openGate
  const gate = held ? new Promise((ok) => (openGate = ok)) : Promise.resolve()
  const server = createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1')
      requests.push({ path: url.pathname, auth: req.headers.authorization ?? '', body })
      if (req.headers.authorization !== `Bearer ${key}`) {
        res.writeHead(401, { 'Content-Type': 'application/json' })
        res.end(JSON.stringify({ error: { code: 'unauthorized', message: 'bad key' } }))
        return
      }
      if (url.pathname === '/api/usage/token') {
        res.writeHead(200, { 'Content-Type': 'application/json' })
        res.end(JSON.stringify({ total_available: 50000000 }))
        return
      }
      const reply = url.pathname === '/v1/chat/completions' ? replies.shift() : undefined
      if (!reply) {
        res.writeHead(500, { 'Content-Type': 'application/json' })
        res.end(JSON.stringify({ error: { code: 'script_exhausted', message: 'no reply left' } }))
        return
      }
      if (reply.hold) {
        holding.push(res)
        return
      }
      const answer = () => {
        if (reply.json) {
          res.writeHead(reply.status ?? 200, { 'Content-Type': 'application/json' })
          res.end(JSON.stringify(reply.json))
          return
        }
        res.writeHead(200, { 'Content-Type': 'text/event-stream' })
        for (const chunk of reply.chunks ?? reply) res.write(`data: ${JSON.stringify(chunk)}\n\n`)
        res.end('data: [DONE]\n\n')
      }
      void gate.then(() => (reply.delayMs ? setTimeout(answer, reply.delayMs) : answer()))
    })
  })
  const holding = []
  // Opens the gate and ends every held request with a server error.
  const release = () => {
    openGate?.()
    for (const res of holding.splice(0)) {
      res.writeHead(500, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify({ error: { code: 'released', message: 'released' } }))
    }
  }
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok))
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    release,
    // Scripts more replies after the ones left.
    push: (...more) => replies.push(...more),
    close: () => {
      release() // a held reply would keep the server from closing
      return new Promise((ok) => server.close(ok))
    },
  }
}
