/*
 * Checks that record_gpu_preference writes a per-executable string value under GPU_PREFERENCES_KEY
 * in the fake registry's current-user hive. It also checks that every failure along the way is
 * swallowed without leaving a registry handle open.
 */
#include <gtest/gtest.h>

#include "vornak/base/text.hpp"
#include "vornak/shell/startup.hpp"
#include "vornak/win/fake.hpp"

using namespace vornak;
using namespace vornak::shell;

TEST(Startup, GpuPreferenceIsRecordedForTheRunningExecutable) {
    struct Case { std::u16string exe, name; } cases[] = {
        {u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere\\vornak-plotmere.exe",
         u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere\\vornak-plotmere.exe"},
        {u"\\\\?\\C:\\Vornak Plotmere\\vornak-plotmere.exe", u"C:\\Vornak Plotmere\\vornak-plotmere.exe"},
        {u"\\\\?\\UNC\\host\\share\\v.exe", u"UNC\\host\\share\\v.exe"},
    };
    for (const auto& c : cases) {
        win::fake::FakePlatform sys;
        sys.process.set_current_exe(win::WinPath(c.exe));
        record_gpu_preference();
        const auto value = sys.registry.value(win::Hive::CurrentUser, GPU_PREFERENCES_KEY, c.name);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, win::RegType::Sz);
        // 34 bytes are the 16 UTF-16 characters of the text plus a two-byte terminator.
        EXPECT_EQ(value->data.size(), 34u);
        EXPECT_EQ(value->text(), std::u16string(u"GpuPreference=2;"));
        EXPECT_EQ(sys.registry.open_handles(), 0u);
    }
}

TEST(Startup, GpuPreferenceFailuresAreIgnored) {
    win::fake::FakePlatform sys;
    sys.process.set_current_exe(win::WinPath(u"\\\\?\\"));
    record_gpu_preference();
    EXPECT_FALSE(sys.registry.key_exists(win::Hive::CurrentUser, GPU_PREFERENCES_KEY));

    // Here the test checks only that the call returns.
    sys.process.set_current_exe_error(5);
    record_gpu_preference();

    sys.process.set_current_exe(win::WinPath(u"C:\\v.exe"));
    sys.registry.fail(win::fake::RegOp::CreateKey);
    record_gpu_preference();
    EXPECT_FALSE(sys.registry.key_exists(win::Hive::CurrentUser, GPU_PREFERENCES_KEY));

    sys.registry.clear_failures();
    sys.registry.fail(win::fake::RegOp::SetValue);
    record_gpu_preference();
    EXPECT_EQ(sys.registry.open_handles(), 0u) << "the key is closed even when the value cannot be written";
}
