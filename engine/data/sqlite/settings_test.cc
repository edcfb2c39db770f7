/*
 * Tests the settings functions against a test database. They check defaults, replacement and the
 * updated_at time, and that a query error is passed back. For protected keys they check sealing,
 * reading across a reopen, the upgrade of a clear value, release of keyring items, a damaged key
 * file and the binding of a sealed value to its key.
 */
#include "engine/data/sqlite/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/data/sqlite/test_support.h"

namespace tamor::sqlite {
namespace {

class SettingsTest : public DBTest {
 protected:
  // Reads the raw stored text, bypassing any reveal, so tests can check what is kept at rest.
  std::string Stored(std::string_view key) {
    return QueryText(db(), "SELECT value FROM app_settings WHERE key = ?1", {key});
  }
};

TEST_F(SettingsTest, MissingKeyGivesTheDefaultAndWritesReplace) {
  EXPECT_EQ(*GetSetting(db(), ctx, "monitor_digest_day", "none"), "none");
  ASSERT_TRUE(SetSetting(db(), ctx, "monitor_digest_day", "2024-01-02"));
  // Advances the test clock by 5 seconds, so the second write's updated_at is kStart + 5.
  Tick(5);
  ASSERT_TRUE(SetSetting(db(), ctx, "monitor_digest_day", "2024-01-03"));
  EXPECT_EQ(*GetSetting(db(), ctx, "monitor_digest_day", "none"), "2024-01-03");
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM app_settings WHERE key = 'monitor_digest_day'"), 1);
  // CountRows is used here to read the single integer updated_at, not to count rows.
  EXPECT_EQ(CountRows(db(), "SELECT updated_at FROM app_settings WHERE key = 'monitor_digest_day'"), kStart + 5);

  // The empty value is a value: the row stays and the default no longer applies.
  ASSERT_TRUE(SetSetting(db(), ctx, "monitor_digest_day", ""));
  EXPECT_EQ(*GetSetting(db(), ctx, "monitor_digest_day", "none"), "");
}

TEST_F(SettingsTest, FailedQueryReturnsItsError) {
  // With the table gone, both the read and the write must fail instead of falling back to the
  // default.
  ASSERT_TRUE(db().Run(ctx, "DROP TABLE app_settings"));
  auto v = GetSetting(db(), ctx, "website_url", "dflt");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "no such table: app_settings");
  EXPECT_FALSE(SetSetting(db(), ctx, "website_url", "x"));
}

TEST_F(SettingsTest, SessionTokenIsNeverStoredInTheClear) {
  ASSERT_TRUE(SetSetting(db(), ctx, kAccountSessionTokenKey, "tok-secret-1"));
  const std::string stored = Stored(kAccountSessionTokenKey);
  // The stored text carries the sealed prefix and no copy of the clear token.
  EXPECT_TRUE(stored.starts_with("enc:v1:")) << stored;
  EXPECT_EQ(stored.find("tok-secret-1"), std::string::npos);
  EXPECT_EQ(*GetSetting(db(), ctx, kAccountSessionTokenKey, ""), "tok-secret-1");

  // The next start (a new store object over the same key file) reads it.
  secrets_.reset();
  Reopen();
  EXPECT_EQ(*GetSetting(db(), ctx, kAccountSessionTokenKey, ""), "tok-secret-1");

  // Logout writes the empty value.
  ASSERT_TRUE(SetSetting(db(), ctx, kAccountSessionTokenKey, ""));
  // Writing the empty value stores the empty text, and the read returns it in place of the
  // default.
  EXPECT_EQ(Stored(kAccountSessionTokenKey), "");
  EXPECT_EQ(*GetSetting(db(), ctx, kAccountSessionTokenKey, "dflt"), "");
}

TEST_F(SettingsTest, ClearTokenOfAnEarlierVersionIsReadAndProtected) {
  ASSERT_TRUE(db().Run(ctx, "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, 'old-clear-token', 1)",
                       {kAccountSessionTokenKey}));
  // This read returns the clear value and also replaces it with its sealed form.
  EXPECT_EQ(*GetSetting(db(), ctx, kAccountSessionTokenKey, ""), "old-clear-token");
  const std::string stored = Stored(kAccountSessionTokenKey);
  EXPECT_TRUE(stored.starts_with("enc:v1:")) << stored;
  EXPECT_EQ(*GetSetting(db(), ctx, kAccountSessionTokenKey, ""), "old-clear-token");
  EXPECT_EQ(Stored(kAccountSessionTokenKey), stored);  // a protected value is not rewritten
}

// A fake keyring serves as the secret store, so sealed values are item references and the test can
// see which items are live.
TEST_F(SettingsTest, KeyringItemsAreReleasedWhenReplaced) {
  auto keyring = std::make_shared<FakeKeyring>();
  secrets_ = keyring;
  Reopen();
  ASSERT_TRUE(SetSetting(db(), ctx, kAccountSessionTokenKey, "a"));
  ASSERT_TRUE(SetSetting(db(), ctx, kAccountSessionTokenKey, "b"));
  // The item for "a" was discarded when "b" replaced it, so only the item for "b" remains.
  EXPECT_EQ(keyring->items, (std::map<std::string, std::string>{{"2", "b"}}));
  EXPECT_EQ(Stored(kAccountSessionTokenKey), "keyring:v1:2");
  EXPECT_EQ(*GetSetting(db(), ctx, kAccountSessionTokenKey, ""), "b");
  ASSERT_TRUE(SetSetting(db(), ctx, kAccountSessionTokenKey, ""));
  // Writing the empty value discards the last item.
  EXPECT_TRUE(keyring->items.empty());
}

TEST_F(SettingsTest, UnreadableProtectedValueFailsWithoutShowingIt) {
  ASSERT_TRUE(SetSetting(db(), ctx, kAccountSessionTokenKey, "tok-secret-2"));
  // Overwriting the key file makes the stored value unreadable after reopen.
  std::ofstream(config_dir() / "secret.key", std::ios::trunc) << "not a key";
  secrets_.reset();
  Reopen();
  auto v = GetSetting(db(), ctx, kAccountSessionTokenKey, "dflt");
  ASSERT_FALSE(v);
  // The error names the setting and the key file but never the secret.
  EXPECT_EQ(v.error().message(),
            "setting account_session_token: protected store key " + (config_dir() / "secret.key").string() +
                " is damaged");
}

TEST_F(SettingsTest, OtherSecretsCanBeProtectedByName) {
  EXPECT_FALSE(IsProtectedSetting("monitor_notifications"));
  ASSERT_TRUE(SetProtectedSetting(db(), ctx, "monitor_notifications", R"({"token":"t"})"));
  EXPECT_TRUE(Stored("monitor_notifications").starts_with("enc:v1:"));
  EXPECT_EQ(*GetProtectedSetting(db(), ctx, "monitor_notifications", ""), R"({"token":"t"})");
  // A protected value copied under another key does not reveal there.
  ASSERT_TRUE(db().Run(ctx, "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, 0)",
                       {kAccountSessionTokenKey, Stored("monitor_notifications")}));
  // The sealed text is bound to its key's slot, so revealing it under a different key fails.
  EXPECT_FALSE(GetSetting(db(), ctx, kAccountSessionTokenKey, ""));
}

}  // namespace
}  // namespace tamor::sqlite
