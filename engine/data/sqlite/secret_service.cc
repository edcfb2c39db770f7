// The Secret Service side of the protected store (libsecret over the session bus).
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "engine/common/uuid.h"
#include "engine/data/sqlite/secret_store.h"

namespace tamor::sqlite {

namespace {

const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.lanquant.ProtectedValue";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"ref", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"slot", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The GLib error's text (never carries the secret) and frees it.
Error TakeError(std::string_view what, GError* err) {
  std::string msg = fmt::format("{}: {}", what, err && err->message ? err->message : "unknown error");
  if (err) g_error_free(err);
  return Error(std::move(msg));
}

// Without a session bus address GIO would try to start a bus of its own; ask only where one is.
bool SessionBusPresent() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return run && *run && std::filesystem::exists(std::filesystem::path(run) / "bus", ec);
}

}  // namespace

Result<std::unique_ptr<SecretServiceStore>> SecretServiceStore::Connect() {
  if (!SessionBusPresent()) return Fail("secret service: no session bus");
  // A lookup of a reference that cannot exist: it answers "none" only when the service runs.
  GError* err = nullptr;
  std::string probe = NewUUID();
  gchar* found = secret_password_lookup_sync(Schema(), nullptr, &err, "ref", probe.c_str(), nullptr);
  if (err) return Fail(TakeError("secret service", err));
  if (found) secret_password_free(found);
  return std::unique_ptr<SecretServiceStore>(new SecretServiceStore());
}

Result<std::string> SecretServiceStore::Protect(std::string_view slot, std::string_view secret) {
  std::string ref = NewUUID();
  std::string slot_s(slot), secret_s(secret);
  std::string label = fmt::format("LanQuant {}", slot_s);
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret_s.c_str(),
                                           nullptr, &err, "ref", ref.c_str(), "slot", slot_s.c_str(), nullptr);
  if (!ok || err) return Fail(TakeError("store secret in keyring", err));
  return std::string(kKeyringMarker) + ref;
}

Result<std::string> SecretServiceStore::Reveal(std::string_view slot, std::string_view stored) {
  if (!stored.starts_with(kKeyringMarker)) return Fail("protected value has an unknown form");
  std::string ref(stored.substr(kKeyringMarker.size()));
  std::string slot_s(slot);
  GError* err = nullptr;
  gchar* found = secret_password_lookup_sync(Schema(), nullptr, &err, "ref", ref.c_str(), "slot", slot_s.c_str(),
                                             nullptr);
  if (err) return Fail(TakeError("read secret from keyring", err));
  if (!found) return Fail("protected value is missing from the keyring");
  std::string out(found);
  secret_password_free(found);
  return out;
}

Status SecretServiceStore::Discard(std::string_view stored) {
  if (!stored.starts_with(kKeyringMarker)) return Ok();
  std::string ref(stored.substr(kKeyringMarker.size()));
  GError* err = nullptr;
  secret_password_clear_sync(Schema(), nullptr, &err, "ref", ref.c_str(), nullptr);
  if (err) return Fail(TakeError("remove secret from keyring", err));
  return Ok();
}

}  // namespace tamor::sqlite
