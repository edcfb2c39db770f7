/*
 * Turns the raw replies of four news sources into Items, and supplies the time and text helpers
 * they share. Each JSON parser strips its wrapper (a script prefix or JSONP), then Decode parses
 * the text with a depth limit into small reply records through the nested FromJson overloads. Each
 * entry is then mapped to an Item: trimmed title and URL, with entries lacking either skipped, a
 * time read by parseTime and shown by formatTime in UTC+8, a summary clipped to 80 characters, and
 * a source name. The HTML list page is scanned with the regexes from patterns(). Every parser ends
 * in NonEmpty, so a reply without a usable entry becomes an error.
 */
#include "engine/news/parsers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "engine/common/http_client.h"
#include "engine/common/json.h"
#include "engine/data/filter.h"
#include "engine/news/patterns.h"
#include "engine/common/strings.h"
#include "engine/news/text.h"

namespace tamor::news {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Passed to ParseJsonLimited; a reply nested deeper than this fails to decode.
constexpr int kMaxJsonDepth = 32;
constexpr int kSummaryChars = 80;
constexpr size_t kListPageItems = 20;

// A function-local static, so it is built once on first use; the offset is a fixed 8 hours. Its
// name is also what ZoneName compares against.
const TimeZone& ChinaTime() {
  static const TimeZone zone = TimeZone::Fixed("CST", hours(8));
  return zone;
}

std::string Trimmed(std::string_view s) { return std::string(data::TrimSpace(s)); }

// Removes every match of the highlight pattern; used on search titles and contents before trimming
// and clipping.
std::string WithoutHighlight(std::string_view s) {
  std::string out(s);
  RE2::GlobalReplace(&out, patterns().highlight, "");
  return out;
}

// ---- Reply records ----------------------------------------------------------------------------

struct KuaixunEntry {
  std::string title, digest, url_w, url_unique, showtime;
};
struct KuaixunReply {
  std::vector<KuaixunEntry> lives;
};

// Each FromJson overload reads its named keys into the record and returns the reader's status.
// Because the overloads nest the way the reply nests, decoding the outer record reads the whole
// reply. The tests show that a key of the wrong type fails, while an absent key leaves its field
// empty.
Status FromJson(const Json& j, KuaixunEntry& e) {
  ObjectReader r(j, "LivesList");
  r("title", e.title)("digest", e.digest)("url_w", e.url_w)("url_unique", e.url_unique)("showtime", e.showtime);
  return r.status();
}
Status FromJson(const Json& j, KuaixunReply& e) {
  ObjectReader r(j, "kuaixun");
  r("LivesList", e.lives);
  return r.status();
}

struct SearchEntry {
  std::string title, content, url, date, media_name, code;
};
struct SearchResult {
  std::vector<SearchEntry> articles;
};
struct SearchReply {
  SearchResult result;
};

Status FromJson(const Json& j, SearchEntry& e) {
  ObjectReader r(j, "cmsArticleWebOld");
  r("title", e.title)("content", e.content)("url", e.url)("date", e.date)("mediaName", e.media_name)("code", e.code);
  return r.status();
}
Status FromJson(const Json& j, SearchResult& e) {
  ObjectReader r(j, "result");
  r("cmsArticleWebOld", e.articles);
  return r.status();
}
Status FromJson(const Json& j, SearchReply& e) {
  ObjectReader r(j, "search");
  r("result", e.result);
  return r.status();
}

struct StockEntry {
  std::string title, digest, url;
  // Kept as raw Json because the site sends either a number or a text; CTimeText turns it into
  // what parseTime reads.
  Json ctime;  // a number or a text
};
struct StockList {
  std::vector<StockEntry> list;
};
struct StockReply {
  StockList data;
};

Status FromJson(const Json& j, StockEntry& e) {
  ObjectReader r(j, "list");
  r("title", e.title)("digest", e.digest)("url", e.url)("ctime", e.ctime);
  return r.status();
}
Status FromJson(const Json& j, StockList& e) {
  ObjectReader r(j, "data");
  r("list", e.list);
  return r.status();
}
Status FromJson(const Json& j, StockReply& e) {
  ObjectReader r(j, "ths");
  r("data", e.data);
  return r.status();
}

// Both a parse failure and a record failure are prefixed with what, which yields messages such as
// "eastmoney parse: invalid json: ...".
template <class Reply>
Result<Reply> Decode(std::string_view text, std::string_view what) {
  auto j = ParseJsonLimited(text, kMaxJsonDepth);
  if (!j) return WrapErr(j.error(), what);
  Reply reply;
  if (auto st = FromJson(*j, reply); !st) return WrapErr(st.error(), what);
  return reply;
}

// A source that answered but yielded no item is thereby reported as a failure, "empty list",
// rather than as success.
Result<std::vector<Item>> NonEmpty(std::vector<Item> items) {
  if (items.empty()) return Fail("empty list");
  return items;
}

// "ctime" as parseTime reads it: a text as it stands, a number as its integer in decimal
// digits, anything else (absent and null included) as no time.
std::string CTimeText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    if (std::isfinite(d) && std::fabs(d) < 9e18) return std::to_string(static_cast<int64_t>(d));
  }
  return {};
}

// ---- Time forms -------------------------------------------------------------------------------

// A layout letter by letter: Y four-digit year, y two-digit year, M two-digit month, b short
// month name, D two-digit day, h hour of one or two digits, m two-digit minute, s two-digit
// second (a fraction after it is read and dropped), a short weekday name, z a numeric zone
// "+hhmm", Z a zone name; any other character stands for itself.
struct TimeForm {
  std::string_view layout;
  // False for a time-only form; parseTime then fills in today's date in UTC+8.
  bool has_date;
};
// Tried in order by parseTime, and the first form that both reads the whole text and passes
// ToInstant wins. The RFC forms come in pairs: a numeric zone first, then a zone name.
constexpr TimeForm kTimeForms[] = {
    {"Y-M-D h:m:s", true},       {"Y-M-D h:m", true},         {"Y-M-D", true},
    {"h:m", false},              {"a, D b Y h:m:s z", true},  {"a, D b Y h:m:s Z", true},
    {"D b y h:m z", true},       {"D b y h:m Z", true},
};

constexpr std::string_view kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::string_view kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Every dated form sets year, month and day. Hour, minute and second stay 0 when the form lacks
// them, so "2024-05-06" means midnight UTC+8.
struct Fields {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::optional<seconds> offset;  // of the text's zone; empty means UTC+8
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly width digits, or (width 0) one or two.
bool Number(std::string_view s, size_t& i, int width, int& out) {
  // With width 0 it greedily takes up to two digits, so "9:30" reads 9 and stops at ':'. With a
  // fixed width, fewer digits fail, and a surplus digit is left for the next token, which then
  // fails to match.
  size_t n = 0;
  int v = 0;
  size_t max = width == 0 ? 2 : static_cast<size_t>(width);
  while (n < max && i + n < s.size() && IsDigit(s[i + n])) v = v * 10 + (s[i + n++] - '0');
  if (n == 0 || (width != 0 && n != static_cast<size_t>(width))) return false;
  i += n;
  out = v;
  return true;
}

// Index of the three-letter name at s[i] (ASCII case ignored), or -1.
template <size_t N>
int Name(std::string_view s, size_t& i, const std::string_view (&names)[N]) {
  // The three characters are lower-cased before comparing, so "May", "MAY" and "may" all give
  // index 4.
  if (i + 3 > s.size()) return -1;
  std::string word = ToLowerASCII(s.substr(i, 3));
  for (size_t k = 0; k < N; ++k) {
    if (word == names[k]) {
      i += 3;
      return static_cast<int>(k);
    }
  }
  return -1;
}

// A zone name: "UTC", "GMT" with an optional signed hour offset, or an abbreviation of three
// upper-case letters (four or five ending in "T"). The reading zone's own name "CST" is UTC+8;
// other abbreviations carry no offset that can be known and count as UTC.
bool ZoneName(std::string_view s, size_t& i, std::optional<seconds>& offset) {
  std::string_view rest = s.substr(i);
  // "GMT" alone gives offset 0, and "GMT+8" gives +8 hours; a sign not followed by a digit fails
  // the whole form.
  if (rest.starts_with("GMT")) {
    size_t k = 3;
    int sign = 0, h = 0;
    if (k < rest.size() && (rest[k] == '+' || rest[k] == '-')) {
      sign = rest[k] == '-' ? -1 : 1;
      ++k;
      size_t at = i + k;
      if (!Number(s, at, 0, h)) return false;
      k = at - i;
    }
    offset = seconds(sign * h * 3600);
    i += k;
    return true;
  }
  // Up to six upper-case letters are counted, so a run of six never passes the length test. "UTC"
  // and "EST" both pass as three letters and read as offset 0; only the zone's own "CST" reads as
  // +8 hours.
  size_t n = 0;
  while (n < rest.size() && n < 6 && rest[n] >= 'A' && rest[n] <= 'Z') ++n;
  bool ok = n == 3 || ((n == 4 || n == 5) && rest[n - 1] == 'T');
  if (!ok) return false;
  std::string_view name = rest.substr(0, n);
  offset = name == ChinaTime().name() ? seconds(hours(8)) : seconds(0);
  i += n;
  return true;
}

// Walks the layout token by token, advancing i through s and failing at the first mismatch.
// Success also requires that all of s was consumed, so "2024-05-06 09:30" never matches "Y-M-D".
bool ReadForm(std::string_view s, std::string_view layout, Fields& f) {
  size_t i = 0;
  for (char token : layout) {
    switch (token) {
      case 'Y':
        if (!Number(s, i, 4, f.year)) return false;
        break;
      case 'y':
        if (!Number(s, i, 2, f.year)) return false;
        // Two-digit year pivot: 69 to 99 map to 1969 to 1999, and 00 to 68 map to 2000 to 2068;
        // "24" gives 2024.
        f.year += f.year >= 69 ? 1900 : 2000;
        break;
      case 'M':
        if (!Number(s, i, 2, f.month)) return false;
        break;
      case 'b': {
        int m = Name(s, i, kMonthNames);
        if (m < 0) return false;
        f.month = m + 1;
        break;
      }
      case 'D':
        if (!Number(s, i, 2, f.day)) return false;
        break;
      case 'h':
        if (!Number(s, i, 0, f.hour)) return false;
        break;
      case 'm':
        if (!Number(s, i, 2, f.minute)) return false;
        break;
      case 's':
        if (!Number(s, i, 2, f.second)) return false;
        // A fraction is skipped only when a digit follows the '.' or ','. Given "09:30:00.250",
        // the ".250" is dropped; a lone '.' stays unread, and the end-of-text check then fails.
        if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && IsDigit(s[i + 1])) {
          for (++i; i < s.size() && IsDigit(s[i]);) ++i;
        }
        break;
      case 'a':
        if (Name(s, i, kDayNames) < 0) return false;
        break;
      case 'z': {
        int h = 0, m = 0;
        if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
        int sign = s[i++] == '-' ? -1 : 1;
        // "+0800" gives 8*3600 = 28800 seconds. Hours up to 24 pass this check.
        if (!Number(s, i, 2, h) || !Number(s, i, 2, m) || h > 24 || m > 59) return false;
        f.offset = seconds(sign * (h * 3600 + m * 60));
        break;
      }
      case 'Z':
        if (!ZoneName(s, i, f.offset)) return false;
        break;
      default:
        if (i >= s.size() || s[i] != token) return false;
        ++i;
    }
  }
  return i == s.size();
}

// The day is validated by year_month_day::ok, so "2024-02-30" is rejected. Subtracting the offset
// turns wall-clock time into UTC. For example, "2024-05-06 09:30" gives 1714953600 + 34200 - 28800
// = 1714959000.
std::optional<SysSeconds> ToInstant(const Fields& f) {
  using namespace std::chrono;
  if (f.month < 1 || f.month > 12 || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  year_month_day ymd{year(f.year), month(static_cast<unsigned>(f.month)), day(static_cast<unsigned>(f.day))};
  if (!ymd.ok()) return std::nullopt;
  seconds offset = f.offset.value_or(hours(8));
  return SysSeconds(sys_days(ymd).time_since_epoch() + hours(f.hour) + minutes(f.minute) + seconds(f.second) -
                    offset);
}

// A base-10 integer with an optional sign, as the whole text.
std::optional<int64_t> Integer(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// ---- Text helpers -------------------------------------------------------------------------------

std::optional<SysSeconds> parseTime(std::string_view text, SysSeconds now) {
  std::string_view s = data::TrimSpace(text);
  // "<nil>" is treated like empty, so it counts as unknown.
  if (s.empty() || s == "<nil>") return std::nullopt;
  if (auto n = Integer(s)) {
    // Above 1e12 the value is taken as milliseconds: 1714959000000 becomes 1714959000. A result of
    // 1e9 or less, negatives included, is no time here and falls through to the text forms.
    int64_t secs = *n > 1'000'000'000'000 ? *n / 1000 : *n;
    if (secs > 1'000'000'000) return FromUnix(secs);
  }
  for (const TimeForm& form : kTimeForms) {
    Fields f;
    if (!ReadForm(s, form.layout, f)) continue;
    if (!form.has_date) {
      // Today is taken in UTC+8, not UTC. At 17:00 UTC on May 6 it is already May 7 there, so
      // "14:05" lands on May 7.
      auto today = std::chrono::floor<days>(ChinaTime().ToLocal(now));
      std::chrono::year_month_day ymd{today};
      f.year = static_cast<int>(ymd.year());
      f.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
      f.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    }
    if (auto t = ToInstant(f)) return t;
  }
  return std::nullopt;
}

std::string formatTime(const std::optional<SysSeconds>& t) {
  if (!t) return {};
  return FormatInZone(*t, ChinaTime(), "%Y-%m-%d %H:%M");
}

// Newlines become blanks before trimming, so leading and trailing newlines vanish. The cut copies
// n code points: for a 100-character digest at n = 80, that is the first 80 followed by "…". Each
// invalid byte advances one byte and is emitted as U+FFFD.
std::string clip(std::string_view text, int n) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  std::string_view t = data::TrimSpace(s);
  if (n <= 0 || CountRunes(t) <= static_cast<size_t>(n)) return std::string(t);
  std::string out;
  size_t i = 0;
  for (int k = 0; k < n; ++k) {
    size_t len = ValidRuneLen(t, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else {
      out.append(t.substr(i, len));
      i += len;
    }
  }
  return out + "…";
}

// ---- Parsers ------------------------------------------------------------------------------------

Result<std::vector<Item>> ParseEastmoneyKuaixun(std::string_view body, std::string_view label) {
  std::string_view s = data::TrimSpace(body);
  // Skipping to the first '{' drops a prefix such as "var ajaxResult=". The ';' check comes after
  // trimming, so a body ending in "};\n" also loses its ';'.
  if (size_t brace = s.find('{'); brace != std::string_view::npos) s.remove_prefix(brace);
  if (s.ends_with(';')) s.remove_suffix(1);
  TAMOR_ASSIGN(KuaixunReply reply, Decode<KuaixunReply>(s, "eastmoney parse"));
  std::vector<Item> items;
  for (const KuaixunEntry& e : reply.lives) {
    Item item;
    item.title = Trimmed(e.title);
    item.url = Trimmed(e.url_w);
    // url_w is preferred; url_unique is used only when url_w is blank after trimming.
    if (item.url.empty()) item.url = Trimmed(e.url_unique);
    if (item.title.empty() || item.url.empty()) continue;
    item.time = parseTime(e.showtime);
    item.published = formatTime(item.time);
    item.summary = clip(e.digest, kSummaryChars);
    item.source = label.empty() ? "东方财富" : std::string(label);
    items.push_back(std::move(item));
  }
  return NonEmpty(std::move(items));
}

Result<std::vector<Item>> ParseEastmoneySearch(std::string_view body, std::string_view article_site) {
  std::string_view s = data::TrimSpace(body);
  // The text between the first '(' and the last ')' is taken as the JSON. Without such a pair the
  // whole trimmed body is decoded, which is why plain JSON also works.
  size_t open = s.find('(');
  size_t close = s.rfind(')');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    s = s.substr(open + 1, close - open - 1);
  }
  TAMOR_ASSIGN(SearchReply reply, Decode<SearchReply>(s, "eastmoney search parse"));
  std::vector<Item> items;
  for (const SearchEntry& e : reply.result.articles) {
    Item item;
    item.title = Trimmed(WithoutHighlight(e.title));
    item.url = Trimmed(e.url);
    if (item.url.empty() && !e.code.empty()) {
      // The code comes from outside: escaped so it stays one path segment.
      item.url = std::string(article_site) + "/a/" + PathEscape(e.code) + ".html";
    }
    if (item.title.empty() || item.url.empty()) continue;
    item.time = parseTime(e.date);
    item.published = formatTime(item.time);
    item.summary = clip(WithoutHighlight(e.content), kSummaryChars);
    item.source = Trimmed(e.media_name);
    // An empty or blank mediaName falls back to this fixed name.
    if (item.source.empty()) item.source = "东方财富";
    items.push_back(std::move(item));
  }
  return NonEmpty(std::move(items));
}

Result<std::vector<Item>> ParseTonghuashunStock(std::string_view body) {
  TAMOR_ASSIGN(StockReply reply, Decode<StockReply>(body, "ths parse"));
  std::vector<Item> items;
  for (const StockEntry& e : reply.data.list) {
    Item item;
    item.title = Trimmed(e.title);
    item.url = Trimmed(e.url);
    if (item.title.empty() || item.url.empty()) continue;
    // A numeric or text ctime goes through the same parseTime path; an absent or null ctime gives
    // "" and so an unknown time.
    item.time = parseTime(CTimeText(e.ctime));
    item.published = formatTime(item.time);
    item.summary = clip(e.digest, kSummaryChars);
    item.source = "同花顺";
    items.push_back(std::move(item));
  }
  return NonEmpty(std::move(items));
}

Result<std::vector<Item>> ParseSTCNList(std::string_view body, std::string_view site) {
  const Patterns& p = patterns();
  struct Entry {
    size_t start;
    std::string_view link, title;
  };
  // One entry past the 20 read is looked for as well: it ends the 20th entry's part of the
  // page, which would otherwise run to the page's end and take the time of a later entry.
  std::vector<Entry> entries;
  size_t pos = 0;
  // Each match is searched for from pos, which moves to the end of the previous match, so entries
  // never overlap. m[1] holds the link and m[2] the title.
  while (entries.size() <= kListPageItems && pos < body.size()) {
    re2::StringPiece m[3];
    if (!p.list_item.Match(body, pos, body.size(), RE2::UNANCHORED, m, 3)) break;
    // The match offset within body; it marks where this entry's part of the page begins.
    size_t start = static_cast<size_t>(m[0].data() - body.data());
    entries.push_back({start, std::string_view(m[1].data(), m[1].size()), std::string_view(m[2].data(), m[2].size())});
    pos = start + m[0].size();
  }
  std::vector<Item> items;
  std::unordered_set<std::string> taken;
  // Skipped entries still count toward the 20, so a page with duplicates or blank titles yields
  // fewer than 20 items.
  for (size_t k = 0; k < entries.size() && k < kListPageItems; ++k) {
    Item item;
    item.title = JoinFields(entries[k].title);
    item.url = std::string(site) + std::string(entries[k].link);
    // The title is checked first, so an entry with a blank title never reserves its URL. A
    // repeated absolute URL is skipped, and the first occurrence wins.
    if (item.title.empty() || !taken.insert(item.url).second) continue;
    size_t end = k + 1 < entries.size() ? entries[k + 1].start : body.size();
    std::string_view segment = body.substr(entries[k].start, end - entries[k].start);
    std::string digest;
    if (RE2::PartialMatch(segment, p.list_digest, &digest)) digest = JoinFields(digest);
    std::string time_text;
    re2::StringPiece rest(segment);
    // Keeps the last time found in the segment: a part holding "9:05" and then "14:05" gets 14:05.
    // That time is read as hour:minute on today's date in UTC+8.
    for (std::string hm; RE2::FindAndConsume(&rest, p.list_time, &hm);) time_text = hm;
    item.time = parseTime(time_text);
    item.published = formatTime(item.time);
    item.summary = clip(digest, kSummaryChars);
    item.source = "证券时报";
    items.push_back(std::move(item));
  }
  return NonEmpty(std::move(items));
}

}  // namespace tamor::news
