// The two outside services of the maker, as the program ships: their default base addresses,
// the route prefixes every caller shares, and the time-out of each kind of call. Callers take
// the base address from a setting and fall back to EngineServiceURL() and WebsiteURL(); unit
// tests inject fakes' addresses directly.
//
// A build configured with TAMOR_TEST_ENDPOINTS=ON (the one scripts/test makes for the
// end-to-end tests) lets environment variables replace the shipped addresses, so the whole
// program can be pointed at fakes on 127.0.0.1; the shipped build reads no environment
// variable here. Each outside party adds its address and its variable in this file.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#ifdef TAMOR_TEST_ENDPOINTS
#include <cstdlib>
#endif

namespace tamor::remote {

// Shipped base addresses: placeholders until a build sets the maker's real addresses with
// -DTAMOR_ENGINE_SERVICE_URL="..." and -DTAMOR_WEBSITE_URL="..." (text literals).
#ifndef TAMOR_ENGINE_SERVICE_URL
#define TAMOR_ENGINE_SERVICE_URL "https://engine.lanquant.example"
#endif
#ifndef TAMOR_WEBSITE_URL
#define TAMOR_WEBSITE_URL "https://www.lanquant.example"
#endif
inline constexpr std::string_view kDefaultEngineServiceURL = TAMOR_ENGINE_SERVICE_URL;
inline constexpr std::string_view kDefaultWebsiteURL = TAMOR_WEBSITE_URL;

// The variables a test build reads (an empty value counts as unset).
inline constexpr const char* kEngineServiceURLVar = "TAMOR_TEST_ENGINE_SERVICE_URL";
inline constexpr const char* kWebsiteURLVar = "TAMOR_TEST_WEBSITE_URL";

// The shipped address, or in a test build the variable's value when it is set.
inline std::string ShippedOrTestURL(std::string_view shipped, [[maybe_unused]] const char* variable) {
#ifdef TAMOR_TEST_ENDPOINTS
  if (const char* v = std::getenv(variable); v != nullptr && *v != '\0') return v;
#endif
  return std::string(shipped);
}

// The default base addresses of this build.
inline std::string EngineServiceURL() { return ShippedOrTestURL(kDefaultEngineServiceURL, kEngineServiceURLVar); }
inline std::string WebsiteURL() { return ShippedOrTestURL(kDefaultWebsiteURL, kWebsiteURLVar); }

// A configured base address as the clients use it: blanks around it and every trailing "/"
// removed. The empty text stays empty (callers decide whether that means the default).
std::string NormalizeBaseURL(std::string_view configured);
// The normalised address, or the default when it is empty.
std::string BaseURLOrDefault(std::string_view configured, std::string_view default_url);

// ---- Remote engine service ------------------------------------------------------------------

// Job routes; the status of a job is GET route + "/" + id, DELETE on it cancels.
inline constexpr std::string_view kBatchBacktestRoute = "/api/v2/batch-backtest";
inline constexpr std::string_view kLinearBacktestRoute = "/api/v2/linear-backtest";
inline constexpr std::string_view kVisualBacktestRoute = "/api/v2/visual-backtest";
inline constexpr std::string_view kScreeningRoute = "/api/v2/screening";
inline constexpr std::string_view kLimitUpRoute = "/api/v2/limit-up";
inline constexpr std::string_view kParamLabScanRoute = "/api/v2/param-lab/scan";
inline constexpr std::string_view kParamLabWFORoute = "/api/v2/param-lab/wfo";
inline constexpr std::string_view kParamLabRoute = "/api/v2/param-lab";  // status and cancel
// Other routes.
inline constexpr std::string_view kMarketQueryRoute = "/api/v2/market/query";
inline constexpr std::string_view kMarketSymbolsRoute = "/api/v2/market/symbols";
inline constexpr std::string_view kMarketIndicesRoute = "/api/v2/market/indices";
inline constexpr std::string_view kMonitorScanRoute = "/api/v2/monitor-scan";
inline constexpr std::string_view kKlineRoute = "/api/v2/market/kline";
inline constexpr std::string_view kKlineKeyRoute = "/api/v2/market/kline/key";

// Zero means no time-out of the call's own (the context still ends it).
inline constexpr std::chrono::milliseconds kKlineTimeout{30'000};         // kline and its key
inline constexpr std::chrono::milliseconds kMonitorScanTimeout{60'000};   // remote scans
inline constexpr std::chrono::milliseconds kSymbolListTimeout{60'000};    // monitor universes
inline constexpr std::chrono::milliseconds kAssistantCallTimeout{0};      // the assistant's calls

// ---- Maker's website ------------------------------------------------------------------------

inline constexpr std::string_view kWeChatAPI = "/wp-json/vendrel-wechat/v1";
inline constexpr std::string_view kDesktopLoginRoute = "/wp-json/vendrel-wechat/v1/desktop-login";
inline constexpr std::string_view kDesktopSessionRoute = "/wp-json/vendrel-wechat/v1/desktop-session";
inline constexpr std::string_view kLoginPollRoute = "/wechat-desktop-login";
inline constexpr std::string_view kMeRoute = "/wp-json/vendrel-wechat/v1/me";
inline constexpr std::string_view kCoinsRoute = "/wp-json/vendrel-wechat/v1/coins";
inline constexpr std::string_view kAITokenRoute = "/wp-json/vendrel-wechat/v1/ai-token";
inline constexpr std::string_view kNotifyStatusRoute = "/wp-json/vendrel-wechat/v1/notify-status";
inline constexpr std::string_view kNotifyRoute = "/wp-json/vendrel-wechat/v1/notify";
inline constexpr std::string_view kCloudStrategiesRoute = "/wp-json/tamor-agent/v1/strategies";
inline constexpr std::string_view kStrategyMarketRoute = "/wp-json/tamor-strategy/v1/strategies";
inline constexpr std::string_view kCheckUpdateRoute = "/wp-json/vendrel/v1/check-update";

// The maker's WeChat message template of the signal digest, a 43-character identifier: a
// placeholder until a build sets the real one with -DTAMOR_WECHAT_DIGEST_TEMPLATE_ID="...".
#ifndef TAMOR_WECHAT_DIGEST_TEMPLATE_ID
#define TAMOR_WECHAT_DIGEST_TEMPLATE_ID "LanQuantSignalDigestTemplate-placeholder-01"
#endif
inline constexpr std::string_view kWeChatDigestTemplateID = TAMOR_WECHAT_DIGEST_TEMPLATE_ID;
static_assert(kWeChatDigestTemplateID.size() == 43, "a WeChat template identifier has 43 characters");

inline constexpr std::chrono::milliseconds kUpdateCheckTimeout{15'000};
inline constexpr std::chrono::milliseconds kAITokenTimeout{15'000};
inline constexpr std::chrono::milliseconds kWeChatDigestTimeout{30'000};

// ---- AI gateway -----------------------------------------------------------------------------

// Shipped base address of the AI gateway (scheme, host, optional path, no "/v1"); a build sets
// the real one with -DTAMOR_AI_GATEWAY_URL="...".
#ifndef TAMOR_AI_GATEWAY_URL
#define TAMOR_AI_GATEWAY_URL "https://ai.lanquant.example"
#endif
inline constexpr std::string_view kDefaultAIGatewayURL = TAMOR_AI_GATEWAY_URL;
inline constexpr const char* kAIGatewayURLVar = "TAMOR_TEST_AI_GATEWAY_URL";
inline std::string AIGatewayURL() { return ShippedOrTestURL(kDefaultAIGatewayURL, kAIGatewayURLVar); }

// ---- Public finance-news sites (the news collector) -----------------------------------------

// Base addresses of the sites asked and of the pages sent as Referer.
inline constexpr std::string_view kNewsSTCNURL = "https://www.stcn.com";
inline constexpr std::string_view kNewsTonghuashunURL = "https://news.10jqka.com.cn";
inline constexpr std::string_view kNewsKuaixunAPIURL = "https://newsapi.eastmoney.com";
inline constexpr std::string_view kNewsKuaixunSiteURL = "https://kuaixun.eastmoney.com";
inline constexpr std::string_view kNewsSearchAPIURL = "https://search-api-web.eastmoney.com";
inline constexpr std::string_view kNewsSearchSiteURL = "https://so.eastmoney.com";
inline constexpr std::string_view kNewsArticleURL = "http://finance.eastmoney.com";
// The variables a test build reads for the four sites that are asked (the Referer pages and
// article links are only text).
inline constexpr const char* kNewsSTCNURLVar = "TAMOR_TEST_NEWS_STCN_URL";
inline constexpr const char* kNewsTonghuashunURLVar = "TAMOR_TEST_NEWS_THS_URL";
inline constexpr const char* kNewsKuaixunAPIURLVar = "TAMOR_TEST_NEWS_KUAIXUN_URL";
inline constexpr const char* kNewsSearchAPIURLVar = "TAMOR_TEST_NEWS_SEARCH_URL";

inline constexpr std::chrono::milliseconds kNewsCollectTimeout{12'000};  // one collection
inline constexpr std::chrono::milliseconds kNewsRequestTimeout{10'000};  // each source's request

// ---- Crypto exchange (the synchroniser's REST API and bulk archive) --------------------------

inline constexpr std::string_view kDefaultBinanceAPIURL = "https://api.binance.com";
inline constexpr std::string_view kDefaultBinanceArchiveURL = "https://data.binance.vision";
inline constexpr const char* kBinanceAPIURLVar = "TAMOR_TEST_BINANCE_API_URL";
inline constexpr const char* kBinanceArchiveURLVar = "TAMOR_TEST_BINANCE_ARCHIVE_URL";
inline std::string BinanceAPIURL() { return ShippedOrTestURL(kDefaultBinanceAPIURL, kBinanceAPIURLVar); }
inline std::string BinanceArchiveURL() { return ShippedOrTestURL(kDefaultBinanceArchiveURL, kBinanceArchiveURLVar); }

// ---- Trading exchange (the signed spot REST API v4; both bases end in "/api/v4") -------------

inline constexpr std::string_view kDefaultGateioURL = "https://api.gateio.ws/api/v4";
inline constexpr std::string_view kDefaultGateioTestnetURL = "https://api-testnet.gateapi.io/api/v4";
inline constexpr const char* kGateioURLVar = "TAMOR_TEST_GATEIO_URL";
inline constexpr const char* kGateioTestnetURLVar = "TAMOR_TEST_GATEIO_TESTNET_URL";
inline std::string GateioURL() { return ShippedOrTestURL(kDefaultGateioURL, kGateioURLVar); }
inline std::string GateioTestnetURL() { return ShippedOrTestURL(kDefaultGateioTestnetURL, kGateioTestnetURLVar); }
// Every call of the trading service's client.
inline constexpr std::chrono::milliseconds kGateioTimeout{30'000};

}  // namespace tamor::remote
