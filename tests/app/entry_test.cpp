#include "app/entry.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/text.h"
#include "crypto/ecdsa_p256.h"
#include "crypto/ecdsa_vectors.h"

namespace qlmrdl {
namespace {

DownloaderConfig Defaults() {
  return DefaultConfig("dl.example");
}

class FakeStartup : public StartupServices {
 public:
  bool TakeInstanceLock() override { return lockFree; }
  PickOutcome PickDestinationFolder(const std::u16string& initial,
                                    std::u16string& chosen) override {
    pickerOpenedIn = WideToUtf8(initial);
    chosen = Utf8ToWide(picked);
    return outcome;
  }
  int RunMainWindow(const DownloaderConfig& config) override {
    windowDestination = WideToUtf8(config.job.destinationDir);
    if (!windowThrows.empty())
      ThrowError(windowThrows);
    return windowExit;
  }
  void ReportStartupFailure(const std::u16string& text) override { reported = WideToUtf8(text); }
  std::u16string ModuleDirectory() override { return u"/opt/qlmr"; }

  bool lockFree = true;
  PickOutcome outcome = PickOutcome::Picked;
  std::string picked = "/home/user/Games";
  // "(no window)" stays in place unless RunMainWindow is called, which tells "not reached" from an
  // empty destination.
  std::string pickerOpenedIn, windowDestination = "(no window)", windowThrows, reported;
  int windowExit = 0;
};

TEST(EntryPoint, DestinationByPickerOutcome) {
  struct Case {
    PickOutcome outcome;
    std::string picked;
    int exitCode;
    std::string destination;
  } cases[] = {
      {PickOutcome::Picked, "/home/user/Games", 0, "/home/user/Games/QLMRFullSetup_EU"},
      {PickOutcome::Picked, "/", 0, "/QLMRFullSetup_EU"},
      {PickOutcome::Picked, "/x/QLMRFullSetup_EU/", 0, "/x/QLMRFullSetup_EU/QLMRFullSetup_EU"},
      {PickOutcome::PickFailed, "", 0, "/opt/qlmr/QLMRFullSetup_EU"},
      {PickOutcome::PickCancelled, "", 0, "(no window)"},
  };
  for (const auto& c : cases) {
    FakeStartup fake;
    fake.outcome = c.outcome;
    fake.picked = c.picked;
    EXPECT_EQ(RunEntryPoint(fake, Defaults), c.exitCode);
    EXPECT_EQ(fake.windowDestination, c.destination);
    EXPECT_EQ(fake.pickerOpenedIn, "/opt/qlmr");
  }
}

TEST(EntryPoint, SecondInstanceLeavesSilently) {
  FakeStartup fake;
  fake.lockFree = false;
  EXPECT_EQ(RunEntryPoint(fake, Defaults), 0);
  EXPECT_EQ(fake.pickerOpenedIn, "");
  EXPECT_EQ(fake.reported, "");
}

TEST(EntryPoint, FailuresEndWithExitCodeOne) {
  const auto noUrl = [] {
    DownloaderConfig config = Defaults();
    config.job.manifestUrl.clear();
    return config;
  };
  const auto noDestination = [] {
    DownloaderConfig config = Defaults();
    config.job.destinationDir.clear();
    return config;
  };
  FakeStartup a, b, c;
  c.windowThrows = "code 301";
  EXPECT_EQ(RunEntryPoint(a, noUrl), 1);
  EXPECT_EQ(a.reported, "code 1");
  EXPECT_EQ(RunEntryPoint(b, noDestination), 1);
  EXPECT_EQ(b.reported, "code 2");
  EXPECT_EQ(a.windowDestination, "(no window)");
  EXPECT_EQ(RunEntryPoint(c, Defaults), 1);
  EXPECT_EQ(c.reported, "code 301");
}

// Built-in keys that are not keys stop the program before its window: never a build that
// silently trusts every manifest.
TEST(EntryPoint, BuiltInKeysThatAreNotKeysEndTheStart) {
  FakeStartup bad;
  const auto badKeys = [] {
    DownloaderConfig config = Defaults();
    config.job.trustedKeys = ParsePublicKeys("not a key");
    return config;
  };
  EXPECT_EQ(RunEntryPoint(bad, badKeys), 1);
  EXPECT_EQ(bad.reported, "code 113");
  EXPECT_EQ(bad.windowDestination, "(no window)");
  EXPECT_EQ(bad.pickerOpenedIn, "");
  EXPECT_EQ(ParsePublicKeys(testing::kKeyA + ";" + testing::kKeyB).size(), 2u);
}

TEST(Config, Defaults) {
  const DownloaderConfig config = DefaultConfig("downloads.quelmora.example:8443");
  EXPECT_EQ(WideToUtf8(config.job.manifestUrl),
            "https://downloads.quelmora.example:8443/installer/eu/manifest_eu.json");
  EXPECT_EQ(WideToUtf8(config.job.destinationDir), "./QLMRFullSetup_EU");
  EXPECT_FALSE(config.job.http.allowPlainHttp);
  EXPECT_TRUE(config.skipInstallerLaunch);
}

}  // namespace
}  // namespace qlmrdl
