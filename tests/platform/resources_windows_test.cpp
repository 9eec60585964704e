// The agent's executable carries its icon, version block and manifest: read back from the built
// program with the system's own resource and version functions.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/utf16_windows.h"

namespace tarnwick {
namespace {

class ExecutableResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryExW(binary.c_str(), nullptr,
                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
  }
  // The bytes of one resource; empty when it is missing.
  std::string resource(const wchar_t* type, WORD id) const {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr) return {};
    return std::string(static_cast<const char*>(LockResource(loaded)),
                       SizeofResource(module, found));
  }

  const std::wstring binary = std::filesystem::path(platform::widen(TARNWICK_BINARY)).wstring();
  HMODULE module = nullptr;
};

template <class T>
T read_at(const std::string& bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

TEST_F(ExecutableResources, IconGroup32512HoldsTheImagesOfTheIconFile) {
  auto file = platform::read_whole_file(TARNWICK_SOURCE_DIR "/icons/icon.ico");
  ASSERT_TRUE(file);
  const std::string group = resource(MAKEINTRESOURCEW(14), 32512);  // RT_GROUP_ICON
  ASSERT_FALSE(group.empty());
  const auto count = read_at<WORD>(group, 4);
  ASSERT_EQ(read_at<WORD>(group, 2), 1);  // icons, not cursors
  ASSERT_EQ(count, read_at<WORD>(*file, 4));
  bool large_png = false;
  for (WORD i = 0; i < count; ++i) {
    // The file's entries are 16 bytes with the image's offset; the group's 14 with its id.
    const std::size_t in_group = 6 + 14 * i;
    const std::size_t in_file = 6 + 16 * i;
    EXPECT_EQ(group.substr(in_group, 12), file->substr(in_file, 12)) << "entry " << i;
    const std::string image =
        resource(MAKEINTRESOURCEW(3), read_at<WORD>(group, in_group + 12));  // RT_ICON
    const auto size = read_at<DWORD>(*file, in_file + 8);
    EXPECT_EQ(image, file->substr(read_at<DWORD>(*file, in_file + 12), size)) << "entry " << i;
    if (read_at<BYTE>(group, in_group) == 0 && read_at<WORD>(group, in_group + 6) == 32 &&
        image.starts_with("\x89PNG")) {
      large_png = true;  // 256 x 256 at 32 bits, stored as PNG
    }
  }
  EXPECT_TRUE(large_png);
}

TEST_F(ExecutableResources, TheManifestAsksForCommonControlsSix) {
  const std::string manifest = resource(MAKEINTRESOURCEW(24), 1);  // RT_MANIFEST
  EXPECT_EQ(manifest, platform::read_whole_file(TARNWICK_SOURCE_DIR
                                                "/src/platform/resources/tarnwick.manifest"));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
}

TEST_F(ExecutableResources, TheVersionBlockNamesTheProductInTheNeutralUnicodeTable) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(binary.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(binary.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04b0);

  const struct {
    const wchar_t* key;
    const char* value;
  } strings[] = {{L"CompanyName", "tarnwick"},
                 {L"FileDescription", "Tarnwick"},
                 {L"FileVersion", "0.1.0"},
                 {L"ProductName", "Tarnwick"},
                 {L"ProductVersion", "0.1.0"}};
  for (const auto& s : strings) {
    std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + s.key;
    wchar_t* text = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
        << s.value;
    // The length counts the terminating zero.
    EXPECT_EQ(platform::narrow(std::wstring_view(text, length > 0 ? length - 1 : 0)), s.value);
  }
}

// On a Remote Desktop host the system answers a program that does not declare itself
// Terminal-Server aware with per-user stand-ins for its own folders.
TEST(ExecutableHeader, DeclaresTheProgramTerminalServerAware) {
  auto file = platform::read_whole_file(TARNWICK_BINARY);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->substr(0, 2), "MZ");
  const auto pe = read_at<DWORD>(*file, 0x3c);
  ASSERT_EQ(file->substr(pe, 4), std::string("PE\0\0", 4));
  // The optional header follows the 4-byte signature and the 20-byte file header; its
  // DllCharacteristics sit at offset 70 in both of its forms.
  const std::size_t optional = pe + 4 + 20;
  ASSERT_EQ(read_at<WORD>(*file, optional), 0x20b);  // PE32+
  const auto characteristics = read_at<WORD>(*file, optional + 70);
  EXPECT_EQ(characteristics & 0x8000, 0x8000) << std::hex << characteristics;
}

}  // namespace
}  // namespace tarnwick
