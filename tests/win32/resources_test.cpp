// The window program's resources, read from the built QLMRDownloader.exe itself: icon group 117
// with its five 32-bit images, and the application manifest.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The built program, loaded for its resources only.
class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as data, the program is mapped without running any of its code. A failed ASSERT here
    // skips the test body, but TearDown still runs, hence its null check.
    module_ = LoadLibraryExW(QLMRDL_WINDOW_PROGRAM, nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "win32=" << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr)
      FreeLibrary(module_);
  }

  // Returns a copy, so the bytes stay valid whatever happens to the module; a resource that is not
  // there gives an empty string, which the tests catch by size.
  std::string Resource(LPCWSTR type, WORD id) {
    const HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (found == nullptr)
      return {};
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    return std::string(bytes, SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// One entry of an icon group as stored in a program. Packing to 2 bytes keeps it at 14 bytes; with
// default alignment the DWORD would pad it to 16 and every entry after the first would be read
// from the wrong place.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ProgramResources, IconGroup117HoldsFiveSquare32BitImages) {
  const std::string group = Resource(RT_GROUP_ICON, 117);
  ASSERT_GE(group.size(), 6u);
  // The group starts with three WORDs, and the count is the third, at offset 4. Five entries then
  // make 6 + 5 * 14 = 76 bytes.
  const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(count, 5);
  ASSERT_EQ(group.size(), 6 + count * sizeof(GroupIconEntry));
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    const auto* entry = reinterpret_cast<const GroupIconEntry*>(group.data() + 6) + i;
    // A BYTE cannot hold 256, so the format writes that size as 0.
    const int size = entry->width == 0 ? 256 : entry->width;
    EXPECT_EQ(entry->height, entry->width);
    EXPECT_EQ(entry->bitCount, 32);
    // The group only describes the images; each one is a resource of its own, found by the entry's
    // id.
    const std::string image = Resource(RT_ICON, entry->id);
    ASSERT_EQ(image.size(), entry->bytes);
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
    // Only the width is compared: in an icon image biHeight counts the colour rows and the mask
    // rows together, twice the visible height.
    EXPECT_EQ(header->biWidth, size);
    EXPECT_EQ(header->biBitCount, 32);
    sizes.push_back(size);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 64, 128, 256}));
  // The system turns it into icons of both sizes the window class asks for.
  for (const int size : {0, 16}) {
    // Size 0 without LR_DEFAULTSIZE means the resource's own size. The icons are not loaded as
    // shared, so each has to be destroyed.
    const HANDLE icon = LoadImageW(module_, MAKEINTRESOURCEW(117), IMAGE_ICON, size, size, 0);
    EXPECT_NE(icon, nullptr) << size;
    if (icon != nullptr)
      DestroyIcon(static_cast<HICON>(icon));
  }
}

TEST_F(ProgramResources, ManifestAsksForTheUsersOwnLevelAndClassicControls) {
  const std::string manifest = Resource(RT_MANIFEST, 1);
  ASSERT_FALSE(manifest.empty());
  // A literal match, so a change of spacing or attribute order in the manifest fails as well.
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
            std::string::npos);
  for (const char* windows : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",     // 7
                              "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",     // 8
                              "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",     // 8.1
                              "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {  // 10
    EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + windows + "\"/>"),
              std::string::npos)
        << windows;
  }
  // Without a dependency on version 6 of the common controls, the system gives the program the
  // classic ones.
  EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_EQ(manifest.find("<dependency"), std::string::npos);
}

}  // namespace
