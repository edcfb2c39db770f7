// The texts of the limit-up backtest page (`limitUp`): so far the minute-bar banner and its
// reasons, which the page's configuration module names.
export const limitUpZh = {
  limitUp: {
    minuteOn: '1 分钟 K 线（数据已预同步）',
    minuteOff: '仅日K线（分钟数据未启用）',
    reasonPattern: '形态「{type}」需分钟线区分',
    reasonSealTime: '封板时刻过滤',
    reasonZhaStop: '炸板止损',
    reasonTimeClose: '指定时间平仓',
  },
}
