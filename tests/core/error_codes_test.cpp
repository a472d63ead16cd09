#include "core/error_codes.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"

namespace qlmrdl {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The code of each line of C++ under the system's own folders, comments dropped.
std::vector<std::pair<fs::path, std::string>> CodeLines() {
  std::vector<std::pair<fs::path, std::string>> lines;
  for (const char* folder : {"src", "tools"}) {
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(QLMRDL_SOURCE_DIR) / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".in")
        continue;
      std::istringstream text(ReadText(entry.path()));
      for (std::string line; std::getline(text, line);)
        lines.emplace_back(entry.path(), line.substr(0, line.find("//")));
    }
  }
  return lines;
}

// The names of the header's enumerators ("kConnectFailed = 305,"), kNone apart.
std::set<std::string> DeclaredCodes() {
  std::istringstream header(ReadText(fs::path(QLMRDL_SOURCE_DIR) / "src/core/error_codes.h"));
  std::set<std::string> names;
  for (std::string line; std::getline(header, line);) {
    const size_t start = line.find_first_not_of(' ');
    const size_t equals = line.find(" = ");
    if (start != std::string::npos && line[start] == 'k' && equals != std::string::npos &&
        line.substr(start, equals - start) != "kNone") {
      names.insert(line.substr(start, equals - start));
    }
  }
  return names;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

TEST(ErrorCodes, EachHasItsTextMeaningAndSubsystem) {
  EXPECT_EQ(CodeText(ErrorCode::kConnectFailed), "code 305");
  EXPECT_EQ(CodeText(ErrorCode::kNoManifestUrl), "code 1");
  const DlException coded(ErrorCode::kDestinationInUse, "by process 42");
  EXPECT_STREQ(coded.what(), "code 715");
  EXPECT_EQ(coded.code(), ErrorCode::kDestinationInUse);
  EXPECT_EQ(coded.detail(), "by process 42");
  EXPECT_EQ(DlException("failed to create directory: x").code(), ErrorCode::kNone);

  int codes = 0;
  for (unsigned n = 1; n < 1000; ++n) {
    const auto code = static_cast<ErrorCode>(n);
    if (ErrorMeaning(code).empty()) {
      EXPECT_EQ(ErrorSubsystem(code), "") << n;
      continue;
    }
    ++codes;
    EXPECT_FALSE(ErrorSubsystem(code).empty()) << n;
  }
  EXPECT_EQ(ErrorSubsystem(ErrorCode::kWrongStreamMagic), "LZMS block stream");
  EXPECT_EQ(ErrorSubsystem(ErrorCode::kBodyReadFailed), "HTTP");
  EXPECT_EQ(ErrorSubsystem(ErrorCode::kDestinationInUse), "tar and files");
  EXPECT_EQ(ErrorMeaning(ErrorCode::kNone), "");

  // Every enumerator of the header has its meaning: the switch and the enum agree.
  EXPECT_EQ(static_cast<size_t>(codes), DeclaredCodes().size());
}

// A failure's text comes from its code only: no "code N" is written out in the code, and no code
// is declared that nothing raises.
TEST(ErrorCodes, TextsComeFromCodesAndEveryCodeIsUsed) {
  std::set<std::string> unused = DeclaredCodes();
  ASSERT_GT(unused.size(), 60u);
  for (const auto& [file, line] : CodeLines()) {
    for (size_t at = line.find("\"code "); at != std::string::npos;
         at = line.find("\"code ", at + 1)) {
      EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(line[at + 6])) != 0)
          << file << ": " << line;
    }
    if (file.filename().string().starts_with("error_codes"))
      continue;
    const std::string prefix = "ErrorCode::";
    for (size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + 1)) {
      size_t end = at + prefix.size();
      while (end < line.size() && IsNameChar(line[end]))
        ++end;
      unused.erase(line.substr(at + prefix.size(), end - at - prefix.size()));
    }
  }
  for (const std::string& name : unused)
    ADD_FAILURE() << "ErrorCode::" << name << " is raised nowhere";
}

}  // namespace
}  // namespace qlmrdl
