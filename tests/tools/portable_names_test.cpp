// The packer's name check: what Windows or the downloader would not write as it is, and the
// look-alikes that every player's disk holds.
#include "portable_names.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/entry_names.h"
#include "support/errors.h"

namespace qlmrdl {
namespace {

using namespace testing;

struct Told {
  std::string path;
  std::string word;  // a piece of its reason
  bool everywhere = false;
};

struct Row {
  std::vector<std::string> paths;
  std::vector<Told> told;  // nothing: every path is fine
};

const Row kRows[] = {
    // Names that differ only in case are one name to Windows, in any script it upper-cases.
    {{"data/A.txt", "data/a.txt"},
     {{"data/A.txt", "differs only in case from data/a.txt"},
      {"data/a.txt", "differs only in case from data/A.txt"}}},
    {{"\303\234bersicht/", "\303\274bersicht/"},  // Übersicht, übersicht
     {{"\303\234bersicht/", "case"}, {"\303\274bersicht/", "case"}}},
    {{"\305\201\303\263d\305\272", "\305\202\303\263d\305\272"},  // Łódź, łódź
     {{"\305\201\303\263d\305\272", "case"}, {"\305\202\303\263d\305\272", "case"}}},
    {{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ, οδος
     {{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "case"}, {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "case"}}},
    {{"\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB"},  // Файл, файл
     {{"\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB", "case"}, {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", "case"}}},
    {{"\xEF\xBC\xA1", "\xEF\xBD\x81"},  // fullwidth A, a
     {{"\xEF\xBC\xA1", "case"}, {"\xEF\xBD\x81", "case"}}},
    {{"I", "\xC4\xB1"}, {{"I", "case"}, {"\xC4\xB1", "case"}}},  // I, dotless i
    // The Kelvin sign and k: one to case folding, not to Windows; refused all the same.
    {{"\xE2\x84\xAA", "k"}, {{"k", "case"}, {"\xE2\x84\xAA", "case"}}},
    {{"Readme", "readme/"}, {{"Readme", "case"}, {"readme/", "case"}}},  // a file and a folder
    // A folder's twin is told once, not again for each file in both.
    {{"Data/x.txt", "data/x.txt"}, {{"Data/", "case"}, {"data/", "case"}}},
    // Apart to Windows too: other folders, sharp s and ss, composed and decomposed e-acute.
    {{"x/A.txt", "y/a.txt", "stra\303\237e", "strasse", "caf\xC3\xA9", "cafe\xCC\x81"}, {}},

    // Devices, in any folder, any case, with an extension or spaces before it.
    {{"con.txt", "data/NUL", "aux.tar.gz", "x/Com1", "lpt9.log", "PRN .txt", "COM\xC2\xB9",
      "lpt\xC2\xB3.txt"},
     {{"COM\xC2\xB9", "COM\xC2\xB9 is a device"},
      {"PRN .txt", "PRN is a device"},
      {"aux.tar.gz", "AUX is a device"},
      {"con.txt", "CON is a device"},
      {"data/NUL", "NUL is a device"},
      {"lpt9.log", "LPT9 is a device"},
      {"lpt\xC2\xB3.txt", "LPT\xC2\xB3 is a device"},
      {"x/Com1", "COM1 is a device"}}},
    {{"CON/readme.txt"}, {{"CON/", "CON is a device"}}},
    {{"console.txt", "con_x", "xcon", "a.con", "com10", "lpt0", "COM", "nul-x.txt",
      "COM\xE2\x81\xB4"},  // superscript 4
     {}},

    // A final dot or space, which Windows drops; inside or in front they stay.
    {{"space ", "trail.", "dir./inside.txt"},
     {{"dir./", "ends in a dot"}, {"space ", "ends in a space"}, {"trail.", "ends in a dot"}}},
    {{"a.b.c", " front", "mid dle.txt", ".hidden", "data/sub dir/x"}, {}},

    // Control characters and the characters Windows keeps for itself.
    {{"a\001b", "tab\tx", "del\x7F", "x\x1F"},
     {{"a\001b", "control character \\x01"},
      {"del\x7F", "control character \\x7F"},
      {"tab\tx", "control character \\x09"},
      {"x\x1F", "control character \\x1F"}}},
    {{"a<b", "a>b", "a\"b", "a|b", "a?b", "a*b"},
     {{"a\"b", "'\"'"},
      {"a*b", "'*'"},
      {"a<b", "'<'"},
      {"a>b", "'>'"},
      {"a?b", "'?'"},
      {"a|b", "'|'"}}},

    // What the downloader refuses, or writes otherwise, on every platform.
    {{"a:b"}, {{"a:b", "code 709", true}}},
    {{"data/a\\b"}, {{"data/a\\b", "code 710", true}}},
    {{".qlmrdl-checkpoint", ".QLMRDL-lock", ".Qlmrdl-x/y"},
     {{".QLMRDL-lock", "code 714", true},
      {".Qlmrdl-x/", "code 714", true},
      {".qlmrdl-checkpoint", "code 714", true}}},
    {{"data/.qlmrdl-x", ".qlmrdl", "qlmrdl-x"}, {}},  // only at the top, only with the dash
    {{"caf\xE9", "over\xC0\xAF", "surrogate\xED\xA0\x80", "beyond\xF4\x90\x80\x80", "cut\xE6\x97"},
     {{"beyond\xF4\x90\x80\x80", "not UTF-8", true},
      {"caf\xE9", "not UTF-8", true},
      {"cut\xE6\x97", "not UTF-8", true},
      {"over\xC0\xAF", "not UTF-8", true},
      {"surrogate\xED\xA0\x80", "not UTF-8", true}}},
    // Letters of any script and signs: fine everywhere. So is U+FFFD written as such.
    {{"\303\234bersicht/\303\244.txt", "\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.txt",
      "\xF0\x9F\x8E\xAE.txt", "\xEF\xBF\xBD", "\xC4\xB0", "\xC3\x9F", "QLMRSetup.exe"},
     {}},

    // Every reason of a name on its line.
    {{"Con. "}, {{"Con. ", "drops; CON is a device"}}},
};

TEST(PortableNames, EachRuleAndItsLookAlikes) {
  for (const Row& row : kRows) {
    const std::string where = ::testing::PrintToString(row.paths);
    const std::vector<pack::NameProblem> problems = pack::FindUnportableNames(row.paths);
    ASSERT_EQ(problems.size(), row.told.size()) << where << "\n"
                                                << pack::NameProblemLines(problems);
    for (size_t i = 0; i < problems.size(); ++i) {
      EXPECT_EQ(problems[i].path, row.told[i].path) << where;
      EXPECT_NE(problems[i].reason.find(row.told[i].word), std::string::npos)
          << where << ": " << problems[i].reason;
      EXPECT_EQ(problems[i].everywhere, row.told[i].everywhere)
          << where << ": " << problems[i].path;
    }
    // What the packer calls refused by the downloader is what the downloader refuses, with the
    // same code; every other name it lets through.
    for (const std::string& path : row.paths) {
      std::string code;
      for (const Told& told : row.told) {
        if (path.rfind(told.path, 0) == 0 && told.word.rfind("code ", 0) == 0)
          code = told.word;
      }
      EXPECT_EQ(ErrorOf([&] { EntryPathUnder(u"/dest", path); }), code) << path;
    }
  }
}

TEST(PortableNames, LinesShowBadBytesAndStopAtFifty) {
  std::vector<pack::NameProblem> problems;
  for (int i = 0; i < 53; ++i)
    problems.push_back({"f" + std::to_string(100 + i) + ".", "ends in a dot", false});
  problems[0].path = "caf\xE9\x01";
  const std::string lines = pack::NameProblemLines(problems);
  EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), "  caf\\xE9\\x01: ends in a dot\n");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 51);
  EXPECT_NE(lines.find("  f149.: ends in a dot\n  and 3 more\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("f150."), std::string::npos);
}

}  // namespace
}  // namespace qlmrdl
