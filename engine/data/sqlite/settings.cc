/*
 * Stores small settings as one row per key in app_settings and sends protected keys through the
 * connection's secret store. A read of a protected key reveals the stored text, and if that text
 * was still clear it seals it and swaps it in through ReplaceSettingIf. A protected write seals
 * the value first and upserts it inside a transaction. It then discards whichever sealed value no
 * row refers to any more.
 */
#include "engine/data/sqlite/settings.h"

#include <optional>

#include "engine/data/sqlite/secret_store.h"

namespace tamor::sqlite {

namespace {

constexpr std::string_view kSelect = "SELECT value FROM app_settings WHERE key = ?1";
// The upsert keeps one row per key; a second write of the same key changes only value and
// updated_at.
constexpr std::string_view kUpsert =
    "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";

// The protection is bound to the setting's key, so a value copied under another key fails.
std::string Slot(std::string_view key) { return "app_settings." + std::string(key); }

// An empty optional means the key has no row, which differs from a row whose value is the empty
// text.
Result<std::optional<std::string>> ReadStored(Conn& c, const Context& ctx, std::string_view key) {
  return c.QueryOne(ctx, kSelect, {key}, [](const Row& r) { return r.Text(0); });
}

}  // namespace

bool IsProtectedSetting(std::string_view key) { return key == kAccountSessionTokenKey; }

// A stored empty text is returned as it is; def applies only when the row is missing.
Result<std::string> GetSetting(Conn& c, const Context& ctx, std::string_view key, std::string_view def) {
  if (IsProtectedSetting(key)) return GetProtectedSetting(c, ctx, key, def);
  TAMOR_ASSIGN(auto stored, ReadStored(c, ctx, key));
  return stored ? *stored : std::string(def);
}

Status SetSetting(Conn& c, const Context& ctx, std::string_view key, std::string_view value) {
  if (IsProtectedSetting(key)) return SetProtectedSetting(c, ctx, key, value);
  // The time comes from the connection's clock, so tests that advance that clock see it in
  // updated_at.
  return c.Run(ctx, kUpsert, {key, value, ToUnix(c.Now())});
}

Result<bool> ReplaceSettingIf(Conn& c, const Context& ctx, std::string_view key, std::string_view expected,
                              std::string_view value) {
  // The value is compared with `=` and updated_at is left unchanged. Note the binding order: ?1 is
  // the new value, ?2 the key and ?3 the expected old value.
  TAMOR_ASSIGN(ExecResult res, c.Exec(ctx, "UPDATE app_settings SET value = ?1 WHERE key = ?2 AND value = ?3",
                                      {value, key, expected}));
  return res.rows_affected > 0;
}

Result<std::string> GetProtectedSetting(Conn& c, const Context& ctx, std::string_view key, std::string_view def) {
  TAMOR_ASSIGN(auto stored, ReadStored(c, ctx, key));
  if (!stored) return std::string(def);
  ProtectedStore& store = c.Secrets();
  const std::string slot = Slot(key);
  auto revealed = RevealStoredText(store, slot, *stored);
  // The error is prefixed with the key, for example "setting account_session_token: ...".
  if (!revealed) return WrapErr(revealed.error(), fmt::format("setting {}", key));
  if (revealed->was_clear) {
    // Replace the clear value only if no writer changed it meanwhile; the clear value is
    // returned whatever happens here.
    if (auto sealed = store.Protect(slot, revealed->secret)) {
      auto replaced = ReplaceSettingIf(c, ctx, key, *stored, *sealed);
      // If the swap failed or lost to another writer, the newly sealed value is discarded so it
      // does not outlive the row that never took it.
      if (!replaced || !*replaced) (void)store.Discard(*sealed);
    }
  }
  return std::move(revealed->secret);
}

Status SetProtectedSetting(Conn& c, const Context& ctx, std::string_view key, std::string_view value) {
  ProtectedStore& store = c.Secrets();
  std::string sealed;
  // An empty value is not sealed and stays the empty text, so a logout leaves no protected item
  // behind.
  if (!value.empty()) {
    auto p = store.Protect(Slot(key), value);
    if (!p) return WrapErr(p.error(), fmt::format("setting {}", key));
    sealed = std::move(*p);
  }
  std::optional<std::string> old;
  Status st = c.InTx(ctx, [&](Tx& tx) -> Status {
    // The old value is read in the same transaction as the upsert, so the value discarded below is
    // the one this write replaced.
    TAMOR_ASSIGN(old, ReadStored(tx, ctx, key));
    return tx.Run(ctx, kUpsert, {key, sealed, ToUnix(tx.Now())});
  });
  if (!st) {
    // The write failed, so the sealed value has no row and is released.
    if (!sealed.empty()) (void)store.Discard(sealed);
    return st;
  }
  // The comparison skips a discard when old and new are the same text, for example when both are
  // empty.
  if (old && *old != sealed) (void)store.Discard(*old);
  return Ok();
}

}  // namespace tamor::sqlite
