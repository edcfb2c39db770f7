/*
 * Keeps secrets at rest either encrypted under a per-user key file or as items in the desktop
 * keyring, and picks between the two at start. FileKeyStore loads or creates a 32-byte random key
 * on first use and caches it under a mutex. It seals each secret with AES-256-GCM, binding the
 * slot as additional authenticated data, and returns the marker followed by Base64 of nonce,
 * ciphertext and tag. KeyringWithFileFallback sends each new secret to the keyring but routes
 * reads by marker, so values sealed with the key file still reveal. DefaultProtectedStore tries
 * the keyring connection and otherwise returns the file store alone.
 */
#include "engine/data/sqlite/secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tamor::sqlite {

namespace {

// The AES-256 key size, which is also the exact size a valid key file must have.
constexpr size_t kKeyBytes = 32;
// The GCM nonce length set on the context; a fresh random nonce is drawn per Protect and stored at
// the front of the blob.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr const char* kKeyFileName = "secret.key";

// Output is sized for padded Base64, four chars per started group of three bytes: 35 bytes give
// 4*((35+2)/3) = 48 chars. The result is trimmed to the length EVP_EncodeBlock reports.
std::string Base64Encode(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// EVP_DecodeBlock counts the zero bytes that '=' padding stands for, so the one or two pad chars
// are subtracted afterwards: "QQ==" yields 3 and ends as 1 byte.
std::optional<std::string> Base64Decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out(3 * in.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Error SysError(std::string_view what, const std::filesystem::path& p) {
  return Error(fmt::format("{} {}: {}", what, p.string(), std::strerror(errno)));
}

// Reads one byte more than a key so a longer file is caught as well as a shorter one; only exactly
// 32 bytes pass.
Result<std::string> ReadKeyFile(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open protected store key", p));
  std::string key(kKeyBytes + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeyBytes)) {
    return Failf("protected store key {} is damaged", p.string());
  }
  key.resize(kKeyBytes);
  return key;
}

// Writes a new random key next to the final name and links it into place, so a concurrent
// creator never sees a half-written key: the first link wins and the loser reads the winner's.
Result<std::string> CreateKeyFile(const std::filesystem::path& folder, const std::filesystem::path& p) {
  std::string key(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(kKeyBytes)) != 1) {
    return Fail("protected store: random source failed");
  }
  std::string tmpl = (folder / ".secret.key.XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());  // mode 0600
  if (fd < 0) return Fail(SysError("create protected store key", folder));
  std::filesystem::path tmp = tmpl;
  // The explicit fchmod pins 0600 whatever mkstemp used, and fsync makes the bytes durable before
  // the name becomes visible through link.
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
            ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    Error e = SysError("write protected store key", tmp);
    ::unlink(tmp.c_str());
    return Fail(e);
  }
  int rc = ::link(tmp.c_str(), p.c_str());
  // errno is saved because the unlink below may overwrite it; the temp name is removed whether or
  // not link succeeded.
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) return key;
  // EEXIST means another creator linked first, so its key is read and used instead of this one.
  if (link_errno == EEXIST) return ReadKeyFile(p);
  errno = link_errno;
  return Fail(SysError("create protected store key", p));
}

// Frees the OpenSSL context on every exit path; c may be null when allocation failed, which the
// callers test before use.
struct CipherCtx {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(c); }
};

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

bool IsProtectedText(std::string_view stored) {
  return stored.starts_with(kFileKeyMarker) || stored.starts_with(kKeyringMarker);
}

// Empty input is the empty secret with was_clear false; unmarked input is passed back as a clear
// value with was_clear true; only marked text reaches the store.
Result<RevealedText> RevealStoredText(ProtectedStore& store, std::string_view slot, std::string_view stored) {
  if (stored.empty()) return RevealedText{};
  if (!IsProtectedText(stored)) return RevealedText{std::string(stored), true};
  TAMOR_ASSIGN(std::string secret, store.Reveal(slot, stored));
  return RevealedText{std::move(secret), false};
}

FileKeyStore::FileKeyStore(std::filesystem::path folder)
    : folder_(std::move(folder)), key_path_(folder_ / kKeyFileName) {}

Result<std::string> FileKeyStore::Key(bool create) {
  // Never fall back to a folder relative to the working directory.
  if (folder_.empty() || folder_.is_relative()) {
    return Fail("no user configuration folder for the secret key (set HOME or XDG_CONFIG_HOME)");
  }
  // The lock makes concurrent first uses in one process load or create the key once; later calls
  // return the cached copy.
  std::lock_guard lk(mu_);
  if (key_) return *key_;
  std::error_code ec;
  if (!std::filesystem::exists(key_path_, ec)) {
    if (!create) return Failf("protected store key {} is missing", key_path_.string());
    // Only a folder this call creates gets owner-only permissions; an existing folder keeps its
    // mode.
    if (!std::filesystem::exists(folder_, ec)) {
      std::filesystem::create_directories(folder_, ec);
      if (ec) return Failf("create folder {}: {}", folder_.string(), ec.message());
      std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
    }
    TAMOR_ASSIGN(key_, CreateKeyFile(folder_, key_path_));
  } else {
    TAMOR_ASSIGN(key_, ReadKeyFile(key_path_));
  }
  return *key_;
}

Result<std::string> FileKeyStore::Protect(std::string_view slot, std::string_view secret) {
  TAMOR_ASSIGN(std::string key, Key(true));
  // Layout is nonce (12) | ciphertext (same length as the secret) | tag (16); a 7-byte secret
  // gives a 35-byte blob.
  std::string blob(kNonceBytes + secret.size() + kTagBytes, '\0');
  if (RAND_bytes(U(blob), static_cast<int>(kNonceBytes)) != 1) return Fail("protected store: random source failed");
  CipherCtx cx;
  int len = 0;
  unsigned char* ct = U(blob) + kNonceBytes;
  // The slot goes in as additional authenticated data (null output), so revealing under a
  // different slot fails the tag check.
  bool ok = cx.c && EVP_EncryptInit_ex(cx.c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(cx.c, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(cx.c, nullptr, nullptr, U(key), U(blob)) == 1 &&
            EVP_EncryptUpdate(cx.c, nullptr, &len, U(slot), static_cast<int>(slot.size())) == 1 &&
            EVP_EncryptUpdate(cx.c, ct, &len, U(secret), static_cast<int>(secret.size())) == 1 &&
            EVP_EncryptFinal_ex(cx.c, ct + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(cx.c, EVP_CTRL_GCM_GET_TAG, kTagBytes, ct + secret.size()) == 1;
  if (!ok) return Fail("protected store: encryption failed");
  return std::string(kFileKeyMarker) + Base64Encode(blob);
}

Result<std::string> FileKeyStore::Reveal(std::string_view slot, std::string_view stored) {
  // A keyring value cannot be opened with the key file, so it is reported distinctly from an
  // unknown form.
  if (stored.starts_with(kKeyringMarker)) {
    return Fail("protected value is kept in the desktop keyring, which is not available");
  }
  if (!stored.starts_with(kFileKeyMarker)) return Fail("protected value has an unknown form");
  auto blob = Base64Decode(stored.substr(kFileKeyMarker.size()));
  // Size is checked before loading the key, so malformed input fails without touching the key
  // file; Key(false) then refuses to create a missing key.
  if (!blob || blob->size() < kNonceBytes + kTagBytes) return Fail("protected value is damaged");
  TAMOR_ASSIGN(std::string key, Key(false));
  const size_t n = blob->size() - kNonceBytes - kTagBytes;
  std::string out(n, '\0');
  std::string tag = blob->substr(kNonceBytes + n);
  CipherCtx cx;
  int len = 0;
  // The expected tag must be set before DecryptFinal, which is where a wrong key, slot or altered
  // byte is detected.
  bool ok = cx.c && EVP_DecryptInit_ex(cx.c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(cx.c, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(cx.c, nullptr, nullptr, U(key), U(*blob)) == 1 &&
            EVP_DecryptUpdate(cx.c, nullptr, &len, U(slot), static_cast<int>(slot.size())) == 1 &&
            EVP_DecryptUpdate(cx.c, U(out), &len, U(*blob) + kNonceBytes, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(cx.c, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(cx.c, U(out) + len, &len) == 1;
  if (!ok) return Failf("protected value does not decrypt with the key {}", key_path_.string());
  return out;
}

Result<std::string> KeyringWithFileFallback::Protect(std::string_view slot, std::string_view secret) {
  return keyring_->Protect(slot, secret);
}

Result<std::string> KeyringWithFileFallback::Reveal(std::string_view slot, std::string_view stored) {
  // Any text without the file-key marker goes to the keyring, whose Reveal rejects unknown forms.
  if (stored.starts_with(kFileKeyMarker)) return file_->Reveal(slot, stored);
  return keyring_->Reveal(slot, stored);
}

// File-key values are self-contained, so only keyring references have anything to release.
Status KeyringWithFileFallback::Discard(std::string_view stored) {
  if (stored.starts_with(kKeyringMarker)) return keyring_->Discard(stored);
  return Ok();
}

std::filesystem::path UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / "LanQuant";
  const char* home = std::getenv("HOME");
  // An empty path makes FileKeyStore::Key refuse, rather than resolving against the working
  // directory.
  if (!home || !*home) return {};  // no folder; the key store then refuses to work
  return std::filesystem::path(home) / ".config" / "LanQuant";
}

std::shared_ptr<ProtectedStore> DefaultProtectedStore(const std::filesystem::path& folder) {
  std::filesystem::path dir = folder.empty() ? UserConfigFolder() : folder;
  // The file store is built in every case: it serves as the read fallback beside the keyring, or
  // alone when Connect fails.
  auto file = std::make_unique<FileKeyStore>(dir);
  if (auto keyring = SecretServiceStore::Connect()) {
    return std::make_shared<KeyringWithFileFallback>(std::move(*keyring), std::move(file));
  }
  return file;
}

}  // namespace tamor::sqlite
