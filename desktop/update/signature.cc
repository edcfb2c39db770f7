/*
 * Checks a detached Ed25519 signature over a file's bytes with OpenSSL. VerifyDetachedSignature
 * first loads the publisher key from Base64 DER text, then reads the signature file and requires
 * exactly 64 bytes, and only then maps the installer read-only. It runs one digest-verify call
 * over the whole mapping. Each step fails with its own message, and a build without a key fails
 * before any file is opened. Owning wrappers release the key, the context and the mapping on every
 * return path.
 */
#include "desktop/update/signature.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "desktop/base64.h"
#include "desktop/file_util.h"
#include "engine/data/filter.h"

namespace tamor::desktop::update {

namespace fs = std::filesystem;

namespace {

// Ed25519 signatures are 64 bytes, so the read limit and the exact-size check below both come from
// this value.
constexpr size_t kSignatureBytes = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Trimmed blank text means no key was set. A Base64 failure, a DER failure and a non-Ed25519 key
// all give the same message.
Result<PkeyPtr> LoadPublicKey(std::string_view text) {
  text = data::TrimSpace(text);
  if (text.empty()) return Fail("this build has no publisher key");
  auto der = DecodeBase64(text);
  if (!der) return Fail("publisher key is not an Ed25519 public key");
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  // d2i_PUBKEY parses any SubjectPublicKeyInfo, so a key of another algorithm also parses here and
  // is turned away by the type check next.
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return Fail("publisher key is not an Ed25519 public key");
  return key;
}

// The file's bytes mapped read-only: installers are large and the check needs them whole.
class MappedFile {
 public:
  static Result<std::unique_ptr<MappedFile>> Open(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failf("read installer {}: {}", path.string(), ErrnoText(errno));
    struct stat st {};
    // errno is saved before close, because close may overwrite it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      int err = errno;
      ::close(fd);
      return Failf("read installer {}: {}", path.string(), err != 0 ? ErrnoText(err) : "not a regular file");
    }
    auto m = std::unique_ptr<MappedFile>(new MappedFile);
    m->size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file keeps addr_ null and size_ 0.
    if (m->size_ > 0) {
      void* addr = ::mmap(nullptr, m->size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (addr == MAP_FAILED) {
        int err = errno;
        ::close(fd);
        return Failf("read installer {}: {}", path.string(), ErrnoText(err));
      }
      m->addr_ = addr;
    }
    ::close(fd);
    return m;
  }
  ~MappedFile() {
    if (addr_ != nullptr) ::munmap(addr_, size_);
  }
  const unsigned char* data() const {
    // An empty file still yields a non-null pointer. EVP_DigestVerify therefore gets a valid
    // address with length 0, and the empty file is checked against its signature like any other.
    static const unsigned char kEmpty = 0;
    return addr_ != nullptr ? static_cast<const unsigned char*>(addr_) : &kEmpty;
  }
  size_t size() const { return size_; }

 private:
  MappedFile() = default;
  void* addr_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

Status VerifyDetachedSignature(std::string_view public_key, const fs::path& file, const fs::path& sig_file) {
  TAMOR_ASSIGN(PkeyPtr key, LoadPublicKey(public_key));
  bool missing = false;
  // The limit passed is 4 × 64 = 256 bytes. A missing file shows up through `missing` rather than
  // as an error, which gives it its own message below.
  auto sig = ReadWholeFile(sig_file, 4 * kSignatureBytes, &missing);
  if (!sig) return Failf("read signature {}: {}", sig_file.string(), sig.error().message());
  if (missing) return Failf("read signature {}: no such file", sig_file.string());
  // Only an exact 64-byte file passes. A signature saved with a trailing newline (65 bytes) fails
  // here.
  if (sig->size() != kSignatureBytes) return Failf("signature {} is not an Ed25519 signature", sig_file.string());
  TAMOR_ASSIGN(std::unique_ptr<MappedFile> bytes, MappedFile::Open(file));

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 signs in one shot, so no digest is named and the whole message must go into a single
  // EVP_DigestVerify call. This is why the installer is mapped whole instead of streamed.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Fail("signature check could not start");
  }
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                                  bytes->data(), bytes->size());
  // Any result but 1 is reported as a mismatch: 0 for a bad signature or negative for an internal
  // error.
  if (ok != 1) return Fail("signature does not match the publisher key");
  return Ok();
}

}  // namespace tamor::desktop::update
