/*
 * Serves built web files from an in-memory list. FindAsset trims a request path to its bare path,
 * maps the root to the index page, then scans the list for an exact match. MimeType picks a
 * Content-Type from the final extension of a path.
 */
#include "desktop/shell/assets.h"

#include <array>
#include <utility>

#include "engine/common/json.h"

namespace tamor::desktop::shell {

const Asset* FindAsset(std::span<const Asset> assets, std::string_view request_path) {
  // The query or fragment is cut first, so "/app.js?v=2#top" becomes "/app.js", and "/?x=1"
  // becomes "/" and then "/index.html".
  if (size_t cut = request_path.find_first_of("?#"); cut != std::string_view::npos) {
    request_path = request_path.substr(0, cut);
  }
  if (request_path.empty() || request_path == "/") request_path = "/index.html";
  for (const Asset& a : assets) {
    // The comparison is exact and the scan is linear; if two entries share a path, the first one
    // wins.
    if (a.path == request_path) return &a;
  }
  return nullptr;
}

std::string_view MimeType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Only a dot after the last slash counts: "/assets.v2/app" gets octet-stream, and "a.tar.gz"
  // yields ".gz", which is not in the table.
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : kTypes) {
      // ext keeps its dot, and each table entry is compared to it with EqualFoldASCII.
      if (EqualFoldASCII(e, ext)) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tamor::desktop::shell
