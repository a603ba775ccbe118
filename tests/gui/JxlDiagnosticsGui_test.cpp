// libjxl's diagnostic lines stay off the desktop program's standard error:
// a damaged JPEG XL file opened in the main window, then shown as a
// thumbnail of the batch window (read on the thumbnails' threads). Each
// runs in a child copy of this test program whose descriptor 2 is a pipe.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "batch/Multiplier.h"
#include "gui/GuiFixture.h"

namespace vxtest {
namespace {

using JxlDiagnosticsChild = BatchGuiTest;

std::string Damaged() { return std::string(VX_TEST_DATA) + "/jxl/damaged.jxl"; }

// Run in a child by the test below.
TEST_F(JxlDiagnosticsChild, DISABLED_Open) {
    // An unreadable picture leaves the pane empty, without a message.
    OpenThroughDialog(Damaged());
    EXPECT_TRUE(Main().Image1->PictureOriginal().Empty());
}

// Run in a child by the test below.
TEST_F(JxlDiagnosticsChild, DISABLED_Thumbnails) {
    WriteFileBytes(dir.File("damaged.jxl"), ReadFileBytes(Damaged()));
    WriteFileBytes(dir.File("photo.jxl"), ReadFileBytes(std::string(VX_TEST_DATA) + "/jxl/photo.jxl"));
    OpenFolder(dir.Path());
    ASSERT_EQ(Batch().Thumbnails.size(), 2u);
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, std::size_t(n)) : std::string();
}

TEST(JxlDiagnosticsGui, LibjxlLinesStayOffTheStandardError) {
    for (const char* path : {"Open", "Thumbnails"}) {
        // With the environment variable the same run shows libjxl's lines:
        // the run does reach libjxl's printing.
        for (const bool shown : {false, true}) {
            SCOPED_TRACE(std::string(path) + (shown ? ", shown" : ", dropped"));
            if (shown) ::setenv("VELOXIMAG_JXL_DIAGNOSTICS", "1", 1);
            else ::unsetenv("VELOXIMAG_JXL_DIAGNOSTICS");
            std::string out, err;
            const int status = RunProgram({SelfPath(), "--gtest_filter=JxlDiagnosticsChild.DISABLED_" + std::string(path),
                                           "--gtest_also_run_disabled_tests"},
                                          &out, &err);
            ::unsetenv("VELOXIMAG_JXL_DIAGNOSTICS");
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(err.find("lib/jxl/") != std::string::npos, shown) << err;
        }
    }
}

}  // namespace
}  // namespace vxtest
