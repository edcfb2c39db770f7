// Protection of secrets at rest (session tokens, exchange secrets, webhook tokens).
//
// A protected value is a text that starts with a marker naming its form, so it is told apart
// from a clear value that an earlier version stored:
//   "enc:v1:"     + Base64(nonce | AES-256-GCM ciphertext | tag), with a random 32-byte key in
//                   a file readable only by the user;
//   "keyring:v1:" + a reference to an item of the Secret Service (the desktop keyring).
// The slot (the setting key, the exchange name, ...) is bound into the protection, so a value
// copied to another slot does not reveal. No message of this module contains a secret.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/error.h"

namespace tamor::sqlite {

inline constexpr std::string_view kFileKeyMarker = "enc:v1:";
inline constexpr std::string_view kKeyringMarker = "keyring:v1:";

// True when the text carries one of the markers above (it is not a clear value).
bool IsProtectedText(std::string_view stored);

class ProtectedStore;

// A stored text turned back into its secret. A clear text (an earlier version's) is returned
// as it is with was_clear set, so the caller can store it again protected; the empty text is
// the empty secret.
struct RevealedText {
  std::string secret;
  bool was_clear = false;
};
Result<RevealedText> RevealStoredText(ProtectedStore& store, std::string_view slot, std::string_view stored);

class ProtectedStore {
 public:
  virtual ~ProtectedStore() = default;
  // The text to keep at rest in place of the secret.
  virtual Result<std::string> Protect(std::string_view slot, std::string_view secret) = 0;
  // The secret of a text that Protect returned for the same slot.
  virtual Result<std::string> Reveal(std::string_view slot, std::string_view stored) = 0;
  // Releases what the protected text refers to outside itself (a keyring item); a no-op for
  // self-contained forms. Called when the text is replaced or removed.
  virtual Status Discard(std::string_view stored) = 0;
};

// AES-256-GCM under a random key kept in <folder>/secret.key (mode 0600, folder 0700). The key
// is created by the first Protect; Reveal never creates one.
class FileKeyStore final : public ProtectedStore {
 public:
  explicit FileKeyStore(std::filesystem::path folder);
  Result<std::string> Protect(std::string_view slot, std::string_view secret) override;
  Result<std::string> Reveal(std::string_view slot, std::string_view stored) override;
  Status Discard(std::string_view) override { return Ok(); }

  const std::filesystem::path& key_path() const { return key_path_; }

 private:
  Result<std::string> Key(bool create);
  std::filesystem::path folder_;
  std::filesystem::path key_path_;
  std::mutex mu_;
  std::optional<std::string> key_;
};

// Items of the Secret Service, one per protected value, found again by a random reference.
class SecretServiceStore final : public ProtectedStore {
 public:
  // Succeeds only when a session bus is there and the Secret Service answers on it.
  static Result<std::unique_ptr<SecretServiceStore>> Connect();
  Result<std::string> Protect(std::string_view slot, std::string_view secret) override;
  Result<std::string> Reveal(std::string_view slot, std::string_view stored) override;
  Status Discard(std::string_view stored) override;

 private:
  SecretServiceStore() = default;
};

// Writes with the keyring and still reads values an earlier start wrote with the key file
// (a machine that once ran without a session bus).
class KeyringWithFileFallback final : public ProtectedStore {
 public:
  KeyringWithFileFallback(std::unique_ptr<ProtectedStore> keyring, std::unique_ptr<ProtectedStore> file)
      : keyring_(std::move(keyring)), file_(std::move(file)) {}
  Result<std::string> Protect(std::string_view slot, std::string_view secret) override;
  Result<std::string> Reveal(std::string_view slot, std::string_view stored) override;
  Status Discard(std::string_view stored) override;

 private:
  std::unique_ptr<ProtectedStore> keyring_;
  std::unique_ptr<ProtectedStore> file_;
};

// The user's configuration folder for the program: $XDG_CONFIG_HOME/LanQuant, else
// ~/.config/LanQuant; empty when neither variable is set.
std::filesystem::path UserConfigFolder();

// The Secret Service when it answers, else the key file in `folder` (UserConfigFolder() when
// empty).
std::shared_ptr<ProtectedStore> DefaultProtectedStore(const std::filesystem::path& folder = {});

}  // namespace tamor::sqlite
