// What a download is called: the file name an installer is stored under, and the address of
// the detached signature published beside it.
#pragma once

#include <string>
#include <string_view>

namespace tamor::desktop::update {

// The first of these that gives a usable name:
//  1. the Content-Disposition header: its parts split at ";" and trimmed, in order, a part
//     "filename*=<value>" (any case; the text after "''" when that occurs, percent escapes
//     left as they are) or "filename=<value>", surrounding double quotes removed;
//  2. the last element of the address's path (percent escapes decoded);
//  3. "update-installer" with the extension of the Content-Type (".zip", ".rpm", ".deb",
//     ".dmg", else ".exe").
// Of rules 1 and 2 only the last element after "/" or "\" counts, and a usable name holds a
// ".", is not "." or "..", and has no control characters, so it always stays in the folder
// it is written to.
std::string ChooseFileName(std::string_view content_disposition, std::string_view url, std::string_view content_type);

// The path of an absolute address, percent escapes decoded; "" when it has none.
std::string URLPath(std::string_view url);

}  // namespace tamor::desktop::update
