export default {
  appName: 'LanQuant',
  window: {
    minimise: 'Minimise',
    maximise: 'Maximise',
    close: 'Close',
  },
}
