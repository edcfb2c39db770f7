/*
 * Implements the update check and the installer download. CheckUpdate sends the version and the
 * install identifier, which getClientID reads or creates, and decodes the reply with
 * DecodeCheckReply. DownloadWithProgress streams the reply through a Download. On the first chunk,
 * Download opens a pending file named from the reply headers. It buffers the bytes, writes them in
 * 32 KiB pieces and gives the file its name only in Finish. DownloadUpdate runs that download into
 * the downloads folder, then fetches the detached signature beside it.
 */
#include "desktop/update/service.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "desktop/file_util.h"
#include "desktop/paths.h"
#include "desktop/update/download_names.h"
#include "desktop/version/version.h"
#include "engine/common/digest.h"
#include "engine/common/http_client.h"
#include "engine/data/filter.h"
#include "engine/remote/website.h"

namespace tamor::desktop::update {

namespace fs = std::filesystem;

namespace {

// Progress is reported once per flush, so 100000 bytes report at 32768, 65536, 98304, and 100000
// in Finish.
constexpr size_t kChunkBytes = 32 * 1024;
// A detached Ed25519 signature is 64 bytes; anything far larger is not one.
constexpr size_t kMaxSignatureBytes = 64 * 1024;
constexpr size_t kMaxClientIDFileBytes = 1024;
constexpr std::string_view kProductCode = "lanquant";

// Inclusive range: 200 and 299 both count as success.
bool Is2xx(int status) { return status >= 200 && status <= 299; }

// The members of "data" that have the type the record expects; the others stay empty.
void ReadInfoData(const Json& data, Info& info) {
  if (!data.is_object()) return;
  // Only string values are copied, so "version":5 or "download_url":null leave the field empty.
  auto text = [&](const char* key, std::string& out) {
    if (auto it = data.find(key); it != data.end() && it->is_string()) out = it->get<std::string>();
  };
  text("version", info.version);
  text("version_name", info.version_name);
  text("description", info.description);
  text("download_url", info.download_url);
  text("file_size", info.file_size);
  text("min_supported_version", info.min_supported_version);
  // Read as a double, so both 314 and 314.0 are accepted.
  if (auto it = data.find("version_code"); it != data.end() && it->is_number()) {
    const double v = it->get<double>();
    // Cut toward zero; a number no integer can hold stays empty.
    if (std::isfinite(v) && std::fabs(v) < 9.2e18) info.version_code = static_cast<int64_t>(v);
  }
  // Only a JSON boolean counts, so "yes" leaves is_forced false.
  if (auto it = data.find("is_forced"); it != data.end() && it->is_boolean()) info.is_forced = it->get<bool>();
}

std::string NewClientID() {
  char host[256] = {};
  // Passing one byte less than the buffer keeps a terminating zero even when the name is cut; on
  // failure the host part is empty.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  // When RandomBytes fails, the seed holds only the host name and the constants, so the identifier
  // depends on the host alone.
  auto random = RandomBytes(16);
  // The same recipe on every platform, so identifiers never change form.
  const std::string seed = std::string(host) + (random ? HexLower(*random) : std::string()) + "windows" + "amd64";
  // The first 24 of the 64 hex digits of the SHA-256; this is the form the stored identifier
  // takes.
  return Sha256Hex(seed).substr(0, 24);
}

// One download into folder: the reply's bytes go to a pending file named by the reply's
// first chunk, written in chunks of kChunkBytes.
class Download {
 public:
  // Keeps only references, so url, folder and progress must outlive the Download; in
  // DownloadWithProgress they are its caller's arguments.
  Download(const std::string& url, const fs::path& folder, const ProgressFn& progress)
      : url_(url), folder_(folder), progress_(progress) {}

  Status OnChunk(const HttpResponse& head, std::string_view chunk) {
    // The file opens lazily because its name and the expected total come from the first reply's
    // headers.
    if (!file_) TAMOR_TRY(Open(head));
    pending_.append(chunk);
    while (pending_.size() >= kChunkBytes) TAMOR_TRY(Flush(kChunkBytes));
    return Ok();
  }

  // After the transfer: what is left, then the file under its name.
  Result<fs::path> Finish(const HttpResponse& res) {
    // Opening here covers a reply with no body chunk at all, and still rejects a status that is
    // not 2xx.
    if (!file_) TAMOR_TRY(Open(res));
    if (!pending_.empty()) TAMOR_TRY(Flush(pending_.size()));
    fs::path path = file_->final_path();
    // Only Commit puts the file under its final name, so a failure earlier leaves nothing under
    // that name.
    if (auto st = file_->Commit(0644); !st) return WrapErr(st.error(), "download write failed");
    return path;
  }

  // Tells DownloadWithProgress whether the failure came before or after the file was opened.
  bool started() const { return file_.has_value(); }

 private:
  Status Open(const HttpResponse& head) {
    if (!Is2xx(head.status)) return Failf("download failed: HTTP {}", head.status);
    // Set only from a Content-Length that parses completely as a non-negative integer; "12abc" or
    // "-5" leave -1.
    total_ = -1;
    if (auto len = head.Header("Content-Length")) {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
      if (ec == std::errc() && end == len->data() + len->size() && n >= 0) total_ = n;
    }
    // The header's name comes first, then the address, then a name built from the content type.
    const std::string name = ChooseFileName(head.Header("Content-Disposition").value_or(""), url_,
                                            head.Header("Content-Type").value_or(""));
    auto file = PendingFile::Create(folder_ / name);
    if (!file) return WrapErr(file.error(), "failed to create file");
    file_.emplace(std::move(*file));
    return Ok();
  }

  Status Flush(size_t n) {
    if (auto st = file_->Write(std::string_view(pending_).substr(0, n)); !st) {
      return WrapErr(st.error(), "download write failed");
    }
    // written_ counts bytes written to the file, not bytes received, so progress trails the
    // network by at most one chunk.
    pending_.erase(0, n);
    written_ += static_cast<int64_t>(n);
    // A null ProgressFn is allowed and simply skipped.
    if (progress_) progress_(written_, total_);
    return Ok();
  }

  const std::string& url_;
  const fs::path& folder_;
  const ProgressFn& progress_;
  std::optional<PendingFile> file_;
  std::string pending_;
  int64_t written_ = 0;
  int64_t total_ = -1;
};

}  // namespace

// Every field is written whatever its value, so a default Info gives the complete object with
// empty values.
OJson ToJson(const Info& i) {
  OJson j = OJson::object();
  j["has_update"] = i.has_update;
  j["version"] = i.version;
  j["version_code"] = i.version_code;
  j["version_name"] = i.version_name;
  j["description"] = i.description;
  j["download_url"] = i.download_url;
  j["file_size"] = i.file_size;
  j["is_forced"] = i.is_forced;
  j["min_supported_version"] = i.min_supported_version;
  return j;
}

Result<Info> DecodeCheckReply(std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed) return WrapErr(parsed.error(), "failed to parse update response");
  if (!parsed->is_object()) {
    // Names the JSON type found, for example "array" for the body [1,2].
    return Failf("failed to parse update response: json: cannot unmarshal {} into an object", JsonTypeName(*parsed));
  }
  Info info;
  auto flag = parsed->find("has_update");
  // Anything but boolean true returns the default Info and ignores "data" entirely, including the
  // string "true" or a key spelled "Has_Update".
  if (flag == parsed->end() || !flag->is_boolean() || !flag->get<bool>()) return info;
  info.has_update = true;
  // A "data" that is not an object leaves the fields empty, because ReadInfoData returns at once.
  if (auto data = parsed->find("data"); data != parsed->end()) ReadInfoData(*data, info);
  return info;
}

Service::Service(fs::path data_dir, Options options) : data_dir_(std::move(data_dir)), options_(std::move(options)) {}

Result<Info> Service::CheckUpdate(const Context& ctx) const {
  // getClientID may create and write the identifier file, so a check can change the data folder.
  const QueryParams query = {
      {"product_code", std::string(kProductCode)},
      {"current_version", version::kVersion},
      {"version_code", std::to_string(version::kVersionCode)},
      {"client_id", getClientID()},
  };
  remote::WebsiteClient site(options_.website_url);
  auto res = site.Send(ctx, "GET", remote::kCheckUpdateRoute, query, nullptr, options_.check_timeout);
  if (!res) return WrapErr(res.error(), "update check failed");
  // The body is decoded whatever the HTTP status; a 503 reply with has_update true still announces
  // an update.
  return DecodeCheckReply(res->body);
}

Result<fs::path> Service::DownloadWithProgress(const Context& ctx, const std::string& url, const fs::path& folder,
                                               const ProgressFn& progress) const {
  HttpRequest req;
  req.url = url;
  // The bytes as published: a compressed transfer would make Content-Length say nothing.
  req.headers.emplace_back("Accept-Encoding", "identity");
  req.idle_timeout = options_.idle_timeout;
  // The default is 4 GiB.
  req.max_body_bytes = static_cast<size_t>(options_.max_download_bytes);
  // The folder is made before any request, so a blocked path fails without network traffic.
  TAMOR_TRY(MakeFolders(folder, 0755));
  Download download(url, folder, progress);
  std::optional<Error> own;  // a failure of ours, which ends the transfer and keeps its text
  auto res = DoStream(ctx, req, [&](const HttpResponse& head, std::string_view chunk) -> Status {
    auto st = download.OnChunk(head, chunk);
    // Keeps our own error, because the stream's failure would otherwise replace its text.
    if (!st) own = st.error();
    return st;
  });
  if (!res) {
    // For example, a 404 becomes "download failed: HTTP 404", unwrapped.
    if (own) return Fail(*own);
    // "download failed" when no chunk arrived (for example, no connection); "download read failed"
    // after the file was opened (for example, a stall).
    return WrapErr(res.error(), download.started() ? "download read failed" : "download failed");
  }
  return download.Finish(*res);
}

Result<fs::path> Service::DownloadUpdate(const Context& ctx, const std::string& url, const ProgressFn& progress) const {
  TAMOR_ASSIGN(fs::path installer, DownloadWithProgress(ctx, url, DownloadsDir(), progress));
  fs::path sig_path = installer;
  // For example, downloads/LanQuant-3.1.4.run gives downloads/LanQuant-3.1.4.run.sig.
  sig_path += kSignatureSuffix;
  // An earlier download's signature must never stand beside this file.
  std::error_code ec;
  // The error is ignored, since usually there is no file to remove.
  fs::remove(sig_path, ec);

  HttpRequest req;
  req.url = SignatureURL(url);
  req.headers.emplace_back("Accept-Encoding", "identity");
  req.idle_timeout = options_.idle_timeout;
  req.max_body_bytes = kMaxSignatureBytes;
  auto res = Do(ctx, req);
  if (!res) return WrapErr(res.error(), "download signature failed");
  // On this failure and the others below, the installer stays in place without a signature.
  if (!Is2xx(res->status)) return Failf("download signature failed: HTTP {}", res->status);
  if (auto st = ReplaceFile(sig_path, res->body); !st) return WrapErr(st.error(), "download signature failed");
  return installer;
}

std::string Service::getClientID() const {
  const fs::path file = data_dir_ / kClientIDFile;
  bool missing = false;
  // The text is used only when the read succeeded and the file existed.
  if (auto text = ReadWholeFile(file, kMaxClientIDFileBytes, &missing); text && !missing) {
    std::string_view id = data::TrimSpace(*text);
    // At least 16 characters after trimming; a shorter or blank identifier is replaced.
    if (id.size() >= 16) return std::string(id);
  }
  std::string id = NewClientID();
  // A failed folder creation or write is ignored; the new identifier is still returned, and the
  // next call makes another one.
  if (MakeFolders(data_dir_, 0755)) (void)ReplaceFile(file, id, 0600);
  return id;
}

}  // namespace tamor::desktop::update
