// The small Markdown renderer of answers and documents. Its output never carries markup from
// the text: HTML characters are escaped before any rule applies, and a link is made only for an
// http(s) address, written as an escaped attribute; the view opens links through the bridge.

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }
export const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => ESCAPES[c])

const HOLD = '\u0000'

// Inline rules on one line of raw text.
export function inline(raw: string): string {
  const held: string[] = []
  const hold = (html: string) => `${HOLD}${held.push(html) - 1}${HOLD}`
  let s = escapeHtml(raw.replaceAll(HOLD, ''))
  s = s.replace(/`([^`]+)`/g, (_, code: string) => hold(`<code>${code}</code>`))
  // Link targets are held before emphasis so that an underscore in an address stays as it is.
  const links: string[] = []
  s = s.replace(/\[([^\]\n]+)\]\((https?:\/\/[^\s()<>]+)\)/gi, (_, label: string, url: string) => {
    links.push(url)
    return `${HOLD}L${links.length - 1}${HOLD}${label}${HOLD}E${HOLD}`
  })
  s = s.replace(/\*\*(.+?)\*\*|__(.+?)__/g, (_, a?: string, b?: string) => `<strong>${a ?? b}</strong>`)
  s = s.replace(/(^|[^*\w])\*(?!\s)([^*]+?)\*(?!\w)|(^|[^_\w])_(?!\s)([^_]+?)_(?!\w)/g, (_, p1?: string, a?: string, p2?: string, b?: string) =>
    a !== undefined ? `${p1}<em>${a}</em>` : `${p2}<em>${b}</em>`,
  )
  s = s.replace(new RegExp(`${HOLD}L(\\d+)${HOLD}`, 'g'), (_, i: string) => `<a href="${links[Number(i)]}" data-md-link target="_blank" rel="noopener noreferrer">`)
  s = s.replaceAll(`${HOLD}E${HOLD}`, '</a>')
  s = s.replace(new RegExp(`${HOLD}(\\d+)${HOLD}`, 'g'), (_, i: string) => held[Number(i)])
  return s
}

const cells = (line: string) => {
  let s = line.trim()
  if (s.startsWith('|')) s = s.slice(1)
  if (s.endsWith('|')) s = s.slice(0, -1)
  return s.split('|').map((c) => c.trim())
}
const SEPARATOR = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)+\|?\s*$|^\s*\|\s*:?-+:?\s*\|\s*$/

export function renderMarkdown(text: string): string {
  const lines = String(text ?? '').replace(/\r\n/g, '\n').split('\n')
  const out: string[] = []
  let para: string[] = []
  let list: { tag: 'ul' | 'ol'; items: string[] } | null = null
  let quote: string[] = []
  const flush = () => {
    if (para.length) out.push(`<p>${inline(para.join(' '))}</p>`)
    para = []
    if (list) out.push(`<${list.tag}>${list.items.map((i) => `<li>${inline(i)}</li>`).join('')}</${list.tag}>`)
    list = null
    if (quote.length) out.push(`<blockquote>${quote.map(inline).join('<br>')}</blockquote>`)
    quote = []
  }
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]
    const fence = /^\s*```\s*([\w+-]*)\s*$/.exec(line)
    if (fence) {
      flush()
      const code: string[] = []
      for (i++; i < lines.length && !/^\s*```\s*$/.test(lines[i]); i++) code.push(lines[i])
      out.push(`<pre><code>${escapeHtml(code.join('\n'))}</code></pre>`)
      continue
    }
    if (line.trim() === '') {
      flush()
      continue
    }
    if (line.includes('|') && cells(line).length >= 2 && i + 1 < lines.length && SEPARATOR.test(lines[i + 1])) {
      flush()
      const head = cells(line)
      const rows: string[][] = []
      for (i += 2; i < lines.length && lines[i].includes('|') && lines[i].trim() !== ''; i++) rows.push(cells(lines[i]))
      i--
      const th = head.map((c) => `<th>${inline(c)}</th>`).join('')
      const body = rows.map((r) => `<tr>${r.map((c) => `<td>${inline(c)}</td>`).join('')}</tr>`).join('')
      out.push(`<table><thead><tr>${th}</tr></thead><tbody>${body}</tbody></table>`)
      continue
    }
    const heading = /^(#{1,3}) (.*)$/.exec(line)
    if (heading) {
      flush()
      const level = heading[1].length
      out.push(`<h${level + 2} class="md-h${level}">${inline(heading[2].trim())}</h${level + 2}>`)
      continue
    }
    if (/^\s*(-{3,}|\*{3,})\s*$/.test(line)) {
      flush()
      out.push('<hr>')
      continue
    }
    if (line.startsWith('> ') || line === '>') {
      if (para.length || list) flush()
      quote.push(line.slice(2))
      continue
    }
    const ul = /^\s*[-*+] (.*)$/.exec(line)
    const ol = ul ? null : /^\s*\d+[.)] (.*)$/.exec(line)
    if (ul || ol) {
      const tag = ul ? 'ul' : 'ol'
      if (para.length || quote.length || (list && list.tag !== tag)) flush()
      list ??= { tag, items: [] }
      list.items.push((ul ?? ol)![1])
      continue
    }
    if (list || quote.length) flush()
    para.push(line.trim())
  }
  flush()
  return out.join('')
}

// A document's body without a leading heading equal to its title and without a heading that
// repeats the one before it.
export function documentBody(body: string, title: string): string {
  const lines = String(body ?? '').replace(/\r\n/g, '\n').split('\n')
  const out: string[] = []
  let lastHeading = ''
  let leading = true
  for (const line of lines) {
    const h = /^#{1,3} (.*)$/.exec(line)
    if (h) {
      const text = h[1].trim()
      if ((leading && text === title.trim()) || text === lastHeading) {
        leading = false
        continue
      }
      lastHeading = text
    }
    if (line.trim() !== '') leading = false
    out.push(line)
  }
  return out.join('\n')
}
