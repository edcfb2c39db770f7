// The assistant's two modes and its four system prompts.
//
// "watch" reads the market and answers with read-only statistics; "mine" writes, checks,
// backtests and tunes strategies. Market 3 (crypto spot) has prompts of its own; every other
// market id counts as the A-share market. The A-share prompts teach the model to write the
// placeholder "{{trade_date}}" for the day in its SQL; BindReviewSQL puts the day in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamor::ai::agent {

inline constexpr std::string_view kModeWatch = "watch";
inline constexpr std::string_view kModeMine = "mine";
inline constexpr std::string_view kTradeDatePlaceholder = "{{trade_date}}";

// "mine" for "mine", "mining", "pattern", "strategy", "形态分析", "策略挖掘" (trimmed, any
// case); "watch" for anything else.
std::string NormalizeMode(std::string_view requested);

std::string_view AShareWatchPrompt();
std::string_view AShareMinePrompt();
std::string_view CryptoWatchPrompt();
std::string_view CryptoMinePrompt();

std::string_view SystemPromptForMode(std::string_view requested, int64_t market_id);

// Every "{{trade_date}}" replaced by the trimmed trade date; nothing else changes.
std::string BindReviewSQL(std::string_view sql, std::string_view trade_date);

}  // namespace tamor::ai::agent
