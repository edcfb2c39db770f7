export default {
  appName: '岚桉量化',
  window: {
    minimise: '最小化',
    maximise: '最大化',
    close: '关闭',
  },
}
