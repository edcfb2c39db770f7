// The web application's one writer of the settings file. Every change reads the record, changes
// only its own keys and writes it back, one change at a time, so that the language, the theme,
// the example-strategy seeding keys and the chart settings never overwrite each other's work.
import { GetConfig, SaveConfig, type Config } from '../bridge'

let queue: Promise<unknown> = Promise.resolve()

// Applies `change` to the current record and saves it; the answer is the record as saved.
// A failed read or write rejects this change only; the next one runs as usual.
export function updateSettingsFile(change: Partial<Config> | ((config: Config) => void)): Promise<Config> {
  const run = async () => {
    const config = await GetConfig()
    if (typeof change === 'function') change(config)
    else Object.assign(config, change)
    await SaveConfig(config)
    return config
  }
  const next = queue.then(run, run)
  queue = next.catch(() => undefined)
  return next
}
