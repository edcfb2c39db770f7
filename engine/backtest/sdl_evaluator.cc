#include "engine/backtest/sdl_evaluator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <typeinfo>
#include <utility>

#include "engine/common/gofmt.h"
#include "engine/indicators/channels.h"
#include "engine/indicators/cn_classics.h"
#include "engine/indicators/hl_oscillators.h"
#include "engine/indicators/lines.h"
#include "engine/indicators/ma.h"
#include "engine/indicators/oscillators.h"
#include "engine/indicators/trend.h"
#include "engine/indicators/volatility.h"
#include "engine/indicators/volume.h"

namespace tamor::backtest {

using indicators::Indicator;
using indicators::kNaN;
using indicators::kValueSlot;

namespace {

// The bar keys every table holds, at fixed slots. They are written after the indicators'
// keys, so an indicator whose id is a bar key ("close") is shadowed by the bar's value.
enum BaseSlot : int32_t {
  kOpenCap, kOpen, kHighCap, kHigh, kLowCap, kLow, kCloseCap, kClose, kVolumeCap, kVolume,
  kAmount, kPctChg, kBaseSlots
};
constexpr std::array<std::string_view, kBaseSlots> kBaseKeys = {
    "Open", "open", "High", "high", "Low", "low", "Close", "close", "Volume", "volume",
    "amount", "pct_chg"};

// Where an operand's value comes from, decided once: a slot of the table being read, the
// live line of an instance (a reference that is no key of the table, such as an alias), or a
// constant (a literal value, or NaN for what can never have a value). Lines and constants also
// get hidden slots of the tables (a line's written by the instance's step, a constant's once),
// so that every operand is read as one table entry.
struct ValueRef {
  enum Kind : uint8_t { kConst, kSlot, kLine };
  Kind kind = kConst;
  int32_t slot = 0;   // kSlot: table slot; kLine, kConst: the hidden slot
  int32_t line = 0;   // kLine: the line (kValueSlot for Value())
  uint32_t inst = 0;  // kLine: index of the instance
  double constant = kNaN;

  static ValueRef Const(double v) { return {kConst, 0, 0, 0, v}; }
  static ValueRef Slot(int32_t s) { return {kSlot, s, 0, 0, kNaN}; }
};

// One node result: undefined results are false and not defined.
struct NodeResult {
  bool value = false;
  bool defined = false;
};
constexpr NodeResult kUndefined{false, false};
constexpr NodeResult Defined(bool v) { return {v, true}; }

enum class CondKind : uint8_t { kUndefined, kCompare, kCrossover, kThreshold, kRising };  // the order of evaluation
enum class CompareOp : uint8_t { kGt, kLt, kGe, kLe, kEq, kNe };
enum class ThresholdKind : uint8_t { kAbove, kBelow, kBetween };

struct Condition {
  CondKind kind = CondKind::kUndefined;
  int32_t result = 0;
  // compare: a, b = left, right; crossover: a, b = fast, slow and a0, b0 their previous values;
  // threshold, rising: a = the watched value.
  ValueRef a, b, a0, b0;
  double multiplier = 1;
  CompareOp op = CompareOp::kGt;
  bool cross_up = true;
  ThresholdKind threshold = ThresholdKind::kAbove;
  double lo = 0, hi = 0;
  int32_t hist = 0;
  int64_t lookback = 1;
  bool up = true;
  double min_pct = 0;
};

enum class LogicKind : uint8_t { kUndefined, kAnd, kOr, kNot, kSequence };

struct Logic {
  LogicKind kind = LogicKind::kUndefined;
  int32_t result = 0;
  int32_t first_input = 0;  // into input_slots_
  int32_t inputs = 0;
  int32_t seq = 0;            // kSequence: the state shared by every sequence node of this id
  int32_t first_timeout = 0;  // into timeouts_: this node's own stage time-outs
  int32_t timeouts = 0;
  int64_t n = 0;              // time-out of stages without a stage entry
  bool reset_on_timeout = false;
};

struct SequenceState {
  int64_t stage = 0;
  int64_t waited_bars = 0;
  bool abandoned = false;
  bool advanced_this_bucket = false;
  int32_t first_stage = 0;  // into stage_slots_: the stage list of the last node of this id
  int32_t stages = 0;
};

// A committed-value ring of one watched reference; every ring has the same capacity.
struct History {
  ValueRef ref;
  int64_t pos = 0;
  int64_t n = 0;
};

// One table key an instance writes: the slot and the line behind it.
struct KeyWriter {
  int32_t slot;
  int32_t line;
};

// The table entries an instance writes after each step: the value while ready, NaN otherwise.
// Ready() is asked once per step.
template <class T>
void WriteKeys(const T& ind, const KeyWriter* w, const KeyWriter* end, double* table) {
  if (ind.Ready()) {
    for (; w != end; ++w) {
      table[static_cast<size_t>(w->slot)] = w->line == kValueSlot ? ind.Value() : ind.LineAt(w->line);
    }
  } else {
    for (; w != end; ++w) table[static_cast<size_t>(w->slot)] = kNaN;
  }
}

// Feeds one bar as NextBar / DailyCloseBar do, through the concrete type's own calls.
template <class T>
void FeedLive(T& ind, const data::BarPoint& b) {
  if constexpr (std::is_base_of_v<indicators::OHLCVIndicator, T>) {
    ind.NextOHLCV(b.open, b.high, b.low, b.close, b.volume);
  } else if constexpr (std::is_same_v<T, Indicator>) {
    indicators::NextBar(ind, b.open, b.high, b.low, b.close, b.volume);
  } else {
    ind.Next(b.close);
  }
}

template <class T>
void FeedCommit(T& ind, const data::BarPoint& b) {
  if constexpr (std::is_base_of_v<indicators::OHLCVIndicator, T>) {
    ind.DailyCloseOHLCV(b.open, b.high, b.low, b.close, b.volume);
  } else if constexpr (std::is_same_v<T, Indicator>) {
    indicators::DailyCloseBar(ind, b.open, b.high, b.low, b.close, b.volume);
  } else {
    ind.DailyClose(b.close);
  }
}

// One step of an instance and the writing of its keys. `T` is the instance's concrete (final)
// type, so the calls are direct and the small ones inline; Indicator itself is the fallback for
// a type not listed in StepsOf, which goes through the virtual calls.
using StepFn = void (*)(Indicator&, const data::BarPoint&, const KeyWriter*, const KeyWriter*, double*);
struct Steps {
  StepFn live;
  StepFn commit;
  // The commit of the bar the last live step saw, no commit between: a type with CommitLive
  // takes that step's values instead of computing them again.
  StepFn commit_live;
};

template <class T>
void LiveStep(Indicator& base, const data::BarPoint& b, const KeyWriter* w, const KeyWriter* end,
              double* table) {
  T& ind = static_cast<T&>(base);
  FeedLive(ind, b);
  WriteKeys(ind, w, end, table);
}

template <class T>
void CommitStep(Indicator& base, const data::BarPoint& b, const KeyWriter* w, const KeyWriter* end,
                double* table) {
  T& ind = static_cast<T&>(base);
  FeedCommit(ind, b);
  WriteKeys(ind, w, end, table);
}

template <class T>
void CommitLiveStep(Indicator& base, const data::BarPoint& b, const KeyWriter* w,
                    const KeyWriter* end, double* table) {
  T& ind = static_cast<T&>(base);
  if constexpr (requires { ind.CommitLive(b.close); }) {
    ind.CommitLive(b.close);
  } else {
    FeedCommit(ind, b);
  }
  WriteKeys(ind, w, end, table);
}

template <class T>
constexpr Steps kStepsOf{&LiveStep<T>, &CommitStep<T>, &CommitLiveStep<T>};

template <class... Ts>
const Steps* StepsAmong(const Indicator& ind) {
  const std::type_info& t = typeid(ind);
  const Steps* found = &kStepsOf<Indicator>;
  ((t == typeid(Ts) ? (found = &kStepsOf<Ts>, true) : false) || ...);
  return found;
}

// The steps of an instance, by its concrete type.
const Steps* StepsOf(const Indicator& ind) {
  namespace i = indicators;
  return StepsAmong<i::SMA, i::EMA, i::WMA, i::DEMA, i::TEMA, i::RSI, i::MACD, i::TRIX,
                    i::StochRSI, i::Bollinger, i::StdDev, i::HistoricalVolatility, i::ADX,
                    i::ATR, i::SAR, i::SuperTrend, i::Aroon, i::OBV, i::AD, i::CMF, i::MFI,
                    i::VWAP, i::VolumeAvg, i::VolumeBreakout, i::CCI, i::WilliamsR, i::KDJ,
                    i::Stoch, i::UO, i::Keltner, i::Donchian, i::BIAS, i::DMA, i::BBI, i::PSY,
                    i::VR, i::ARBR>(ind);
}

struct Instance {
  std::unique_ptr<Indicator> ind;
  int32_t first_key = 0;
  int32_t keys = 0;
  // The writers of the hidden slots of its line references follow its keys.
  int32_t line_keys = 0;
  const Steps* steps = nullptr;
};

std::string BoundError(std::string_view node, std::string_view id, std::string_view field,
                       int64_t v) {
  return fmt::format("{} {}: {} {} is above the limit of {} bars", node, Quote(id), field, v,
                     kMaxEvaluatorWindow);
}

}  // namespace

struct SDLEvaluator::Impl {
  std::vector<Instance> insts;
  std::vector<KeyWriter> writers;
  std::vector<std::string> keys;  // slot -> key text; the hidden slots follow
  std::vector<double> curr;       // live bar's table
  std::vector<double> prev;       // previous bar's table
  bool curr_filled = false;

  std::vector<Condition> conds;  // grouped by kind, in the order of CondKind
  std::array<int32_t, static_cast<size_t>(CondKind::kRising) + 1> cond_kind_end{};  // per kind: one past its last
  std::vector<Logic> logic;
  std::vector<int32_t> input_slots;
  std::vector<int64_t> timeouts;
  std::vector<int32_t> stage_slots;
  std::vector<SequenceState> seqs;
  std::vector<int32_t> seq_nodes;  // indexes of the logic nodes of type "sequence", in order
  // Slot 0 is no node: it stays undefined, so an unknown id reads as undefined without a test.
  std::vector<NodeResult> results;
  std::map<std::string, int32_t, std::less<>> node_slots;
  int32_t entry = 0;
  int32_t exit = 0;

  std::vector<History> hists;
  std::vector<double> hist_buf;  // hists.size() rings of hist_cap values
  int64_t hist_cap = 1;

  double prev_close = 0;
  double prev_commit_close = 0;  // close of the last committed bar, 0 before the first
  bool has_prev = false;
  int64_t indicator_warmup = 30;

  // The inputs of the last live step while no commit has followed it: a commit of the same
  // inputs takes over that step's values.
  std::array<uint64_t, 5> live_bits{};
  bool live_pending = false;
  // The amount and base close the live bar's table was written with.
  uint64_t live_amount_bits = 0;
  uint64_t live_base_bits = 0;
  // An indicator writes a bar key's slot (its id is "close", say), which the bar's value then
  // overwrites on every step.
  bool keys_shadow_bar = false;
  // Every indicator through its virtual calls, every commit computed anew and line references
  // read from the instances: the straightforward path, which the differential test runs.
  bool plain = false;

  template <bool Plain>
  double Read(const ValueRef& r, const std::vector<double>& table) const {
    if constexpr (!Plain) return table[static_cast<size_t>(r.slot)];
    switch (r.kind) {
      case ValueRef::kSlot: return table[static_cast<size_t>(r.slot)];
      case ValueRef::kLine: return indicators::ReadLine(*insts[r.inst].ind, r.line);
      case ValueRef::kConst: break;
    }
    return r.constant;
  }

  // SnapshotLines of every instance into the table.
  void Snapshot(std::vector<double>& table) const {
    for (const Instance& in : insts) {
      const KeyWriter* w = writers.data() + in.first_key;
      WriteKeys<Indicator>(*in.ind, w, w + in.keys, table.data());
    }
  }

  static void BaseParams(const data::BarPoint& b, double base_close, std::vector<double>& t) {
    t[kOpenCap] = t[kOpen] = b.open;
    t[kHighCap] = t[kHigh] = b.high;
    t[kLowCap] = t[kLow] = b.low;
    t[kCloseCap] = t[kClose] = b.close;
    t[kVolumeCap] = t[kVolume] = b.volume;
    t[kAmount] = b.amount;
    t[kPctChg] = base_close > 0 ? (b.close - base_close) / base_close * 100 : kNaN;
  }

  static std::array<uint64_t, 5> BitsOf(const data::BarPoint& b) {
    return {std::bit_cast<uint64_t>(b.open), std::bit_cast<uint64_t>(b.high),
            std::bit_cast<uint64_t>(b.low), std::bit_cast<uint64_t>(b.close),
            std::bit_cast<uint64_t>(b.volume)};
  }

  // The bar has the inputs of the last live step, bit for bit (a NaN equals itself). One
  // 8-byte read per field: the caller has usually just built the bar field by field, and a
  // wider read across two of those stores cannot be forwarded from the store buffer and stalls.
  bool SameAsLive(const data::BarPoint& b) const {
    if (std::bit_cast<uint64_t>(b.close) != live_bits[3]) return false;
    if (std::bit_cast<uint64_t>(b.open) != live_bits[0]) return false;
    if (std::bit_cast<uint64_t>(b.high) != live_bits[1]) return false;
    if (std::bit_cast<uint64_t>(b.low) != live_bits[2]) return false;
    return std::bit_cast<uint64_t>(b.volume) == live_bits[4];
  }

  // Steps every instance through `fn` of its steps, each writing its keys into the table.
  void StepAll(StepFn Steps::*fn, const data::BarPoint& b, std::vector<double>& table) {
    double* t = table.data();
    for (Instance& in : insts) {
      const KeyWriter* w = writers.data() + in.first_key;
      (in.steps->*fn)(*in.ind, b, w, w + in.keys + in.line_keys, t);
    }
  }

  void Live(const data::BarPoint& b) {
    if (plain) {
      for (Instance& in : insts) {
        indicators::NextBar(*in.ind, b.open, b.high, b.low, b.close, b.volume);
      }
      Snapshot(curr);
      return;
    }
    StepAll(&Steps::live, b, curr);
    live_bits = BitsOf(b);
    live_pending = true;
  }

  void Commit(const data::BarPoint& b) {
    if (plain) {
      for (Instance& in : insts) {
        indicators::DailyCloseBar(*in.ind, b.open, b.high, b.low, b.close, b.volume);
      }
      Snapshot(prev);
      BaseParams(b, prev_commit_close, prev);
    } else {
      const bool same = live_pending && SameAsLive(b);
      StepAll(same ? &Steps::commit_live : &Steps::commit, b, prev);
      live_pending = false;
      // The live bar's table was copied here when it was evaluated: the bar's own entries
      // are already those of this bar and base close.
      if (!same || keys_shadow_bar || std::bit_cast<uint64_t>(b.amount) != live_amount_bits ||
          std::bit_cast<uint64_t>(prev_commit_close) != live_base_bits) {
        BaseParams(b, prev_commit_close, prev);
      }
    }
    if (plain) {
      PushHistory<true>();
    } else {
      PushHistory<false>();
    }
  }

  template <bool Plain>
  void PushHistory() {
    for (size_t i = 0; i < hists.size(); ++i) {
      History& h = hists[i];
      const double v = Read<Plain>(h.ref, prev);
      if (std::isnan(v)) continue;
      hist_buf[i * static_cast<size_t>(hist_cap) + static_cast<size_t>(h.pos)] = v;
      if (++h.pos == hist_cap) h.pos = 0;  // a wrap, not a division per commit
      if (h.n < hist_cap) ++h.n;
    }
  }

  void FinishBar(const data::BarPoint& b) {
    prev_close = b.close;
    has_prev = true;
  }

  template <bool Plain>
  void EvalNodes() {
    if (!has_prev) {
      for (const Condition& c : conds) SetResult(c.result, kUndefined);
    } else if constexpr (Plain) {
      for (const Condition& c : conds) SetResult(c.result, EvalCondition<Plain>(c));
    } else {
      // The conditions are grouped by kind (each reads only the tables and writes its own
      // result, so their order is free): one loop per kind, no dispatch per condition.
      const Condition* c = conds.data();
      const Condition* end = c + cond_kind_end[static_cast<size_t>(CondKind::kUndefined)];
      for (; c != end; ++c) SetResult(c->result, kUndefined);
      end = conds.data() + cond_kind_end[static_cast<size_t>(CondKind::kCompare)];
      for (; c != end; ++c) SetResult(c->result, EvalCompare<Plain>(*c));
      end = conds.data() + cond_kind_end[static_cast<size_t>(CondKind::kCrossover)];
      for (; c != end; ++c) SetResult(c->result, EvalCrossover<Plain>(*c));
      end = conds.data() + cond_kind_end[static_cast<size_t>(CondKind::kThreshold)];
      for (; c != end; ++c) SetResult(c->result, EvalThreshold<Plain>(*c));
      end = conds.data() + cond_kind_end[static_cast<size_t>(CondKind::kRising)];
      for (; c != end; ++c) SetResult(c->result, EvalRising<Plain>(*c));
    }
    for (const Logic& l : logic) SetResult(l.result, EvalLogic(l));
  }

  // One 16-bit store: a result written as two byte stores and read back as one word by the
  // next logic node cannot be forwarded from the store buffer, and the read stalls.
  void SetResult(int32_t slot, NodeResult r) {
    static_assert(sizeof(NodeResult) == 2 && std::endian::native == std::endian::little);
    const auto word = static_cast<uint16_t>(static_cast<unsigned>(r.value) | static_cast<unsigned>(r.defined) << 8);
    results[static_cast<size_t>(slot)] = std::bit_cast<NodeResult>(word);
  }

  template <bool Plain>
  NodeResult EvalCondition(const Condition& c) const {
    switch (c.kind) {
      case CondKind::kCompare: return EvalCompare<Plain>(c);
      case CondKind::kCrossover: return EvalCrossover<Plain>(c);
      case CondKind::kThreshold: return EvalThreshold<Plain>(c);
      case CondKind::kRising: return EvalRising<Plain>(c);
      case CondKind::kUndefined: break;
    }
    return kUndefined;
  }

  template <bool Plain>
  NodeResult EvalCompare(const Condition& c) const {
    const double l = Read<Plain>(c.a, curr);
    const double r = Read<Plain>(c.b, curr) * c.multiplier;
    if (std::isnan(l) || std::isnan(r)) return kUndefined;
    switch (c.op) {
      case CompareOp::kGt: return Defined(l > r);
      case CompareOp::kLt: return Defined(l < r);
      case CompareOp::kGe: return Defined(l >= r);
      case CompareOp::kLe: return Defined(l <= r);
      case CompareOp::kEq: return Defined(l == r);
      case CompareOp::kNe: return Defined(l != r);
    }
    return kUndefined;
  }

  template <bool Plain>
  NodeResult EvalCrossover(const Condition& c) const {
    const double fast = Read<Plain>(c.a, curr);
    const double slow = Read<Plain>(c.b, curr);
    const double fast0 = Read<Plain>(c.a0, prev);
    const double slow0 = Read<Plain>(c.b0, prev);
    if (std::isnan(fast) || std::isnan(slow) || std::isnan(fast0) || std::isnan(slow0)) {
      return kUndefined;
    }
    // Both sides are always computed (no side effects): a short-circuit would branch on the data.
    if (c.cross_up) return Defined((fast0 - slow0 <= 0) & (fast - slow > 0));
    return Defined((fast0 - slow0 >= 0) & (fast - slow < 0));
  }

  template <bool Plain>
  NodeResult EvalThreshold(const Condition& c) const {
    const double x = Read<Plain>(c.a, curr);
    if (std::isnan(x)) return kUndefined;
    switch (c.threshold) {
      case ThresholdKind::kAbove: return Defined(c.lo < x);
      case ThresholdKind::kBelow: return Defined(x < c.lo);
      case ThresholdKind::kBetween: return Defined((c.lo < x) & (x < c.hi));
    }
    return kUndefined;
  }

  template <bool Plain>
  NodeResult EvalRising(const Condition& c) const {
    const History& h = hists[static_cast<size_t>(c.hist)];
    const double x = Read<Plain>(h.ref, curr);
    if (std::isnan(x)) return kUndefined;
    if (h.n < c.lookback) return kUndefined;
    // The value pushed `lookback` pushes ago: the committed value that many bars back. Every
    // look-back is at most the rings' capacity, so one wrap stands for the remainder.
    int64_t slot = h.pos - c.lookback;
    if (slot < 0) slot += hist_cap;
    const double a =
        hist_buf[static_cast<size_t>(c.hist) * static_cast<size_t>(hist_cap) +
                 static_cast<size_t>(slot)];
    if (c.min_pct > 0) {
      if (a == 0) return Defined(false);
      const double change = (c.up ? x - a : a - x) / std::fabs(a) * 100;
      return Defined(change >= c.min_pct);
    }
    return Defined(c.up ? a < x : x < a);
  }

  NodeResult EvalLogic(const Logic& l) {
    const int32_t* in = input_slots.data() + l.first_input;
    switch (l.kind) {
      // Every input is read, without an early return: the inputs' values change from bar to
      // bar, and a loop that leaves on the first deciding one branches on them.
      case LogicKind::kAnd: {
        if (l.inputs == 0) return kUndefined;
        bool any_false = false;
        bool undefined = false;
        for (int32_t i = 0; i < l.inputs; ++i) {
          const NodeResult r = results[static_cast<size_t>(in[i])];
          any_false |= r.defined & !r.value;
          undefined |= !r.defined;
        }
        // false once any input is false, else undefined once any is, else true.
        return {!any_false && !undefined, any_false || !undefined};
      }
      case LogicKind::kOr: {
        if (l.inputs == 0) return kUndefined;
        bool any_true = false;
        bool undefined = false;
        for (int32_t i = 0; i < l.inputs; ++i) {
          const NodeResult r = results[static_cast<size_t>(in[i])];
          any_true |= r.defined & r.value;
          undefined |= !r.defined;
        }
        // true once any input is true, else undefined once any is, else false.
        return {any_true, any_true || !undefined};
      }
      case LogicKind::kNot: {
        if (l.inputs == 0) return kUndefined;
        const NodeResult r = results[static_cast<size_t>(in[0])];
        return r.defined ? Defined(!r.value) : kUndefined;
      }
      case LogicKind::kSequence: return EvalSequence(seqs[static_cast<size_t>(l.seq)]);
      case LogicKind::kUndefined: break;
    }
    return kUndefined;
  }

  // At most one stage per call; fires on the call that meets the last stage and starts over.
  NodeResult EvalSequence(SequenceState& s) {
    if (s.abandoned || s.stages == 0) return kUndefined;
    if (s.stage < 0 || s.stage >= s.stages) {
      s.stage = 0;
      s.waited_bars = 0;
    }
    const NodeResult c =
        results[static_cast<size_t>(stage_slots[static_cast<size_t>(s.first_stage + s.stage)])];
    if (!c.value) return {false, c.defined};
    ++s.stage;
    s.waited_bars = 0;
    s.advanced_this_bucket = true;
    if (s.stage < s.stages) return Defined(false);
    s.stage = 0;
    return Defined(true);
  }

  // Counts one bucket for every sequence waiting past its first stage. The bucket in which a
  // stage was reached does not count.
  void CommitSequenceTimeouts() {
    for (int32_t idx : seq_nodes) {
      const Logic& l = logic[static_cast<size_t>(idx)];
      SequenceState& s = seqs[static_cast<size_t>(l.seq)];
      if (s.abandoned) continue;
      if (s.stage == 0 || s.advanced_this_bucket) {
        s.advanced_this_bucket = false;
        continue;
      }
      const int64_t t = s.stage < l.timeouts
                      ? timeouts[static_cast<size_t>(l.first_timeout + s.stage)]
                      : l.n;
      if (t <= 0) continue;
      ++s.waited_bars;
      if (s.waited_bars >= t) {
        if (l.reset_on_timeout) {
          s.stage = 0;
          s.waited_bars = 0;
        } else {
          s.abandoned = true;
        }
      }
    }
  }
};

namespace {

// Turns the document into the evaluator's slots. Table keys are known at construction: every
// call writes the same keys, so a reference that is (or is not) a key stays so for good.
class Compiler {
 public:
  Compiler(const SDLStrategyDef& def, IndicatorFactory build, SDLEvaluator::Impl& e)
      : def_(def), build_(build), e_(e) {}

  Status Run() {
    for (std::string_view k : kBaseKeys) KeySlot(std::string(k));
    TAMOR_TRY(BuildIndicators());
    TAMOR_TRY(RegisterNodes());
    for (const SDLConditionDef& c : def_.conditions) e_.conds.push_back(CompileCondition(c));
    LayOutSteps();
    PlaceConstants();
    GroupConditions();
    e_.curr.assign(e_.keys.size() + hidden_.size(), kNaN);
    for (const auto& [slot, v] : constants_) e_.curr[static_cast<size_t>(slot)] = v;
    e_.prev = e_.curr;
    for (const SDLLogicDef& l : def_.logic) CompileLogic(l);
    e_.entry = TriggerSlot(def_.signals.entry.trigger_id);
    e_.exit = TriggerSlot(def_.signals.exit.trigger_id);
    e_.hist_buf.assign(e_.hists.size() * static_cast<size_t>(e_.hist_cap), 0.0);
    e_.keys_shadow_bar = std::ranges::any_of(e_.writers, [](const KeyWriter& w) { return w.slot < kBaseSlots; });
    return Ok();
  }

 private:
  Status BuildIndicators() {
    if (def_.indicators.size() > kMaxEvaluatorIndicators) {
      return Failf("too many indicators (max {})", kMaxEvaluatorIndicators);
    }
    std::map<std::string, size_t, std::less<>> by_id;
    std::vector<std::string> ids;
    for (const SDLIndicatorInst& inst : def_.indicators) {
      const indicators::IndicatorDef& d = inst.def;
      const std::pair<const char*, int64_t> windows[] = {
          {"period", d.period}, {"fast", d.fast},         {"slow", d.slow},
          {"signal", d.signal}, {"k_period", d.k_period}, {"d_period", d.d_period},
          {"p2", d.p2},         {"p3", d.p3}};
      for (const auto& [field, v] : windows) {
        if (v > kMaxEvaluatorWindow) return Fail(BoundError("indicator", inst.id, field, v));
      }
      e_.indicator_warmup = std::max({e_.indicator_warmup, d.period, d.fast, d.slow});
      TAMOR_ASSIGN(std::unique_ptr<Indicator> ind, build_(d));
      if (auto it = by_id.find(inst.id); it != by_id.end()) {
        e_.insts[it->second].ind = std::move(ind);
      } else {
        by_id.emplace(inst.id, e_.insts.size());
        ids.push_back(inst.id);
        e_.insts.push_back(Instance{std::move(ind)});
      }
    }
    for (size_t i = 0; i < e_.insts.size(); ++i) {
      Instance& in = e_.insts[i];
      in.first_key = static_cast<int32_t>(e_.writers.size());
      e_.writers.push_back({KeySlot(ids[i]), kValueSlot});
      for (const indicators::SnapshotKey& k : indicators::SnapshotKeys(in.ind->Lines())) {
        e_.writers.push_back({KeySlot(ids[i] + std::string(k.suffix)), k.line});
      }
      in.keys = static_cast<int32_t>(e_.writers.size()) - in.first_key;
      inst_of_.emplace(ids[i], static_cast<uint32_t>(i));
    }
    return Ok();
  }

  int32_t KeySlot(const std::string& key) {
    auto [it, fresh] = key_slots_.emplace(key, static_cast<int32_t>(e_.keys.size()));
    if (fresh) e_.keys.push_back(key);
    return it->second;
  }

  // The keys of the tables, as a table's step of the look-up chain sees them: the reference
  // unchanged, else its id and line rejoined (the id alone for an empty line).
  std::optional<int32_t> TableSlot(std::string_view ref) const {
    if (auto it = key_slots_.find(ref); it != key_slots_.end()) return it->second;
    const indicators::IndicatorRef split = indicators::SplitIndicatorRef(ref);
    const std::string key = split.line.empty() ? split.id : split.id + "." + split.line;
    if (auto it = key_slots_.find(key); it != key_slots_.end()) return it->second;
    return std::nullopt;
  }

  // lookupIndicatorVal: the table, else the instance's line by name, else NaN.
  ValueRef IndicatorVal(std::string_view ref) {
    if (auto s = TableSlot(ref)) return ValueRef::Slot(*s);
    const indicators::IndicatorRef split = indicators::SplitIndicatorRef(ref);
    if (auto it = inst_of_.find(split.id); it != inst_of_.end()) {
      ValueRef r;
      r.kind = ValueRef::kLine;
      r.inst = it->second;
      r.line = indicators::ResolveLine(e_.insts[it->second].ind->Lines(), split.line);
      r.slot = HiddenSlot(r.inst, r.line);
      return r;
    }
    return ValueRef::Const(kNaN);
  }

  // The hidden table slot that instance `inst` writes line `line` into, one per pair.
  int32_t HiddenSlot(uint32_t inst, int32_t line) {
    // Table keys are all made before any reference is resolved: hidden slots follow them.
    const auto slot = static_cast<int32_t>(e_.keys.size() + hidden_.size());
    return hidden_.emplace(std::pair(inst, line), slot).first->second;
  }

  void GroupConditions() {
    std::ranges::stable_sort(e_.conds, {}, [](const Condition& c) { return static_cast<int>(c.kind); });
    for (size_t k = 0; k < e_.cond_kind_end.size(); ++k) {
      const auto kind = static_cast<CondKind>(k);
      e_.cond_kind_end[k] = static_cast<int32_t>(
          std::ranges::count_if(e_.conds, [&](const Condition& c) { return c.kind <= kind; }));
    }
  }

  // Every constant operand gets a hidden slot holding its value, which nothing overwrites (the
  // copy of the live table into the previous one keeps it).
  void PlaceConstants() {
    auto place = [&](ValueRef& r) {
      if (r.kind != ValueRef::kConst) return;
      r.slot = static_cast<int32_t>(e_.keys.size() + hidden_.size());
      hidden_.emplace(std::pair(UINT32_MAX, r.slot), r.slot);
      constants_.emplace_back(r.slot, r.constant);
    };
    for (Condition& c : e_.conds) {
      place(c.a);
      place(c.b);
      place(c.a0);
      place(c.b0);
    }
    for (History& h : e_.hists) place(h.ref);
  }

  // Each instance's writers become its keys followed by the writers of its hidden slots, and
  // every instance gets the steps of its type.
  void LayOutSteps() {
    std::vector<KeyWriter> laid;
    laid.reserve(e_.writers.size() + hidden_.size());
    for (size_t i = 0; i < e_.insts.size(); ++i) {
      Instance& in = e_.insts[i];
      const int32_t first = static_cast<int32_t>(laid.size());
      laid.insert(laid.end(), e_.writers.begin() + in.first_key,
                  e_.writers.begin() + in.first_key + in.keys);
      for (const auto& [key, slot] : hidden_) {
        if (key.first == i) laid.push_back({slot, key.second});
      }
      in.first_key = first;
      in.line_keys = static_cast<int32_t>(laid.size()) - first - in.keys;
      in.steps = StepsOf(*in.ind);
    }
    e_.writers = std::move(laid);
  }

  // lookupPrevVal: the table alone.
  ValueRef PrevVal(std::string_view ref) const {
    if (auto s = TableSlot(ref)) return ValueRef::Slot(*s);
    return ValueRef::Const(kNaN);
  }

  // getVal: a bar field by its exact lower-case name, an indicator reference, else NaN.
  ValueRef GetVal(std::string_view type, std::string_view id) {
    if (type == "open") return ValueRef::Slot(kOpen);
    if (type == "high") return ValueRef::Slot(kHigh);
    if (type == "low") return ValueRef::Slot(kLow);
    if (type == "close") return ValueRef::Slot(kClose);
    if (type == "volume") return ValueRef::Slot(kVolume);
    if (type == "amount") return ValueRef::Slot(kAmount);
    if (type == "pct_chg") return ValueRef::Slot(kPctChg);
    if (type == "indicator") return IndicatorVal(id);
    return ValueRef::Const(kNaN);
  }

  Status RegisterNodes() {
    e_.results.assign(1, kUndefined);
    auto add = [&](const std::string& id) {
      if (e_.node_slots.emplace(id, static_cast<int32_t>(e_.results.size())).second) {
        e_.results.push_back(kUndefined);
      }
    };
    for (const SDLConditionDef& c : def_.conditions) add(c.id);
    for (const SDLLogicDef& l : def_.logic) add(l.id);

    // Rising references and the longest look-back, which sizes every ring.
    int64_t max_lookback = 0;
    for (const SDLConditionDef& c : def_.conditions) {
      if (c.type != "rising") continue;
      if (c.lookback > kMaxEvaluatorWindow) {
        return Fail(BoundError("condition", c.id, "lookback", c.lookback));
      }
      const std::string ref(TrimSpace(c.indicator_id));
      if (ref.empty()) continue;
      max_lookback = std::max(max_lookback, c.lookback <= 0 ? int64_t{1} : c.lookback);
      if (hist_of_.emplace(ref, static_cast<int32_t>(e_.hists.size())).second) {
        e_.hists.push_back(History{IndicatorVal(ref)});
      }
    }
    e_.hist_cap = max_lookback > 0 ? max_lookback : 1;
    if (max_lookback > 0) e_.indicator_warmup = std::max(e_.indicator_warmup, max_lookback);
    return Ok();
  }

  int32_t NodeSlot(std::string_view id) const {
    auto it = e_.node_slots.find(id);
    return it == e_.node_slots.end() ? 0 : it->second;
  }

  // An empty trigger never fires, even when some node has an empty id (an editor component
  // without one); logic inputs still reach such a node through NodeSlot.
  int32_t TriggerSlot(std::string_view id) const { return id.empty() ? 0 : NodeSlot(id); }

  Condition CompileCondition(const SDLConditionDef& d) {
    Condition c;
    c.result = NodeSlot(d.id);
    if (d.type == "compare") {
      static constexpr std::pair<std::string_view, CompareOp> kOps[] = {
          {">", CompareOp::kGt},  {"<", CompareOp::kLt},  {">=", CompareOp::kGe},
          {"<=", CompareOp::kLe}, {"==", CompareOp::kEq}, {"!=", CompareOp::kNe}};
      const auto* op = std::find_if(std::begin(kOps), std::end(kOps),
                                    [&](const auto& o) { return o.first == d.op; });
      if (op == std::end(kOps)) return c;
      c.kind = CondKind::kCompare;
      c.op = op->second;
      c.a = d.left_type == "value" ? ValueRef::Const(d.left_val) : GetVal(d.left_type, d.left_id);
      c.b = d.right_type == "value" ? ValueRef::Const(d.right_val)
                                    : GetVal(d.right_type, d.right_id);
      c.multiplier = d.right_multiplier == 0 ? 1 : d.right_multiplier;
    } else if (d.type == "crossover") {
      if (d.cross_type != "crossover" && d.cross_type != "crossunder") return c;
      c.kind = CondKind::kCrossover;
      c.cross_up = d.cross_type == "crossover";
      c.a = IndicatorVal(d.fast_id);
      c.b = IndicatorVal(d.slow_id);
      c.a0 = PrevVal(d.fast_id);
      c.b0 = PrevVal(d.slow_id);
    } else if (d.type == "threshold") {
      if (d.threshold_type == "above") {
        c.threshold = ThresholdKind::kAbove;
      } else if (d.threshold_type == "below") {
        c.threshold = ThresholdKind::kBelow;
      } else if (d.threshold_type == "between") {
        c.threshold = ThresholdKind::kBetween;
      } else {
        return c;
      }
      c.kind = CondKind::kThreshold;
      c.a = IndicatorVal(d.indicator_id);
      c.lo = d.value;
      c.hi = d.value2;
    } else if (d.type == "rising") {
      const std::string ref(TrimSpace(d.indicator_id));
      const std::string dir = ToLowerASCII(TrimSpace(d.direction));
      // A reference without a history (an empty one) can never be compared.
      if (ref.empty()) return c;
      if (dir.empty() || dir == "up" || dir == "rising") {
        c.up = true;
      } else if (dir == "down" || dir == "falling") {
        c.up = false;
      } else {
        return c;
      }
      c.kind = CondKind::kRising;
      c.hist = hist_of_.find(ref)->second;
      c.lookback = d.lookback <= 0 ? 1 : d.lookback;
      c.min_pct = d.min_pct;
    }
    return c;
  }

  void CompileLogic(const SDLLogicDef& d) {
    Logic l;
    l.result = NodeSlot(d.id);
    l.first_input = static_cast<int32_t>(e_.input_slots.size());
    for (const std::string& in : d.inputs) e_.input_slots.push_back(NodeSlot(in));
    l.inputs = static_cast<int32_t>(d.inputs.size());
    if (d.type == "and") {
      l.kind = LogicKind::kAnd;
    } else if (d.type == "or") {
      l.kind = LogicKind::kOr;
    } else if (d.type == "not") {
      l.kind = LogicKind::kNot;
    } else if (d.type == "sequence") {
      l.kind = LogicKind::kSequence;
      // One state per id; a later node of the same id brings its stage list.
      auto [it, fresh] = seq_of_.emplace(d.id, static_cast<int32_t>(e_.seqs.size()));
      if (fresh) e_.seqs.emplace_back();
      SequenceState& s = e_.seqs[static_cast<size_t>(it->second)];
      s.first_stage = static_cast<int32_t>(e_.stage_slots.size());
      if (!d.inputs.empty()) {
        for (const std::string& in : d.inputs) e_.stage_slots.push_back(NodeSlot(in));
      } else {
        for (const SDLSequenceStage& st : d.stages) {
          e_.stage_slots.push_back(NodeSlot(st.condition_id));
        }
      }
      s.stages = static_cast<int32_t>(e_.stage_slots.size()) - s.first_stage;
      l.seq = it->second;
      l.first_timeout = static_cast<int32_t>(e_.timeouts.size());
      for (const SDLSequenceStage& st : d.stages) e_.timeouts.push_back(st.timeout_bars);
      l.timeouts = static_cast<int32_t>(d.stages.size());
      l.n = d.n;
      l.reset_on_timeout = d.reset_on_timeout;
      e_.seq_nodes.push_back(static_cast<int32_t>(e_.logic.size()));
    }
    e_.logic.push_back(l);
  }

  const SDLStrategyDef& def_;
  IndicatorFactory build_;
  SDLEvaluator::Impl& e_;
  std::map<std::string, int32_t, std::less<>> key_slots_;
  std::map<std::string, uint32_t, std::less<>> inst_of_;
  std::map<std::string, int32_t, std::less<>> hist_of_;
  std::map<std::string, int32_t, std::less<>> seq_of_;
  // (instance, line) -> hidden slot; constants are keyed by (UINT32_MAX, their slot).
  std::map<std::pair<uint32_t, int32_t>, int32_t> hidden_;
  std::vector<std::pair<int32_t, double>> constants_;
};

}  // namespace

SDLEvaluator::SDLEvaluator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SDLEvaluator::SDLEvaluator(SDLEvaluator&&) noexcept = default;
SDLEvaluator& SDLEvaluator::operator=(SDLEvaluator&&) noexcept = default;
SDLEvaluator::~SDLEvaluator() = default;

namespace {
std::atomic<bool> g_plain_evaluators{false};
}  // namespace

void UsePlainEvaluatorsForTesting(bool on) { g_plain_evaluators.store(on); }
bool PlainEvaluatorsForTesting() { return g_plain_evaluators.load(std::memory_order_relaxed); }

Result<SDLEvaluator> NewSDLEvaluator(const SDLStrategyDef& def, IndicatorFactory build) {
  auto impl = std::make_unique<SDLEvaluator::Impl>();
  impl->plain = g_plain_evaluators.load(std::memory_order_relaxed);
  TAMOR_TRY(Compiler(def, build, *impl).Run());
  return SDLEvaluator(std::move(impl));
}

void SDLEvaluator::WarmupBar(const data::BarPoint& bar) {
  Impl& e = *impl_;
  e.Commit(bar);
  e.prev_commit_close = bar.close;
  e.FinishBar(bar);
}

void SDLEvaluator::DailyClose(const data::BarPoint& bar) {
  Impl& e = *impl_;
  e.Commit(bar);
  e.CommitSequenceTimeouts();
  e.prev_commit_close = bar.close;
  e.FinishBar(bar);
}

SDLSignalsFired SDLEvaluator::EvalBar(const data::BarPoint& bar) {
  Impl& e = *impl_;
  e.Live(bar);
  Impl::BaseParams(bar, e.prev_close, e.curr);
  e.live_amount_bits = std::bit_cast<uint64_t>(bar.amount);
  e.live_base_bits = std::bit_cast<uint64_t>(e.prev_close);
  e.curr_filled = true;

  if (e.plain) {
    e.EvalNodes<true>();
  } else {
    e.EvalNodes<false>();
  }
  const SDLSignalsFired fired{e.results[static_cast<size_t>(e.entry)].value,
                              e.results[static_cast<size_t>(e.exit)].value};

  std::copy(e.curr.begin(), e.curr.end(), e.prev.begin());
  e.FinishBar(bar);
  return fired;
}

bool SDLEvaluator::TriggerFired(std::string_view id) const {
  if (id.empty()) return false;
  auto it = impl_->node_slots.find(id);
  return it != impl_->node_slots.end() && impl_->results[static_cast<size_t>(it->second)].value;
}

int32_t SDLEvaluator::TriggerSlot(std::string_view id) const {
  if (id.empty()) return 0;  // slot 0 is no node and stays undefined
  auto it = impl_->node_slots.find(id);
  return it == impl_->node_slots.end() ? 0 : it->second;
}

bool SDLEvaluator::TriggerFiredAt(int32_t slot) const { return impl_->results[static_cast<size_t>(slot)].value; }

void SDLEvaluator::UsePlainPathForTesting() {
  impl_->plain = true;
  impl_->live_pending = false;
}

int64_t SDLEvaluator::IndicatorWarmup() const { return impl_->indicator_warmup; }

int64_t SDLEvaluator::WarmupNeeded() const { return std::max<int64_t>(120, IndicatorWarmup() + 10); }

std::map<std::string, double> SDLEvaluator::IndicatorSnapshot() const {
  std::map<std::string, double> out;
  if (!impl_->curr_filled) return out;
  for (size_t i = 0; i < impl_->keys.size(); ++i) {
    const std::string_view k = impl_->keys[i];
    if (k == "open" || k == "high" || k == "low" || k == "close" || k == "volume") continue;
    out.emplace(impl_->keys[i], impl_->curr[i]);
  }
  return out;
}

Result<SDLEvaluatorExport> NewSDLEvaluatorExport(const SDLStrategyDef& def) {
  TAMOR_ASSIGN(SDLEvaluator ev, NewSDLEvaluator(def));
  return SDLEvaluatorExport(std::move(ev));
}

}  // namespace tamor::backtest
