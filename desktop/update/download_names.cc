/*
 * Derives the stored name of a downloaded installer and the address of its detached signature.
 * SplitURL cuts an address into head, path and query. ChooseFileName tries the Content-Disposition
 * header, then the decoded last path element, then a fixed stem with an extension from the
 * Content-Type, and takes a candidate only when Usable passes it. SignatureURL reuses the split to
 * put the signature suffix after the path, ahead of the query.
 */
#include "desktop/update/download_names.h"

#include <algorithm>
#include <cctype>

#include "desktop/update/service.h"
#include "engine/data/filter.h"

namespace tamor::desktop::update {
namespace {

struct URLParts {
  std::string_view head;   // scheme and authority
  std::string_view path;   // as written
  std::string_view query;  // with its "?", or empty
};

URLParts SplitURL(std::string_view url) {
  url = url.substr(0, url.find('#'));
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t path_at = url.find_first_of("/?", start);
  if (path_at == std::string_view::npos) return {url, {}, {}};
  size_t query_at = url.find('?', path_at);
  if (query_at == std::string_view::npos) query_at = url.size();
  return {url.substr(0, path_at), url.substr(path_at, query_at - path_at), url.substr(query_at)};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // ChooseFileName decodes before LastElement runs, so a path "/d/a%2Fb.zip" yields the name
    // "b.zip"; a "%" not followed by two hex digits is kept literally.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string_view LastElement(std::string_view s) {
  size_t slash = s.find_last_of("/\\");
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

bool Usable(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('.') == std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(),
                    [](char p, char c) { return std::tolower(static_cast<unsigned char>(c)) == p; });
}

std::string FromContentDisposition(std::string_view header) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view part = data::TrimSpace(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    std::string_view value;
    if (HasPrefixFold(part, "filename*=")) {
      value = part.substr(10);
      // For "filename*=UTF-8''setup.run" the part up to and including "''" is dropped, leaving
      // "setup.run"; percent escapes are not decoded here.
      if (size_t q = value.find("''"); q != std::string_view::npos) value = value.substr(q + 2);
    } else if (HasPrefixFold(part, "filename=")) {
      value = part.substr(9);
    } else {
      continue;
    }
    std::string_view name = LastElement(Unquote(value));
    if (Usable(name)) return std::string(name);
  }
  return {};
}

std::string ExtensionFor(std::string_view content_type) {
  // Parameters after ";" are dropped and the rest is trimmed and lower-cased, so "Application/ZIP;
  // x=1" gives ".zip"; an empty or unknown type gives ".exe".
  std::string type(data::TrimSpace(content_type.substr(0, content_type.find(';'))));
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (type == "application/zip") return ".zip";
  if (type == "application/x-rpm") return ".rpm";
  if (type == "application/x-debian-package") return ".deb";
  if (type == "application/x-apple-diskimage") return ".dmg";
  return ".exe";
}

}  // namespace

std::string URLPath(std::string_view url) { return PercentDecode(SplitURL(url).path); }

std::string ChooseFileName(std::string_view content_disposition, std::string_view url, std::string_view content_type) {
  if (std::string name = FromContentDisposition(content_disposition); !name.empty()) return name;
  const std::string path = URLPath(url);
  if (std::string_view name = LastElement(path); Usable(name)) return std::string(name);
  return "update-installer" + ExtensionFor(content_type);
}

std::string SignatureURL(std::string_view installer_url) {
  URLParts p = SplitURL(installer_url);
  std::string path = p.path.empty() ? "/" : std::string(p.path);
  return std::string(p.head) + path + kSignatureSuffix + std::string(p.query);
}

}  // namespace tamor::desktop::update
