// The constructors the factory calls, one per indicator type, grouped by family.
//
// The factory (factory.cc) owns every default and clamp: each argument here is final (windows
// are at least 1 and at most kMaxWindow), and a builder only constructs its instance. Each
// family defines its builders in its own file (ma.cc, oscillators.cc, ...).
//
// A builder that returns nullptr is reported by the factory as "indicator type X is not built
// yet"; every type of the table has a real builder.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/indicators/indicator.h"

namespace tamor::indicators {

using IndicatorPtr = std::unique_ptr<Indicator>;

// Moving averages (ma.cc).
IndicatorPtr MakeSMA(int64_t window);
IndicatorPtr MakeEMA(int64_t window, double alpha);
IndicatorPtr MakeWMA(int64_t window);
IndicatorPtr MakeDEMA(int64_t window, double alpha);
IndicatorPtr MakeTEMA(int64_t window, double alpha);

// Close-based oscillators (oscillators.cc).
IndicatorPtr MakeRSI(int64_t window);
// Each EMA's factor is 2 / (window + 1).
IndicatorPtr MakeMACD(int64_t fast, int64_t slow, int64_t signal);
IndicatorPtr MakeMomentum(int64_t window);
IndicatorPtr MakeROC(int64_t window);
IndicatorPtr MakeTRIX(int64_t window, double alpha);
// rsi_window as the definition gives it (at least 1); NewStochRSI raises the RSI's own window
// to 2 and keeps this value as rsiPeriod.
IndicatorPtr MakeStochRSI(int64_t rsi_window, int64_t stoch_window, int64_t k_window,
                          int64_t d_window);

// Close-based volatility (volatility.cc).
IndicatorPtr MakeBollinger(int64_t window, double k_mult);
IndicatorPtr MakeStdDev(int64_t window);
IndicatorPtr MakeHistoricalVolatility(int64_t window, int64_t annual_days);

// China-market classics (cn_classics.cc).
IndicatorPtr MakeBIAS(int64_t window);
IndicatorPtr MakeDMA(int64_t short_window, int64_t long_window, int64_t ama_window);
IndicatorPtr MakeBBI(int64_t w1, int64_t w2, int64_t w3, int64_t w4);
IndicatorPtr MakePSY(int64_t window);
IndicatorPtr MakeVR(int64_t window);
IndicatorPtr MakeARBR(int64_t window);

// Trend and range (trend.cc).
IndicatorPtr MakeADX(int64_t window);
IndicatorPtr MakeATR(int64_t window);
IndicatorPtr MakeSAR(double af_step, double af_max);
IndicatorPtr MakeSuperTrend(int64_t window, double k_mult);
IndicatorPtr MakeAroon(int64_t window);

// High-low oscillators (hl_oscillators.cc).
IndicatorPtr MakeCCI(int64_t window);
IndicatorPtr MakeWilliamsR(int64_t window);
IndicatorPtr MakeKDJ(int64_t window, int64_t k_smooth, int64_t d_smooth);
IndicatorPtr MakeStoch(int64_t window, int64_t k_window, int64_t d_window);
IndicatorPtr MakeUO(int64_t w1, int64_t w2, int64_t w3);

// Price channels (channels.cc). Keltner's EMA has the window and factor 2 / (window + 1).
IndicatorPtr MakeKeltner(int64_t window, double k_mult);
IndicatorPtr MakeDonchian(int64_t window);

// Volume (volume.cc).
IndicatorPtr MakeOBV();
IndicatorPtr MakeAD();
IndicatorPtr MakeCMF(int64_t window);
IndicatorPtr MakeMFI(int64_t window);
IndicatorPtr MakeVWAP();
IndicatorPtr MakeVolumeAvg(int64_t window);
IndicatorPtr MakeVolumeBreakout(int64_t short_window, int64_t long_window);

}  // namespace tamor::indicators
