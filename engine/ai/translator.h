// The strategy translator: a plain-language description becomes a strategy document in the
// editor form, and an instruction changes an existing one.
//
// Each call first checks the account's credits, then asks the gateway with the design guide as
// system prompt, reads the document out of the reply, canonicalises and checks it, and asks once
// more with the problems spelled out when the first answer is unusable: at most two chat calls.
// Every outcome is a TranslateResult; nothing is stored, and the caller's document is never
// changed. A translator holds no shared state; the engine builds one per call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/ai/balance.h"
#include "engine/ai/client.h"
#include "engine/common/context.h"
#include "engine/common/json.h"

namespace tamor::ai {

struct TranslateResult {
  bool success = false;               // "success"
  std::string message{};              // "message": "翻译成功" / "修改成功", else why not
  std::optional<Json> sdl{};          // "sdl", left out when absent: the document
  std::optional<BalanceInfo> balance{};  // "balance", left out when absent; the translator leaves it
};
OJson ToJson(const TranslateResult& r);

// The texts a failed exchange ends with.
inline constexpr std::string_view kErrServiceUnavailable = "AI 服务暂时不可用，请稍后再试";
inline constexpr std::string_view kErrBadFormat = "AI 返回格式有误，请重新描述策略";

class Translator {
 public:
  explicit Translator(Client client) : client_(client), coin_(std::move(client)) {}

  TranslateResult Translate(const Context& ctx, std::string_view description) const;
  // Root "universe" and "market_trend" the model dropped are kept from the current document;
  // "market_trend": null in the answer removes it.
  TranslateResult Refine(const Context& ctx, const Json& current, std::string_view instruction) const;

 private:
  // The document, or the text to end with.
  struct Outcome {
    std::optional<Json> sdl;
    std::string error;
  };
  Outcome Exchange(const Context& ctx, std::vector<Message> messages) const;

  Client client_;
  TamorCoin coin_;
};

}  // namespace tamor::ai
