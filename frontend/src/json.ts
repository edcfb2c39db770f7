// JSON values read from outside the page's own code (the program, the services, browser
// storage): an object of them, and the test that a value is one.
export type Json = Record<string, unknown>

export const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v)
