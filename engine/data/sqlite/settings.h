// Small settings of the program in the table "app_settings" (key, value, time of last write).
// Keys whose value is a secret (IsProtectedSetting) are kept protected at rest (see
// secret_store.h) and read back in the clear; a clear value an earlier version stored is
// returned and replaced by its protected form on that read.
#pragma once

#include <string>
#include <string_view>

#include "engine/data/sqlite/db.h"

namespace tamor::sqlite {

inline constexpr std::string_view kAccountSessionTokenKey = "account_session_token";

// Whether GetSetting/SetSetting protect the key's value.
bool IsProtectedSetting(std::string_view key);

// The key's value, or def when the key has no row. When the read fails the error is returned
// (callers fall back to def).
Result<std::string> GetSetting(Conn& c, const Context& ctx, std::string_view key, std::string_view def);

// Inserts the key or replaces its value; updated_at = now either way. The empty value of a
// protected key is stored as the empty text and removes the protected secret.
Status SetSetting(Conn& c, const Context& ctx, std::string_view key, std::string_view value);

// Replaces the key's value only while it still is `expected`, so a rewrite of what was read
// (moving a clear secret to its protected form) never undoes another writer's change. True
// when the value was replaced.
Result<bool> ReplaceSettingIf(Conn& c, const Context& ctx, std::string_view key, std::string_view expected,
                              std::string_view value);

// The same, protecting the value whatever the key (for secrets other families keep here).
Result<std::string> GetProtectedSetting(Conn& c, const Context& ctx, std::string_view key, std::string_view def);
Status SetProtectedSetting(Conn& c, const Context& ctx, std::string_view key, std::string_view value);

}  // namespace tamor::sqlite
