/*
 * Turns a description or an edit instruction into a checked strategy document, and converts
 * results for output. Translate and Refine each check credits first, then build a DesignGuide
 * system prompt plus one user message and hand both to Exchange. Exchange makes at most two chat
 * calls, parsing, canonicalising and validating each reply and deciding whether to retry. Refine
 * then restores root fields the model dropped from the current document.
 */
#include "engine/ai/translator.h"

#include <utility>

#include <fmt/format.h>

#include "engine/ai/design_guide.h"
#include "engine/ai/sdl_check.h"

namespace tamor::ai {

OJson ToJson(const TranslateResult& r) {
  OJson j = OJson::object();
  j["success"] = r.success;
  j["message"] = r.message;
  // The document crosses from Json to OJson by dumping and reparsing. Keys are set in this order
  // so that "success" comes first, as the test checks.
  if (r.sdl) j["sdl"] = OJson::parse(DumpJson(*r.sdl));
  if (r.balance) j["balance"] = ToJson(*r.balance);
  return j;
}

namespace {

// Sent with every chat request; the tests expect these values in the request body.
constexpr int64_t kMaxTokens = 4096;
constexpr double kTemperature = 0.2;

TranslateResult Failed(std::string message) { return {.success = false, .message = std::move(message)}; }

}  // namespace

Translator::Outcome Translator::Exchange(const Context& ctx, std::vector<Message> messages) const {
  // Attempt 2 is the last one: any failure on it ends the exchange instead of retrying.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const bool last = attempt == 2;
    auto reply = client_.Chat(ctx, messages, kMaxTokens, kTemperature);
    if (!reply) {
      // The closing text depends only on how the last attempt failed. A gateway failure on attempt
      // 2 gives kErrServiceUnavailable even after an unusable first reply.
      if (last) return {std::nullopt, std::string(kErrServiceUnavailable)};
      continue;  // the same messages once more
    }
    std::optional<Json> value = parseSDL(*reply);
    if (!value) {
      if (last) return {std::nullopt, std::string(kErrBadFormat)};
      // The model sees its own rejected reply followed by the correction request, so the second
      // call carries four messages.
      messages.push_back({.role = "assistant", .content = *reply});
      messages.push_back({.role = "user", .content = "你的输出不是合法 JSON，请重新输出完整 SDL JSON（不要输出任何其他文字）"});
      continue;
    }
    if (value->is_object()) {
      // A root "error" is a refusal: it ends the exchange at once, with no second call. Only
      // object replies are canonicalised.
      if (auto err = value->find("error"); err != value->end()) return {std::nullopt, RefusalText(*err)};
      canonicalizeSDL(*value);
    }
    SDLProblem check = validateSDL(*value);
    if (check.ok) return {std::move(value), {}};
    if (last) return {std::nullopt, std::string(kErrBadFormat)};
    messages.push_back({.role = "assistant", .content = *reply});
    // The check's problem text follows a newline, so the model is told the exact issue, for
    // example the keltner std_dev message in the tests.
    messages.push_back({.role = "user",
                        .content = "你的输出存在以下问题，请修正后重新输出完整 SDL JSON（不要输出任何其他文字）：\n" +
                                   check.problem});
  }
  return {std::nullopt, std::string(kErrBadFormat)};  // not reached
}

TranslateResult Translator::Translate(const Context& ctx, std::string_view description) const {
  // Credits are checked before any chat call, so a refusal sends no chat request.
  if (ConsumeCheck c = coin_.CanConsume(ctx); !c.allowed) return Failed(std::move(c.message));
  std::vector<Message> messages = {
      {.role = "system", .content = std::string(DesignGuide())},
      {.role = "user", .content = "请将以下策略描述转换为 SDL JSON：\n\n" + std::string(description)},
  };
  Outcome out = Exchange(ctx, std::move(messages));
  if (!out.sdl) return Failed(std::move(out.error));
  return {.success = true, .message = "翻译成功", .sdl = std::move(out.sdl)};
}

TranslateResult Translator::Refine(const Context& ctx, const Json& current, std::string_view instruction) const {
  if (ConsumeCheck c = coin_.CanConsume(ctx); !c.allowed) return Failed(std::move(c.message));
  std::vector<Message> messages = {
      {.role = "system", .content = std::string(DesignGuide())},
      {.role = "user",
       .content = fmt::format("当前 SDL：\n{}\n\n请根据以下要求修改：{}\n\n输出完整修改后的 SDL JSON。", DumpJson(current, 2),
                              instruction)},
  };
  Outcome out = Exchange(ctx, std::move(messages));
  if (!out.sdl) return Failed(std::move(out.error));
  Json& sdl = *out.sdl;
  // Models often leave out root fields the instruction did not touch; they are the user's.
  for (const char* key : {"universe", "market_trend"}) {
    // A key the reply already has, even as null, is left alone. A key whose current value is
    // missing or null is not copied.
    if (!sdl.is_object() || sdl.contains(key) || !current.is_object()) continue;
    if (auto it = current.find(key); it != current.end() && !it->is_null()) sdl[key] = *it;
  }
  // This runs after the copy, so an explicit null from the model removes the trend, while a trend
  // restored from current stays. A null "universe" is kept as given.
  if (auto it = sdl.is_object() ? sdl.find("market_trend") : sdl.end(); it != sdl.end() && it->is_null()) {
    sdl.erase(it);
  }
  return {.success = true, .message = "修改成功", .sdl = std::move(out.sdl)};
}

}  // namespace tamor::ai
