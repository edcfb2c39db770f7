// The update service: the check's query and the reading of its reply, the install
// identifier, the download's file names, chunks and failures, and the signature beside it.
#include "desktop/update/service.h"

#include <sys/stat.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/test_util.h"
#include "desktop/update/download_names.h"
#include "engine/data/filter.h"
#include "tests/fakes/fake_website.h"

namespace tamor::desktop::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::ReadText;
using desktop::testing::TempDir;
using desktop::testing::WriteText;
using fakes::FakeWebsite;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Names are sorted so comparisons do not depend on directory order. A folder that cannot be read
// yields an empty list, because the error code swallows the failure.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Deterministic bytes cycling with step 7 modulo 26 ('a', 'h', 'o', ...). A 26-byte period that
// does not divide 32768 makes a misplaced or repeated chunk change the comparison.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

TEST(UpdateInfo, OnlyABooleanHasUpdateAnnouncesOneAndDataMembersNeedTheirType) {
  struct Case {
    const char* body;
    const char* want;  // ToJson of the answer, or the error text
    bool ok = true;
  };
  // ToJson of a default Info: what every "no update" reply must decode to.
  const char* empty = R"({"has_update":false,"version":"","version_code":0,"version_name":"","description":"",
      "download_url":"","file_size":"","is_forced":false,"min_supported_version":""})";
  const Case cases[] = {
      {R"({"has_update":true,"data":{"version":"3.1.4","version_code":314.0,"version_name":"v3.1.4 春季版",
          "description":"修复","download_url":"https://dl.example/a.run","file_size":"52 MB","is_forced":true,
          "min_supported_version":"3.0.0","extra":1}})",
       R"({"has_update":true,"version":"3.1.4","version_code":314,"version_name":"v3.1.4 春季版","description":"修复",
          "download_url":"https://dl.example/a.run","file_size":"52 MB","is_forced":true,"min_supported_version":"3.0.0"})"},
      // Members of another type stay empty: a numeric file size, a textual code, a textual flag.
      {R"({"has_update":true,"data":{"version":5,"version_code":"314","file_size":52000000,"is_forced":"yes",
          "download_url":null}})",
       R"({"has_update":true,"version":"","version_code":0,"version_name":"","description":"","download_url":"",
          "file_size":"","is_forced":false,"min_supported_version":""})"},
      // A code with a fraction is cut toward zero.
      {R"({"has_update":true,"data":{"version_code":314.9}})", nullptr},
      {R"({"has_update":true,"data":{"version_code":-2.5}})", nullptr},
      // Without "data", only the flag.
      {R"({"has_update":true})",
       R"({"has_update":true,"version":"","version_code":0,"version_name":"","description":"","download_url":"",
          "file_size":"","is_forced":false,"min_supported_version":""})"},
      {R"({"has_update":true,"data":[1]})",
       R"({"has_update":true,"version":"","version_code":0,"version_name":"","description":"","download_url":"",
          "file_size":"","is_forced":false,"min_supported_version":""})"},
      // No update: a missing flag, a textual "true", false, a flag of another case.
      {R"({"data":{"version":"3.1.4"}})", empty},
      {R"({"has_update":"true","data":{"version":"3.1.4"}})", empty},
      {R"({"has_update":false,"data":{"version":"3.1.4"}})", empty},
      {R"({"Has_Update":true,"data":{"version":"3.1.4"}})", empty},
      // Not an object.
      {"[1,2]", "failed to parse update response: json: cannot unmarshal array into an object", false},
      {"<html>502</html>", "failed to parse update response: invalid json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = DecodeCheckReply(c.body);
    if (!c.ok) {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().message(), StartsWith(c.want));
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // With want null, only successful decoding is checked here; the truncated codes are checked
    // after the loop.
    if (c.want != nullptr) {
      EXPECT_EQ(ToJson(*got), OJson::parse(c.want));
    }
  }
  EXPECT_EQ(DecodeCheckReply(R"({"has_update":true,"data":{"version_code":314.9}})")->version_code, 314);
  // Toward zero gives -2, where rounding down would give -3.
  EXPECT_EQ(DecodeCheckReply(R"({"has_update":true,"data":{"version_code":-2.5}})")->version_code, -2);
}

TEST(UpdateCheck, SendsTheVersionAndIdentifierEscapedAndReadsTheReplyWhateverItsStatus) {
  TempDir tmp;
  FakeWebsite site;
  site.ServeCheckUpdate(Json::parse(R"({"has_update":true,"data":{"version":"3.1.4","version_code":314}})"));
  fs::create_directories(tmp.path());
  // A stored identifier is sent as it is, escaped in the query.
  WriteText(tmp.path() / "client_id", "id with space&x=1/ä\n");
  Service svc(tmp.path(), {.website_url = site.BaseURL() + "/"});
  auto info = svc.CheckUpdate(Context::Background());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->has_update);
  EXPECT_EQ(info->version, "3.1.4");
  EXPECT_EQ(info->version_code, 314);

  auto reqs = site.server().Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/wp-json/vendrel/v1/check-update");
  // Parameters arrive in the order built in CheckUpdate. The space becomes '+', while '&', '=' and
  // '/' are percent-escaped, and 'ä' becomes its two UTF-8 bytes.
  EXPECT_EQ(reqs[0].target, "/wp-json/vendrel/v1/check-update?product_code=lanquant&current_version=3.1.3"
                            "&version_code=313&client_id=id+with+space%26x%3D1%2F%C3%A4");
  EXPECT_EQ(reqs[0].Param("client_id"), "id with space&x=1/ä");
  // The check sends no Authorization header.
  EXPECT_EQ(reqs[0].Header("Authorization"), "");

  // A status that is not 2xx is read all the same.
  site.HandleJson("GET", "/wp-json/vendrel/v1/check-update",
                  [](const httplib::Request&) { return FakeWebsite::Reply{503, Json{{"has_update", true}}}; });
  info = svc.CheckUpdate(Context::Background());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->has_update);

  // A website that cannot be reached.
  Service nowhere(tmp.path(), {.website_url = "http://127.0.0.1:1"});
  info = nowhere.CheckUpdate(Context::Background());
  ASSERT_FALSE(info);
  EXPECT_THAT(info.error().message(), StartsWith("update check failed: http get http://127.0.0.1:1: "));
}

TEST(UpdateCheck, InstallIdentifierIsReusedFromSixteenCharactersOnAndWrittenPrivately) {
  TempDir tmp;
  const fs::path data = tmp.path() / "LanQuant";
  Service svc(data, {});
  const fs::path file = data / "client_id";

  // None yet: a new one, the folder created, the file readable by the user alone.
  const std::string first = svc.getClientID();
  EXPECT_EQ(first.size(), 24u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_EQ(ReadText(file), first);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The second call reads the stored file back instead of making a new identifier.
  EXPECT_EQ(svc.getClientID(), first);

  struct Case {
    std::string stored;
    bool reused;
  };
  const Case cases[] = {
      {"0123456789abcdef01234567", true},          // 24 characters
      {"  0123456789abcdef01234567\n", true},      // trimmed
      {"0123456789abcdef", true},                  // 16
      {"0123456789abcde", false},                  // 15: replaced
      {"   \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The file is overwritten for each case, so every case starts from exactly the stored text.
    WriteText(file, c.stored);
    const std::string id = svc.getClientID();
    if (c.reused) {
      EXPECT_EQ(id, std::string(data::TrimSpace(c.stored)));
      // A reused identifier leaves the file untouched, surrounding spaces included.
      EXPECT_EQ(ReadText(file), c.stored);
    } else {
      EXPECT_EQ(id.size(), 24u);
      // A replacement is newly random, so it differs from the first identifier.
      EXPECT_NE(id, first);
      EXPECT_EQ(ReadText(file), id);
    }
  }
}

TEST(DownloadNames, TheFirstUsableNameOfHeaderAddressAndType) {
  struct Case {
    const char* disposition;
    const char* url;
    const char* type;
    const char* want;
  };
  const Case cases[] = {
      {R"(attachment; filename="LanQuant-3.1.4.run")", "http://h/dl/x", "", "LanQuant-3.1.4.run"},
      {"attachment; FileName=setup.exe", "http://h/dl/x", "", "setup.exe"},
      // The name after "''", its escapes left as they are.
      {"attachment; filename*=UTF-8''LanQuant%20Setup.exe", "http://h/dl/x", "", "LanQuant%20Setup.exe"},
      {R"(attachment; filename*="plain.exe")", "http://h/dl/x", "", "plain.exe"},
      // The parts in order.
      {R"(attachment; filename="first.exe"; filename*=UTF-8''second.exe)", "http://h/", "", "first.exe"},
      // Only the last element counts; a name that would leave the folder falls through.
      {R"(attachment; filename="../../evil.exe")", "http://h/dl/x", "", "evil.exe"},
      {R"(attachment; filename="C:\Users\x\setup.exe")", "http://h/dl/x", "", "setup.exe"},
      {R"(attachment; filename="..")", "http://h/dl/LanQuant.run", "", "LanQuant.run"},
      {R"(attachment; filename="a/")", "http://h/dl/LanQuant.run", "", "LanQuant.run"},
      {R"(attachment; filename="noext")", "http://h/dl/LanQuant.run", "", "LanQuant.run"},
      {"attachment; filename=\"bad\x01name.exe\"", "http://h/dl/LanQuant.run", "", "LanQuant.run"},
      // The address's last element, decoded.
      {"", "http://h/dl/My%20App.exe?token=1#x", "", "My App.exe"},
      {"", "http://h/dl/..%2F..%2Fevil.exe", "", "evil.exe"},
      {"", "http://h/dl/%2E%2E", "application/zip", "update-installer.zip"},
      {"inline", "http://h/dl/LanQuant.run", "", "LanQuant.run"},
      // By type.
      {"", "http://h/dl/", "application/octet-stream", "update-installer.exe"},
      {"", "http://h/dl/", "Application/ZIP; charset=binary", "update-installer.zip"},
      {"", "http://h/dl/", "application/x-rpm", "update-installer.rpm"},
      {"", "http://h/dl/", "application/x-debian-package", "update-installer.deb"},
      {"", "http://h", "application/x-apple-diskimage", "update-installer.dmg"},
      {"", "http://h/dl/", "", "update-installer.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.disposition) + " | " + c.url);
    EXPECT_EQ(ChooseFileName(c.disposition, c.url, c.type), c.want);
  }
}

TEST(DownloadNames, SignatureBesideTheInstallerKeepsTheQuery) {
  EXPECT_EQ(SignatureURL("http://h:8/dl/a.run?token=1&u=2"), "http://h:8/dl/a.run.sig?token=1&u=2");
  // A path ending in '/' leaves ".sig" as its own last element.
  EXPECT_EQ(SignatureURL("http://h/dl/"), "http://h/dl/.sig");
  // An address without a path gets "/" before ".sig".
  EXPECT_EQ(SignatureURL("http://h?x=1"), "http://h/.sig?x=1");
  EXPECT_EQ(SignatureURL("https://h/a.run#part"), "https://h/a.run.sig");
}

class DownloadTest : public ::testing::Test {
 protected:
  // A 300 ms idle time-out makes the stall case fail quickly; downloads do not use the website
  // address.
  DownloadTest() : svc_(tmp_.path(), {.website_url = "", .idle_timeout = 300ms}) {}

  struct Seen {
    std::vector<std::pair<int64_t, int64_t>> progress;
  };
  // Records every progress call in order, so the tests can compare exact sequences.
  Result<fs::path> Download(const std::string& path, Seen& seen) {
    return svc_.DownloadWithProgress(Context::Background(), site_.server().URL(path), folder(),
                                     [&](int64_t w, int64_t t) { seen.progress.emplace_back(w, t); });
  }
  fs::path folder() const { return tmp_.path() / "dl"; }

  TempDir tmp_;
  FakeWebsite site_;
  Service svc_;
};

TEST_F(DownloadTest, WritesThirtyTwoKibibyteChunksAndReportsEach) {
  const std::string body = Bytes(100000);
  site_.ServeDownload("/files/latest", {.body = body, .content_disposition = R"(attachment; filename="LanQuant-3.1.4.run")"});
  Seen seen;
  auto path = Download("/files/latest", seen);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, folder() / "LanQuant-3.1.4.run");
  EXPECT_EQ(ReadText(*path), body);
  // Three full chunks are written during the transfer (3 × 32768 = 98304); Finish writes the last
  // 1696 bytes.
  const std::vector<std::pair<int64_t, int64_t>> want = {{32768, 100000}, {65536, 100000}, {98304, 100000}, {100000, 100000}};
  EXPECT_EQ(seen.progress, want);
  // Only the finished file remains, with nothing pending beside it.
  EXPECT_EQ(FilesIn(folder()), std::vector<std::string>{"LanQuant-3.1.4.run"});
  // The download asked for the bytes as published.
  EXPECT_EQ(site_.server().Requests().back().Header("Accept-Encoding"), "identity");
}

TEST_F(DownloadTest, AnUnknownLengthIsMinusOneOnEveryChunk) {
  // Without Content-Length, the total stays -1; the path "/dl/" gives no name, so the default
  // applies.
  site_.ServeDownload("/dl/", {.body = Bytes(70000), .unknown_length = true});
  Seen seen;
  auto path = Download("/dl/", seen);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(path->filename(), "update-installer.exe");
  // 70000 = 2 × 32768 + 4464, so two chunk reports are followed by the one from Finish.
  const std::vector<std::pair<int64_t, int64_t>> want = {{32768, -1}, {65536, -1}, {70000, -1}};
  EXPECT_EQ(seen.progress, want);
}

TEST_F(DownloadTest, FailuresLeaveNoFileBehind) {
  site_.ServeDownload("/missing.run", {.body = "<html>not found</html>", .content_type = "text/html", .status = 404});
  site_.ServeDownload("/stall.run", {.body = Bytes(80000), .stall = true});
  site_.ServeDownload("/empty-404.run", {.body = "", .status = 404});
  struct Case {
    std::string path;
    std::string want;  // the error text's start
  };
  const Case cases[] = {
      {"/missing.run", "download failed: HTTP 404"},
      {"/empty-404.run", "download failed: HTTP 404"},
      {"/stall.run", "download read failed: http get " + site_.BaseURL() + ": no data received for 300ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Seen seen;
    auto got = Download(c.path, seen);
    // If the download unexpectedly succeeds, the message prints the path it produced.
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().message(), c.want);
    // A 404 is rejected before any file is created, and the stalled transfer's pending file does
    // not remain.
    EXPECT_EQ(FilesIn(folder()), std::vector<std::string>{});
  }

  Seen seen;
  // A null progress callback is accepted.
  auto got = svc_.DownloadWithProgress(Context::Background(), "http://127.0.0.1:1/a.run", folder(), nullptr);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), StartsWith("download failed: http get http://127.0.0.1:1: "));

  // A file where the folder should be.
  WriteText(tmp_.path() / "blocked", "x");
  site_.ServeDownload("/ok.run", {.body = "x"});
  got = svc_.DownloadWithProgress(Context::Background(), site_.server().URL("/ok.run"), tmp_.path() / "blocked" / "dl",
                                  nullptr);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), HasSubstr("blocked"));
}

TEST_F(DownloadTest, DownloadUpdateKeepsTheSignatureBesideTheInstaller) {
  // 64 bytes, the size of an Ed25519 signature.
  site_.ServeDownload("/dl/LanQuant-3.1.4.run", {.body = "installer bytes", .signature = std::string(64, 's')});
  auto path = svc_.DownloadUpdate(Context::Background(), site_.server().URL("/dl/LanQuant-3.1.4.run?t=abc"), nullptr);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, svc_.DownloadsDir() / "LanQuant-3.1.4.run");
  EXPECT_EQ(ReadText(svc_.DownloadsDir() / "LanQuant-3.1.4.run.sig"), std::string(64, 's'));
  // The last request is the signature's, with the installer's query "t=abc" kept.
  EXPECT_EQ(site_.server().Requests().back().target, "/dl/LanQuant-3.1.4.run.sig?t=abc");

  // A new download of the same name whose signature is missing: the old one does not stay.
  site_.ServeDownload("/dl2/LanQuant-3.1.4.run", {.body = "other bytes"});
  path = svc_.DownloadUpdate(Context::Background(), site_.server().URL("/dl2/LanQuant-3.1.4.run"), nullptr);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "download signature failed: HTTP 404");
  // The earlier .sig was removed before the fetch, and the installer now holds the new bytes.
  EXPECT_EQ(FilesIn(svc_.DownloadsDir()), std::vector<std::string>{"LanQuant-3.1.4.run"});
  EXPECT_EQ(ReadText(svc_.DownloadsDir() / "LanQuant-3.1.4.run"), "other bytes");
}

}  // namespace
}  // namespace tamor::desktop::update
