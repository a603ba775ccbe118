// Small hostile files through every command of the program: each is
// refused (or, for a valid file carrying a hostile block, read without the
// block), and the child's peak resident size the kernel reports stays under
// 256 MB. The files are the first findings of the libraries' runaway
// allocations: a HEIF grid whose tile is an overlay declaring 23280 x 32452
// (2.2 GB in libheif), a grid of 65025 references to one tile (870 MB), a
// grid asking 144 decodes of one tile, a 4096 x 4096 coded stream behind a
// size box of 64 x 64 (322 MB and a second in libheif), and a JPEG whose ICC profile's
// description declares 33 554 433 records (405 MB in lcms2).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "formats/HeifBuilder.h"

extern char** environ;

namespace {

namespace hb = vxtest::heif;
using Bytes = std::vector<std::uint8_t>;

struct Outcome {
    int status = -1;
    std::size_t peakBytes = 0;
    std::string err;
};

// Runs the program with standard error in a file; the peak resident size
// is the child's own (wait4).
Outcome RunMeasured(const std::vector<std::string>& args, const std::string& errFile) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome o;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return o;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.peakBytes = std::size_t(usage.ru_maxrss) * 1024;
    const Bytes e = vxtest::ReadFileBytes(errFile);
    o.err.assign(e.begin(), e.end());
    return o;
}

void Put(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

void Put(Bytes& b, const char* four) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(four[i]));
}

// A 564-byte display profile whose 'desc' tag is an mluc of 33 554 433
// records, in an APP2 segment after the SOI of a small JPEG.
Bytes JpegWithHostileProfile() {
    Bytes p;
    Put(p, 564, 4);
    Put(p, "lcms");
    Put(p, 0x04300000, 4);
    Put(p, "mntr");
    Put(p, "RGB ");
    Put(p, "XYZ ");
    p.resize(36, 0);
    Put(p, "acsp");
    p.resize(68, 0);
    Put(p, 0xF6D6, 4);
    Put(p, 0x10000, 4);
    Put(p, 0xD32D, 4);
    p.resize(128, 0);
    Put(p, 1, 4);
    Put(p, "desc");
    Put(p, 144, 4);
    Put(p, 564 - 144, 4);
    Put(p, "mluc");
    Put(p, 0, 4);
    Put(p, 33554433, 4);
    Put(p, 12, 4);
    p.resize(564, 0);
    Bytes segment = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    segment.insert(segment.end(), p.begin(), p.end());
    const Bytes jpeg = vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/jpeg/orient1.jpg");
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE2);
    Put(out, segment.size() + 2, 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace

TEST(HostileInputs, EveryCommandRefusesThemWithinTheMemoryBound) {
    const hb::Tile tile = hb::TileOf(vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/heif/photo.heic"));
    auto grid = [](std::uint32_t id, unsigned rows, unsigned cols, std::uint32_t w, std::uint32_t h,
                   std::vector<std::uint32_t> tiles) {
        return hb::Item{id, "grid", hb::GridData(rows, cols, w, h), std::move(tiles), w, h};
    };
    const hb::Item coded{1, "hvc1", {}, {}, 64, 64};
    const hb::Item huge{3, "iovl", hb::OverlayData(23280, 32452, 1), {1}, 64, 48};
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        const char* error;  // in standard error; null: the file is read
        bool headerReads = false;  // info reads the header, which is whole
    };
    const Case cases[] = {
        {"an overlay tile declaring 23280 x 32452", "overlay.heic",
         hb::Build(2, {grid(2, 1, 1, 64, 48, {3}), huge, coded}, tile), "l'image composée déclare 23280 x 32452"},
        {"a grid of 65025 tiles", "tiles.heic",
         hb::Build(2, {grid(2, 255, 255, 64, 48, std::vector<std::uint32_t>(65025, 1)), coded}, tile),
         "compte 65025 tuiles"},
        {"a grid repeating one tile", "repeat.heic",
         hb::Build(2, {grid(2, 12, 12, 768, 768, std::vector<std::uint32_t>(144, 1)), coded}, tile),
         "décodages de tuiles demandés"},
        {"a 4096 x 4096 stream behind a size box of 64 x 64", "coded.heic",
         hb::Build(1, {hb::Item{1, "hvc1", {}, {}, 64, 64}},
                   hb::TileOf(vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/heif/solid4096.heic"))),
         "est codé en 4096 x 4096, plus que sa taille (64 x 64)"},
        // Damaged copies of the tests' PSD files whose data declares far more
        // than they hold (1.8 GB and 1.2 GB before the check came first).
        {"PSD row counts beyond the file", "counts.psd",
         vxtest::ReadFileBytes(std::string(VX_FUZZ_CORPUS) + "/../regressions/psd/rle-counts-beyond-the-file.psd"),
         "49938570 octets attendus, 2898 octets restants", true},
        {"PSD planes beyond the file", "planes.psd",
         vxtest::ReadFileBytes(std::string(VX_FUZZ_CORPUS) + "/../regressions/psd/raw-planes-beyond-the-file.psd"),
         "618333011 octets attendus, 851 octets restants", true},
        {"an ICC description of 33 554 433 records", "profile.jpg", JpegWithHostileProfile(), nullptr},
    };
    constexpr std::size_t kBound = std::size_t(256) << 20;
    vxtest::TempDir dir;
    const std::string cli = VX_CLI_PATH;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File(std::string("in-") + c.file);
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        const std::string path = folder + "/" + c.file;
        vxtest::WriteFileBytes(path, c.bytes);
        vxtest::KeepCase(std::string(c.file).substr(std::string(c.file).rfind('.') + 1), c.bytes);
        const std::vector<std::vector<std::string>> commands = {
            {cli, "info", path},
            {cli, "decode", path, dir.File("out.ppm")},
            {cli, "convert", path, dir.File("out.jpg")},
            {cli, "batch", "--all-formats", folder, dir.File(std::string("batch-") + c.file)},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(command[1]);
            const Outcome o = RunMeasured(command, dir.File("err.txt"));
            EXPECT_LE(o.peakBytes, kBound);
            if (c.error && !(c.headerReads && command[1] == "info")) {
                EXPECT_EQ(o.status, 1) << o.err;
                // The batch names the file and says its format is not recognised.
                if (command[1] != "batch") {
                    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
                }
            } else {
                EXPECT_EQ(o.status, 0) << o.err;
            }
        }
    }
}

TEST(HostileInputs, LibjxlDiagnosticsStayOffTheTerminal) {
    // A damaged JPEG XL file makes libjxl print its own checks on standard
    // error ("./lib/jxl/...: JXL_FAILURE: ..."); the user sees our one line,
    // from the single-picture commands as from the batch's workers.
    vxtest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("src").c_str(), 0777), 0);
    const std::string data = std::string(VX_TEST_DATA) + "/jxl/";
    const std::string path = dir.File("src/damaged.jxl");
    vxtest::WriteFileBytes(path, vxtest::ReadFileBytes(data + "damaged.jxl"));
    vxtest::WriteFileBytes(dir.File("src/photo.jxl"), vxtest::ReadFileBytes(data + "photo.jxl"));
    const std::string cli = VX_CLI_PATH;
    struct Case {
        std::vector<std::string> command;
        int status;
        const char* start;  // of the one line on standard error, or null: none
    };
    const Case cases[] = {
        // info reads the header, which is intact; the others decode and fail.
        {{cli, "info", path}, 0, nullptr},
        {{cli, "convert", path, dir.File("out.jpg")}, 1, "veloximag-cli: "},
        {{cli, "batch", "--all-formats", "--jobs", "2", dir.File("src"), dir.File("out")}, 1, "damaged.jxl: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[1]);
        const Outcome o = RunMeasured(c.command, dir.File("err.txt"));
        EXPECT_EQ(o.status, c.status) << o.err;
        if (c.start) {
            EXPECT_EQ(o.err.rfind(c.start, 0), 0u) << o.err;
            EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
        }
        EXPECT_EQ(o.err.find("lib/jxl/"), std::string::npos) << o.err;
    }
    EXPECT_TRUE(vxtest::FileExists(dir.File("out/photo.jpg")));
}
