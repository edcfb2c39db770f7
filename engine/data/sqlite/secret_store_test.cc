/*
 * Exercises the protected stores against temporary folders: round trips and file modes, rejection
 * of wrong slots, tampering and malformed text, key-file creation rules, concurrent first use, and
 * the keyring fallback paths. Environment-dependent tests save and restore the variables they
 * change.
 */
#include "engine/data/sqlite/secret_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include "engine/data/sqlite/test_support.h"

namespace tamor::sqlite {
namespace {

// Besides the round trip, checks that the sealed text hides the secret, the key file is 32 bytes
// at 0600, and the created folder is 0700.
TEST(FileKeyStore, RoundTripsUnderAPrivateKeyFile) {
  TempDir dir;
  FileKeyStore store(dir.path() / "LanQuant");
  auto sealed = store.Protect("app_settings.account_session_token", "tok-123");
  ASSERT_TRUE(sealed) << sealed.error().message();
  EXPECT_TRUE(sealed->starts_with("enc:v1:"));
  EXPECT_EQ(sealed->find("tok-123"), std::string::npos);
  EXPECT_TRUE(IsProtectedText(*sealed));

  struct stat st{};
  ASSERT_EQ(::stat(store.key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((dir.path() / "LanQuant").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A fresh store on the same folder (the next start) reads it back.
  FileKeyStore again(dir.path() / "LanQuant");
  // A new instance has no cached key, so this reveal proves the key file itself was read back.
  auto clear = again.Reveal("app_settings.account_session_token", *sealed);
  ASSERT_TRUE(clear) << clear.error().message();
  EXPECT_EQ(*clear, "tok-123");

  // Each protection draws a new nonce; the empty secret round-trips too.
  EXPECT_NE(*store.Protect("s", "tok-123"), *store.Protect("s", "tok-123"));
  EXPECT_EQ(*again.Reveal("s", *store.Protect("s", "")), "");
}

// The wrong-slot case fails as a decryption failure because the slot is authenticated data, not as
// a distinct error.
TEST(FileKeyStore, RefusesWhatItCannotVouchFor) {
  TempDir dir;
  FileKeyStore store(dir.path());
  const std::string sealed = *store.Protect("slot-a", "secret-value");
  std::string tampered = sealed;
  // Offset 20 past the 7-char marker lies in Base64 covering byte 15 of the blob, past the 12-byte
  // nonce and inside the 12-byte ciphertext.
  const size_t at = std::string_view(kFileKeyMarker).size() + 20;  // inside the ciphertext
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
  struct Case {
    std::string slot, stored, want;
  } cases[] = {
      {"slot-b", sealed, "protected value does not decrypt with the key " + store.key_path().string()},
      {"slot-a", tampered, "protected value does not decrypt with the key " + store.key_path().string()},
      {"slot-a", "enc:v1:@@@", "protected value is damaged"},
      {"slot-a", "enc:v1:QUJD", "protected value is damaged"},
      {"slot-a", "keyring:v1:0f0e", "protected value is kept in the desktop keyring, which is not available"},
      {"slot-a", "plain", "protected value has an unknown form"},
  };
  for (const Case& tc : cases) {
    auto r = store.Reveal(tc.slot, tc.stored);
    ASSERT_FALSE(r) << tc.stored;
    EXPECT_EQ(r.error().message(), tc.want);
    // No error message may echo the secret, whatever the failure.
    EXPECT_EQ(r.error().message().find("secret-value"), std::string::npos);
  }
}

TEST(FileKeyStore, RevealNeverCreatesAKeyAndADamagedKeyFails) {
  TempDir dir;
  FileKeyStore writer(dir.path() / "a");
  const std::string sealed = *writer.Protect("s", "x");
  FileKeyStore other(dir.path() / "b");
  // Folder b has no key, so Reveal must fail as missing and leave no key file behind.
  auto r = other.Reveal("s", sealed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "protected store key " + other.key_path().string() + " is missing");
  EXPECT_FALSE(std::filesystem::exists(other.key_path()));

  std::filesystem::create_directories(dir.path() / "c");
  // A 5-byte key file is an existing but damaged key, so even Protect must fail rather than
  // replace it.
  std::ofstream(dir.path() / "c" / "secret.key") << "short";
  FileKeyStore damaged(dir.path() / "c");
  auto p = damaged.Protect("s", "x");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "protected store key " + damaged.key_path().string() + " is damaged");
}

// Eight independent stores race to create the key; all values must reveal under one reader,
// proving a single key won the link.
TEST(FileKeyStore, ConcurrentFirstUsesAgreeOnOneKey) {
  TempDir dir;
  std::vector<std::string> sealed(8);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < sealed.size(); ++i) {
      // The jthreads join when the inner block ends, before the reader runs; a failed Protect
      // leaves an empty string that then fails the reveal.
      threads.emplace_back([&, i] {
        FileKeyStore store(dir.path());  // separate stores, as separate processes would be
        sealed[i] = store.Protect("s", "v" + std::to_string(i)).value_or("");
      });
    }
  }
  FileKeyStore reader(dir.path());
  for (size_t i = 0; i < sealed.size(); ++i) {
    auto r = reader.Reveal("s", sealed[i]);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "v" + std::to_string(i));
  }
  size_t files = 0;
  // Only secret.key may remain, so every temporary file from the losing creators was unlinked.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary key files left behind
}

TEST(SecretServiceStore, UnavailableWithoutASessionBus) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  std::string keep_run = run ? run : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  auto s = SecretServiceStore::Connect();
  EXPECT_FALSE(s);
  TempDir dir;
  // The default store then falls back to the key file in the given folder.
  auto store = DefaultProtectedStore(dir.path());
  ASSERT_NE(dynamic_cast<FileKeyStore*>(store.get()), nullptr);
  // Variables are restored only when they were set before, so an originally unset one stays unset.
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
  if (run) ::setenv("XDG_RUNTIME_DIR", keep_run.c_str(), 1);
}

TEST(UserConfigFolder, FollowsXDGThenHome) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string keep = xdg ? xdg : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(UserConfigFolder(), std::filesystem::path("/tmp/cfg/LanQuant"));
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (home) {
    EXPECT_EQ(UserConfigFolder(), std::filesystem::path(home) / ".config" / "LanQuant");
  }
  if (xdg) ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

TEST(FileKeyStore, RefusesAFolderRelativeToTheWorkingDirectory) {
  // Both the empty path and a relative name must be refused without writing a key under the
  // working directory.
  for (const char* folder : {"", "LanQuant"}) {
    FileKeyStore store{std::filesystem::path(folder)};
    auto r = store.Protect("account_session_token", "s3cret");
    ASSERT_FALSE(r) << folder;
    EXPECT_EQ(r.error().message().find("s3cret"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / "secret.key"));
  }
}

TEST(KeyringWithFileFallback, WritesToTheKeyringAndStillReadsFileKeyValues) {
  TempDir dir;
  const std::string old = *FileKeyStore(dir.path()).Protect("s", "from-file");
  auto keyring = std::make_unique<FakeKeyring>();
  // The raw pointer is kept to inspect the fake's items after ownership moves into the fallback
  // store.
  FakeKeyring* kr = keyring.get();
  KeyringWithFileFallback store(std::move(keyring), std::make_unique<FileKeyStore>(dir.path()));
  EXPECT_EQ(*store.Reveal("s", old), "from-file");
  const std::string fresh = *store.Protect("s", "in-keyring");
  // New values go to the keyring, whose first reference the fake reports as "1".
  EXPECT_EQ(fresh, "keyring:v1:1");
  EXPECT_EQ(*store.Reveal("s", fresh), "in-keyring");
  ASSERT_TRUE(store.Discard(old));  // nothing to release for a file-key value
  ASSERT_TRUE(store.Discard(fresh));
  EXPECT_TRUE(kr->items.empty());
}

}  // namespace
}  // namespace tamor::sqlite
