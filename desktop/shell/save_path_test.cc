/*
 * Checks that suggested download names keep only their last part, falling back to the given
 * default when nothing usable is left; how extensions are read from a name; and which filters the
 * download dialog offers.
 */
#include "desktop/shell/save_path.h"

#include <gtest/gtest.h>

namespace tamor::desktop::shell {
namespace {

TEST(SavePathTest, SuggestedNamesKeepOnlyTheirLastPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"600519.SH-1d-2026-12-16.webm", "600519.SH-1d-2026-12-16.webm"},
      {"../../etc/passwd", "passwd"},
      {"/abs/clip.webm", "clip.webm"},
      {"dir/", "download"},
      {"..", "download"},
      {"", "download"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SafeFileName(in, "download"), want) << in;
}

TEST(SavePathTest, ExtensionsAndTheDownloadDialog) {
  EXPECT_EQ(FileExtension("a.b/clip.WEBM"), ".WEBM");
  EXPECT_EQ(FileExtension("a.b/clip"), "");
  // A point at position 0 marks a hidden name rather than an extension, and a trailing point
  // leaves nothing after it, so both give empty.
  EXPECT_EQ(FileExtension(".hidden"), "");
  EXPECT_EQ(FileExtension("clip."), "");

  SaveDialogOptions webm = DownloadDialogOptions("sub/Chart.WebM");
  EXPECT_EQ(webm.title, "另存为");
  EXPECT_EQ(webm.default_name, "Chart.WebM");
  ASSERT_EQ(webm.filters.size(), 2u);
  EXPECT_EQ(webm.filters[0].name, "WebM 视频 (*.webm)");
  EXPECT_EQ(webm.filters[0].pattern, "*.webm");
  // An extension outside the known kinds gets no filter of its own, so only the catch-all remains.
  SaveDialogOptions other = DownloadDialogOptions("notes.xyz");
  ASSERT_EQ(other.filters.size(), 1u);
  EXPECT_EQ(other.filters[0].pattern, "*.*");
}

}  // namespace
}  // namespace tamor::desktop::shell
