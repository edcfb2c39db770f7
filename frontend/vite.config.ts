/// <reference types="vitest/config" />
/// <reference types="node" />
import { readFileSync } from 'node:fs'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import vuetify from 'vite-plugin-vuetify'

// The page's built-in service addresses are the program's: the build settings
// TAMOR_ENGINE_SERVICE_URL and TAMOR_WEBSITE_URL when given (desktop/build_frontend.cmake passes
// them), else the shipped values of engine/remote/endpoints.h.
function shippedAddress(name: string): string {
  const header = readFileSync(new URL('../engine/remote/endpoints.h', import.meta.url), 'utf8')
  const m = new RegExp(`#define ${name} "([^"]*)"`).exec(header)
  if (!m) throw new Error(`engine/remote/endpoints.h defines no ${name}`)
  return m[1]
}
const setting = (name: string) => process.env[name] || shippedAddress(name)

export default defineConfig({
  base: './',
  plugins: [vue(), vuetify({ autoImport: true })],
  define: {
    __LQ_ENGINE_SERVICE_URL__: JSON.stringify(setting('TAMOR_ENGINE_SERVICE_URL')),
    __LQ_WEBSITE_URL__: JSON.stringify(setting('TAMOR_WEBSITE_URL')),
    __LQ_MARKET_MODE__: JSON.stringify(process.env.TAMOR_MARKET_MODE || 'all'),
  },
  build: { outDir: 'dist', emptyOutDir: true, chunkSizeWarningLimit: 4096 },
  test: { environment: 'jsdom', include: ['src/**/*.test.ts'], server: { deps: { inline: ['vuetify'] } } },
})
