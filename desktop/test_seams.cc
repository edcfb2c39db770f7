#include "desktop/test_seams.h"

#include <cstdlib>
#include <string_view>

namespace tamor::desktop {

TestSeams ReadTestSeams([[maybe_unused]] const std::function<const char*(const char*)>& getenv) {
  TestSeams seams;
#ifdef TAMOR_TEST_SEAMS
  auto value = [&](const char* name) -> std::string_view {
    const char* v = getenv(name);
    return v == nullptr ? std::string_view() : std::string_view(v);
  };
  seams.save_dir = std::filesystem::path(value("LANQUANT_TEST_SAVE_DIR"));
  seams.no_market_store = value("LANQUANT_TEST_NO_MARKET_STORE") == "1";
  seams.loopback_webhooks = value("LANQUANT_TEST_LOOPBACK_WEBHOOKS") == "1";
#endif
  return seams;
}

const TestSeams& GetTestSeams() {
  static const TestSeams seams = ReadTestSeams([](const char* name) { return std::getenv(name); });
  return seams;
}

}  // namespace tamor::desktop
