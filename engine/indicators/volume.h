// Volume indicators: on-balance volume (OBV), the accumulation/distribution line (AD), Chaikin
// money flow (CMF), the money flow index (MFI), the volume-weighted average price (VWAP), the
// average volume (VolumeAvg) and the volume surge ratio (VolumeBreakout). Each has one line,
// its Value(). None reads the open.
//
// TP = (high + low + close) / 3; the money flow multiplier MFM = ((C − L) − (H − C)) / (H − L),
// 0 on a bar with H = L.
//
// Readiness: OBV, AD, VWAP after 1 commit; CMF, MFI, VolumeAvg after p; VolumeBreakout after
// its long window l.
// Zero divisors: CMF 0, MFI 100 (no negative flow), VWAP the close, VolumeBreakout 1. Fed
// close-only (volume 0): OBV and AD stay 0, CMF 0, MFI 100, VWAP the close, VolumeAvg 0,
// VolumeBreakout 1.
//
// VWAP restarts at every committed bar: its value is that bar's TP (or close, without volume),
// and a live bar weighs its TP with the last committed one. A live value therefore differs from
// what committing the same bar gives.
#pragma once

#include <cstdint>

#include "engine/indicators/indicator.h"
#include "engine/indicators/window.h"

namespace tamor::indicators {

// A close that cannot be compared with the previous one (NaN) leaves the total unknown: NaN.
class OBV final : public OHLCVIndicator {
 public:
  OBV() = default;

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return has_prev_; }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  // The running total after a bar with this close and volume.
  double Step(double close, double volume) const;

  double prev_c_ = 0;
  bool has_prev_ = false;
  double obv_ = 0;
  double val_ = 0;
};

class AD final : public OHLCVIndicator {
 public:
  AD() = default;

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return ready_; }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  double ad_ = 0;
  double val_ = 0;
  bool ready_ = false;
};

class CMF final : public OHLCVIndicator {
 public:
  explicit CMF(int64_t period);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return vol_buf_.full(); }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;
  Ring mfv_buf_;  // money flow volumes of the last p committed bars
  Ring vol_buf_;  // their volumes
  double val_ = 0;
};

class MFI final : public OHLCVIndicator {
 public:
  explicit MFI(int64_t period);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return pos_buf_.full(); }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;
  double prev_tp_ = 0;
  bool has_prev_ = false;
  Ring pos_buf_;  // positive money flows of the last p committed bars
  Ring neg_buf_;  // negative money flows of the same bars
  double val_ = 0;
};

class VWAP final : public OHLCVIndicator {
 public:
  VWAP() = default;

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return day_ >= 1; }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  double cum_tpv_ = 0;
  double cum_vol_ = 0;
  double val_ = 0;
  int64_t day_ = 0;  // committed bars
};

class VolumeAvg final : public OHLCVIndicator {
 public:
  explicit VolumeAvg(int64_t period);  // period >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return buf_.full(); }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  int64_t period_;
  Ring buf_;  // volumes of the last p committed bars
  double val_ = 0;
};

// Mean of the last s volumes up to this bar over the mean of the l volumes before it.
class VolumeBreakout final : public OHLCVIndicator {
 public:
  VolumeBreakout(int64_t short_period, int64_t long_period);  // both >= 1

  void DailyCloseOHLCV(double open, double high, double low, double close,
                       double volume) override;
  double NextOHLCV(double open, double high, double low, double close, double volume) override;
  bool Ready() const override { return buf_.full(); }
  double Value() const override { return Ready() ? val_ : kNaN; }

 private:
  // The ratio for a bar of this volume against the committed window.
  double RatioFor(double volume) const;

  int64_t short_period_;
  Ring buf_;  // volumes of the last l committed bars
  double val_ = 0;
};

}  // namespace tamor::indicators
