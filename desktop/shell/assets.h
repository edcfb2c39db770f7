// The web application's built files, served to the web view (custom scheme) and to the
// browser bridge (HTTP) from memory.
#pragma once

#include <span>
#include <string_view>

namespace tamor::desktop::shell {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-abc.js"
  std::string_view data;
};

// The files built into the program (a source generated from the web application's build).
std::span<const Asset> EmbeddedWebAssets();

// The file for a request path: "/" and "" are "/index.html"; a query or fragment is ignored.
// Null when there is no such file.
const Asset* FindAsset(std::span<const Asset> assets, std::string_view request_path);

// The Content-Type of a file by its extension ("application/octet-stream" when unknown).
std::string_view MimeType(std::string_view path);

}  // namespace tamor::desktop::shell
