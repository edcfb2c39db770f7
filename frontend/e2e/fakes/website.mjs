// A fake of the maker's website on 127.0.0.1 for the end-to-end tests: the update check
// announcing version 3.1.4, its installer (100000 bytes, sent in pieces) with a signature
// file beside it, and the account's AI token for the session "tok-e2e".
import { createServer } from 'node:http'

export const INSTALLER_BYTES = 100000

export async function startFakeWebsite() {
  const requests = []
  let base = ''
  const installer = Buffer.alloc(INSTALLER_BYTES, 'lanquant-installer ')
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    requests.push({ path: url.pathname, query: Object.fromEntries(url.searchParams), auth: req.headers.authorization ?? '' })
    const json = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify(body))
    }
    if (url.pathname === '/wp-json/vendrel/v1/check-update') {
      return json(200, {
        has_update: true,
        data: {
          version: '3.1.4',
          version_code: 314,
          version_name: 'v3.1.4',
          description: '修复若干问题',
          download_url: `${base}/files/LanQuant-3.1.4.run?channel=e2e`,
          file_size: '98 KB',
          is_forced: false,
          min_supported_version: '3.0.0',
        },
      })
    }
    if (url.pathname === '/files/LanQuant-3.1.4.run') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(installer.length) })
      for (let at = 0; at < installer.length; at += 25000) {
        res.write(installer.subarray(at, at + 25000))
        await new Promise((r) => setTimeout(r, 50))
      }
      return res.end()
    }
    if (url.pathname === '/files/LanQuant-3.1.4.run.sig') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' })
      return res.end(Buffer.alloc(64, 7))
    }
    if (url.pathname === '/wp-json/vendrel-wechat/v1/ai-token') {
      if (req.headers.authorization === 'Bearer tok-e2e') return json(200, { token_key: 'ak-e2e' })
      return json(403, { code: 'invalid_session', message: 'Invalid session.' })
    }
    res.writeHead(404)
    res.end()
  })
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok))
  base = `http://127.0.0.1:${server.address().port}`
  return {
    url: base,
    requests,
    close: () => new Promise((ok) => server.close(ok)),
  }
}
