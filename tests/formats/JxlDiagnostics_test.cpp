#include "formats/jxl/JxlDiagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/TestUtil.h"
#include "formats/LibraryReaderTestUtil.h"
#include "formats/jxl/JxlReader.h"

using namespace vx;

namespace {

TEST(JxlDiagnostics, WhichLinesOfLibjxlAreDropped) {
    struct Case {
        const char* format;
        const char* file;
        bool dropped;
    };
    const Case cases[] = {
        // A failed check, the trail passing it up, the API's own line.
        {"%s:%d: JXL_FAILURE: Invalid predictor\n", "./lib/jxl/modular/encoding/dec_ma.cc", true},
        {"%s:%d: JXL_RETURN_IF_ERROR code=%d: %s\n", "./lib/jxl/dec_modular.cc", true},
        {"%s:%d: frame processing failed\n", "./lib/jxl/decode.cc", true},
        {"%s:%d: JXL_FAILURE: %s\n", "/build/libjxl-0.7.0/lib/jxl/dec_bit_reader.h", true},
        // The lines before an abort belong to the crash report.
        {"%s:%d: JXL_ASSERT: %s\n", "./lib/jxl/image.cc", false},
        {"%s:%d: JXL_CHECK: %s\n", "./lib/jxl/image.cc", false},
        {"%s:%d: JXL_DASSERT: %s\n", "./lib/jxl/image.cc", false},
        {"%s:%d: JXL_ABORT: Not implemented\n", "./lib/jxl/enc_ans.cc", false},
        // Another shape, or a file that is not one of libjxl's.
        {"%s: %s\n", "./lib/jxl/decode.cc", false},
        {"%s:%d: JXL_FAILURE: x\n", "./tools/cjxl_main.cc", false},
        {nullptr, "./lib/jxl/decode.cc", false},
        {"%s:%d: JXL_FAILURE: x\n", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format ? c.format : "(null)") + " " + (c.file ? c.file : "(null)"));
        EXPECT_EQ(IsDroppedJxlDiagnostic(c.format, c.file), c.dropped);
    }
}

// A line of the program's own with the same shape, printed the way libjxl
// prints its lines.
void PrintLikeLibjxl(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// Run in a child by the test below: a damaged file through the reader, then
// a line of the program's own of libjxl's shape.
TEST(JxlDiagnostics, DISABLED_DamagedFileInChild) {
    EXPECT_ANY_THROW(vxtest::LoadFixture<TJXLImage>("jxl/damaged.jxl"));
    PrintLikeLibjxl("%s:%d: JXL_FAILURE: %s\n", "./lib/jxl/own.cc", 1, "printed by the program");
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, std::size_t(n)) : std::string();
}

// libjxl's lines leave the standard error; the program's own line of the
// same shape stays; with the environment variable set libjxl's come back.
TEST(JxlDiagnostics, LibjxlLinesLeaveTheStandardErrorAndOthersStay) {
    const std::string own = "./lib/jxl/own.cc:1: JXL_FAILURE: printed by the program\n";
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "dropped");
        if (shown) ::setenv("VELOXIMAG_JXL_DIAGNOSTICS", "1", 1);
        else ::unsetenv("VELOXIMAG_JXL_DIAGNOSTICS");
        std::string out, err;
        const int status = vxtest::RunProgram(
            {SelfPath(), "--gtest_filter=JxlDiagnostics.DISABLED_DamagedFileInChild", "--gtest_also_run_disabled_tests"},
            &out, &err);
        ::unsetenv("VELOXIMAG_JXL_DIAGNOSTICS");
        EXPECT_EQ(status, 0) << out;
        if (!shown) {
            EXPECT_EQ(err, own);
        } else {
            // libjxl's lines come first, then the program's.
            EXPECT_NE(err.find("./lib/jxl/decode.cc:"), std::string::npos) << err;
            ASSERT_GT(err.size(), own.size());
            EXPECT_EQ(err.substr(err.size() - own.size()), own);
        }
    }
}

}  // namespace
