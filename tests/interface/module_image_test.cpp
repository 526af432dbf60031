// The version resource of ZELPINE.SPI or ZELPINE.SPH, read with the system's
// own version API: the same in both but for the file's name.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/interface/loaded_module.h"

namespace {

#if defined(_WIN64)
// The name depends on the width of this test program, which must match the module's, since a
// process can load only libraries of its own width.
const std::string kModuleFileName = "ZELPINE.SPH";
#else
const std::string kModuleFileName = "ZELPINE.SPI";
#endif

// Reads the version resource from the file of the loaded module into data, which each test then
// queries.
class VersionResourceTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string &path = Module().path;
        DWORD ignored = 0;
        // A size of 0 is how the call reports failure, including a file without a version
        // resource.
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version resource in " << path;
        data.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
    }

    std::string Text(const std::string &field)
    {
        // The table's key is the language 0x0411, Japanese, followed by the code page 0x04b0,
        // which is 1200, Unicode.
        const std::string key = "\\StringFileInfo\\041104b0\\" + field;
        void *value = nullptr;
        UINT length = 0;
        // The marker keeps an absent field apart from one that is present but empty.
        if (!VerQueryValueA(data.data(), key.c_str(), &value, &length) || value == nullptr)
            return "<missing>";
        return std::string(static_cast<const char *>(value));
    }

    // VerQueryValueA hands out pointers into this buffer, so it must stay unchanged while they are
    // in use.
    std::vector<char> data;
};

TEST_F(VersionResourceTest, FixedPartDescribesADllOfVersion0202)
{
    void *value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto *info = static_cast<const VS_FIXEDFILEINFO *>(value);
    // Each half packs two 16-bit numbers, the higher one first: 0x00000002 is 0 and 2, so both
    // halves together read 0.2.0.2.
    EXPECT_EQ(info->dwFileVersionMS, 0x00000002u);
    EXPECT_EQ(info->dwFileVersionLS, 0x00000002u);
    EXPECT_EQ(info->dwProductVersionMS, 0x00000002u);
    EXPECT_EQ(info->dwProductVersionLS, 0x00000002u);
    EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(info->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    // Masked, so that other flags may be set or not, while these two must both be set.
    EXPECT_EQ(info->dwFileFlags & (VS_FF_PRIVATEBUILD | VS_FF_SPECIALBUILD),
              static_cast<DWORD>(VS_FF_PRIVATEBUILD | VS_FF_SPECIALBUILD));
}

TEST_F(VersionResourceTest, JapaneseUnicodeStringTableHoldsEveryField)
{
    EXPECT_EQ(Text("FileVersion"), "0, 2, 0, 2");
    EXPECT_EQ(Text("ProductVersion"), "0, 2, 0, 2");
    EXPECT_EQ(Text("FileDescription"), "ZelPine");
    EXPECT_EQ(Text("InternalName"), "ZelPine");
    EXPECT_EQ(Text("ProductName"), "ZelPine");
    EXPECT_EQ(Text("OriginalFilename"), kModuleFileName);
    EXPECT_EQ(Text("Comments"), "VELDORIN Archive Extractor.");
    EXPECT_EQ(Text("LegalTrademarks"), "None.");
    for (const char *field : {"CompanyName", "LegalCopyright", "PrivateBuild", "SpecialBuild"}) {
        const std::string text = Text(field);
        EXPECT_NE(text, "<missing>") << field;
        EXPECT_FALSE(text.empty()) << field;
    }
}

TEST(ModuleFile, IsNamedForItsForm)
{
    const std::string &path = Module().path;
    // Without this check a shorter path would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(path.size(), kModuleFileName.size());
    EXPECT_EQ(path.substr(path.size() - kModuleFileName.size()), kModuleFileName);
}

}  // namespace
