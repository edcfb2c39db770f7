// Saving a file the page made (a recording, a picture) as a download. In the desktop window a
// download opens the shell's save dialog, and the window tells how it ended with the event
// "download"; a browser keeps a download itself and tells nothing.
import { getTransport } from './transport'

export const DOWNLOAD_EVENT = 'download'

export interface DownloadEnd {
  name: string
  status: 'saved' | 'cancelled' | 'failed'
  path?: string
  error?: string
}

export type DownloadOutcome = 'saved' | 'cancelled'

// Resolves once the file is saved or the user cancelled the dialog; a failed save rejects
// with its reason.
export function downloadFile(blob: Blob, name: string): Promise<DownloadOutcome> {
  const transport = getTransport()
  const url = URL.createObjectURL(blob)
  const ended =
    transport.kind === 'desktop'
      ? new Promise<DownloadOutcome>((resolve, reject) => {
          const off = transport.on(DOWNLOAD_EVENT, (payload) => {
            const end = payload as DownloadEnd
            if (end?.name !== name) return
            off()
            if (end.status === 'saved') resolve('saved')
            else if (end.status === 'cancelled') resolve('cancelled')
            else reject(new Error(end.error || 'download failed'))
          })
        })
      : Promise.resolve<DownloadOutcome>('saved')
  const a = document.createElement('a')
  a.href = url
  a.download = name
  a.click()
  // The blob must outlive the dialog in the window; a browser has read it within moments.
  void ended.catch(() => undefined).finally(() => setTimeout(() => URL.revokeObjectURL(url), 10_000))
  return ended
}
