// The update service: asks the maker's website whether a newer version exists, and downloads
// an installer into the data folder with progress. Starting a downloaded installer is the
// installer's (installer.h).
//
// The install identifier "client_id" in the data folder (24 lower-case hexadecimal digits,
// mode 0600) identifies the installation to the update check and nothing else.
//
// A Service is immutable after construction and safe from many threads; downloads of the same
// name at once race for the file, the last one to finish wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/remote/endpoints.h"

namespace tamor::desktop::update {

inline constexpr const char* kClientIDFile = "client_id";
inline constexpr const char* kDownloadsFolder = "downloads";
inline constexpr const char* kSignatureSuffix = ".sig";
inline constexpr const char* kErrNoService = "update service not initialized";

// The answer of the update check.
struct Info {
  bool has_update = false;
  std::string version;
  int64_t version_code = 0;
  std::string version_name;
  std::string description;
  std::string download_url;
  std::string file_size;  // as the website sends it
  bool is_forced = false;
  std::string min_supported_version;

  friend bool operator==(const Info&, const Info&) = default;
};
OJson ToJson(const Info& i);

// The check's reply body read as the website means it: only "has_update" true (the boolean)
// announces an update, whose fields come from "data" where they have the right type.
// Fails with "failed to parse update response: <cause>" when the body is no JSON object.
Result<Info> DecodeCheckReply(std::string_view body);

// Receives (bytes written so far, expected total or -1 when the reply does not say).
using ProgressFn = std::function<void(int64_t written, int64_t total)>;

struct Options {
  std::string website_url;  // base address of the update check
  std::chrono::milliseconds check_timeout = remote::kUpdateCheckTimeout;
  // A download has no overall time-out; it fails when nothing arrives for this long.
  std::chrono::milliseconds idle_timeout{60'000};
  // Installers are tens of megabytes; a reply beyond this is not one.
  int64_t max_download_bytes = int64_t{4} << 30;
};

class Service {
 public:
  Service(std::filesystem::path data_dir, Options options);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // GET the check-update route with the program's version and the install identifier.
  // Errors: "update check failed: <cause>", "failed to parse update response: <cause>".
  Result<Info> CheckUpdate(const Context& ctx) const;

  // Downloads url into folder (created 0755 when missing) under the name the reply or the
  // address gives (download_names.h), in 32 KiB chunks, calling progress after each; answers the
  // file's path. The file appears only once complete. Errors: "download failed: <cause>"
  // (also "download failed: HTTP <status>" for a reply that is not 2xx), "failed to create
  // file: <cause>", "download write failed: <cause>", "download read failed: <cause>".
  Result<std::filesystem::path> DownloadWithProgress(const Context& ctx, const std::string& url,
                                                     const std::filesystem::path& folder,
                                                     const ProgressFn& progress) const;

  // The installer at url into the downloads folder, then its detached signature (the
  // address's path + ".sig", query kept) beside it as "<name>.sig". A signature that cannot
  // be had fails with "download signature failed: <cause>"; the installer stays, and no
  // stale signature of an earlier download is left beside it.
  Result<std::filesystem::path> DownloadUpdate(const Context& ctx, const std::string& url,
                                               const ProgressFn& progress) const;

  // The install identifier: the trimmed "client_id" when it has 16 characters or more, else
  // a new one, written 0600 (a failed write is ignored: the check goes on without it stored).
  std::string getClientID() const;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path DownloadsDir() const { return data_dir_ / kDownloadsFolder; }

 private:
  std::filesystem::path data_dir_;
  Options options_;
};

// The address of the detached signature published beside an installer: its path + ".sig",
// with the query kept and any fragment dropped.
std::string SignatureURL(std::string_view installer_url);

}  // namespace tamor::desktop::update
