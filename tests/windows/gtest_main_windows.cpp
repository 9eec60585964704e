// The test programs' main on Windows: GoogleTest's own, less the tests that check Linux
// behaviour (Linux install paths and openers, shell scripts standing in for the browser,
// symbolic links, which wine does not make, and "/" as the separator of listed paths). The
// Windows counterparts of those paths are tested in tests/platform/*_windows_test.cpp.
#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kLinuxOnly[] = {
    "BrowserProfileBase.FollowsTheConfigFolderOfTheEnvironment",
    "FindExtensionId.FollowsLinksToProfilesAndFiles",
    "FindExtensionId.TakesTheProfileListedFirst",
    "FindExtensionId.ReadsTheBaseFolderOfThisPlatform",
    "DefaultBrowserCandidates.AreTheInstallLocationsThenTheOpener",
    "OpenInChrome.*",
    "Commands.OnlyTheFiveExactNamesAreHandled",
    "Commands.OpenDashboard*",
    "Commands.WithoutABrowserTheOpenerIsStarted",
    "Commands.PrepareInstallOpensTheStoreEvenWhenInstalled",
    "Commands.ALaunchFailureIsAnsweredAsTheErrorText",
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string filter = GTEST_FLAG_GET(filter);
  std::string negative;
  for (const char* pattern : kLinuxOnly) {
    if (!negative.empty()) negative.push_back(':');
    negative += pattern;
  }
  // POSITIVE[-NEGATIVE]: add to the negative part, starting one when there is none.
  filter += filter.find('-') == std::string::npos ? "-" + negative : ":" + negative;
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}
