// Timing helpers of the web paint benchmarks: the median and spread of samples, and the page's
// clock (performance.now(), counted from the navigation's start) when a selector first matches.
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
export const spread = (xs) => `min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, ${xs.length} loads`

export const shownAt = (page, selector) =>
  page.waitForFunction((s) => document.querySelector(s) && performance.now(), selector, { polling: 'raf', timeout: 60000 }).then((h) => h.jsonValue())
