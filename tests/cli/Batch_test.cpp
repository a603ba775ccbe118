#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "common/TestUtil.h"
#include "convert/BatchRun.h"
#include "platform/Jpeg.h"

namespace {

using vxtest::TempDir;

struct CliResult {
    int status;
    std::string out, err;
};

CliResult RunCli(std::vector<std::string> args) {
    std::ostringstream out, err;
    args.insert(args.begin(), "batch");
    const int status = vx::cli::Main(args, out, err);
    return {status, out.str(), err.str()};
}

void SaveBmp(const std::string& path, int w, int h) {
    vx::TBitmap b = vxtest::PatternBitmap(w, h);
    b.SaveToFile(path);
}

std::map<std::string, std::vector<std::uint8_t>> FolderBytes(const std::string& dir) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const std::string& name : vxtest::ListDir(dir)) out[name] = vxtest::ReadFileBytes(dir + "/" + name);
    return out;
}

TEST(BatchCli, ConvertsIntoVignettesByDefault) {
    TempDir dir;
    SaveBmp(dir.File("a.bmp"), 64, 40);
    SaveBmp(dir.File("B.BMP"), 30, 30);
    vxtest::WriteFileBytes(dir.File("notes.txt"), {'x'});
    const CliResult r = RunCli({"--quality", "70", "--reduction", "50", dir.Path()});
    EXPECT_EQ(r.status, vx::cli::kExitOk) << r.err;
    EXPECT_EQ(r.out, "2 fichiers convertis, 0 en échec\n");
    EXPECT_EQ(vxtest::ListDir(dir.File("vignettes")), (std::vector<std::string>{"B.jpg", "a.jpg"}));
    const auto bytes = vxtest::ReadFileBytes(dir.File("vignettes/a.jpg"));
    vx::TBitmap src = vxtest::PatternBitmap(64, 40);
    EXPECT_EQ(bytes, vx::EncodeBatchPicture(src, 0.5, 70));
}

TEST(BatchCli, ExitStatus) {
    TempDir dir;
    SaveBmp(dir.File("good.bmp"), 8, 8);
    vxtest::WriteFileBytes(dir.File("bad.bmp"), {'B', 'M', 0});

    // An unreadable picture: the message, the others converted, status 1.
    CliResult r = RunCli({dir.Path(), dir.File("out")});
    EXPECT_EQ(r.status, vx::cli::kExitFailure);
    EXPECT_EQ(r.out, "1 fichier converti, 1 en échec\n");
    EXPECT_NE(r.err.find(std::string("bad.bmp: ") + vx::batchmsg::UnknownFormat), std::string::npos) << r.err;
    EXPECT_EQ(vxtest::ListDir(dir.File("out")), (std::vector<std::string>{"good.jpg"}));

    // A file its reader accepts but that holds no picture (a GIF cut after
    // its header) is unreadable too: no 1 x 1 JPEG is written for it.
    vxtest::WriteFileBytes(dir.File("empty.gif"), {'G', 'I', 'F', '8', '9', 'a', 'g', 'a', 'r', 'b', 'a', 'g', 'e'});
    r = RunCli({dir.Path(), dir.File("out-empty")});
    EXPECT_EQ(r.out, "1 fichier converti, 2 en échec\n");
    EXPECT_NE(r.err.find(std::string("empty.gif: ") + vx::batchmsg::UnknownFormat), std::string::npos) << r.err;
    EXPECT_EQ(vxtest::ListDir(dir.File("out-empty")), (std::vector<std::string>{"good.jpg"}));
    std::remove(dir.File("empty.gif").c_str());

    // Invalid folders.
    r = RunCli({dir.File("missing")});
    EXPECT_EQ(r.status, vx::cli::kExitFailure);
    EXPECT_NE(r.err.find(vx::batchmsg::InvalidSource), std::string::npos);
    r = RunCli({dir.Path(), dir.File("no/such")});
    EXPECT_EQ(r.status, vx::cli::kExitFailure);
    EXPECT_NE(r.err.find(vx::batchmsg::InvalidDestination), std::string::npos);

    // Wrong usage.
    const std::vector<std::vector<std::string>> usage = {
        {}, {"a", "b", "c"}, {"--jobs", "0", dir.Path()}, {"--quality", "101", dir.Path()},
        {"--reduction", "x", dir.Path()}, {"--dpi", "200", dir.Path()}, {"--jobs"},
    };
    for (const auto& args : usage) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(RunCli(args).status, vx::cli::kExitUsage);
    }

    // The same through the program itself.
    std::string out, err;
    EXPECT_EQ(vxtest::RunProgram({VX_CLI_PATH, "batch", dir.Path(), dir.File("out2")}, &out, &err), 1);
    EXPECT_EQ(vxtest::RunProgram({VX_CLI_PATH, "batch", "--jobs", "-1", dir.Path()}, &out, &err), 2);
    std::remove(dir.File("bad.bmp").c_str());
    EXPECT_EQ(vxtest::RunProgram({VX_CLI_PATH, "batch", "--jobs", "3", dir.Path(), dir.File("out3")}, &out, &err), 0)
        << err;
}

TEST(BatchCli, FourJobsWriteTheSameBytesAsOne) {
    TempDir dir;
    for (int i = 0; i < 14; ++i) SaveBmp(dir.File("p" + std::to_string(i) + ".bmp"), 40 + 7 * i, 30 + 5 * i);
    for (int i = 0; i < 6; ++i) {
        vx::TBitmap b = vxtest::PatternBitmap(50 + 9 * i, 41);
        vxtest::WriteFileBytes(dir.File("j" + std::to_string(i) + ".JPG"), vx::EncodeJpeg(b, 85));
    }
    // Two sources with the same output name: the later in enumeration order wins.
    SaveBmp(dir.File("same.bmp"), 20, 20);
    vx::TBitmap other = vxtest::PatternBitmap(33, 17);
    vxtest::WriteFileBytes(dir.File("same.jpg"), vx::EncodeJpeg(other, 60));
    vxtest::WriteFileBytes(dir.File("junk.bmp"), {'B', 'M', 9, 9});
    // One file of each other reader.
    const std::string data = VX_TEST_DATA, suite = std::string(VX_TEST_DATA) + "/pngsuite";
    const std::pair<std::string, std::string> copies[] = {
        {data + "/gif/photo256.gif", "g1.GIF"},   {data + "/gif/transparent.gif", "g2.gif"},
        {data + "/pcx/rgb24.pcx", "x1.pcx"},      {data + "/pcx/pal8.pcx", "x2.PCX"},
        {data + "/targa/rgb24_rle_bottomup.tga", "t1.tga"}, {data + "/targa/cmap8_raw.tga", "t2.TGA"},
        {suite + "/basn2c08.png", "n1.png"},      {suite + "/basn6a08.png", "n2.PNG"},
    };
    for (const auto& [from, to] : copies) vxtest::WriteFileBytes(dir.File(to), vxtest::ReadFileBytes(from));

    const CliResult one = RunCli({"--reduction", "50", "--quality", "80", "--jobs", "1", dir.Path(), dir.File("one")});
    const CliResult four = RunCli({"--reduction", "50", "--quality", "80", "--jobs", "4", dir.Path(), dir.File("four")});
    EXPECT_EQ(one.status, vx::cli::kExitFailure);
    EXPECT_EQ(four.status, one.status);
    EXPECT_EQ(four.out, one.out);
    EXPECT_EQ(four.err, one.err);
    const auto a = FolderBytes(dir.File("one")), b = FolderBytes(dir.File("four"));
    EXPECT_EQ(a.size(), 29u);  // 14 + 6 + one "same.jpg" + 8 of the other readers
    EXPECT_TRUE(a == b);
}

TEST(BatchCli, AnErrorStopsEveryJobCountAtTheSameFile) {
    TempDir dir;
    for (int i = 0; i < 12; ++i) SaveBmp(dir.File("f" + std::to_string(i) + ".bmp"), 24, 24);
    ASSERT_EQ(::mkdir(dir.File("folder.bmp").c_str(), 0777), 0);

    const CliResult one = RunCli({"--jobs", "1", dir.Path(), dir.File("one")});
    const CliResult many = RunCli({"--jobs", "5", dir.Path(), dir.File("many")});
    EXPECT_EQ(one.status, vx::cli::kExitFailure);
    EXPECT_EQ(many.status, vx::cli::kExitFailure);
    EXPECT_NE(one.err.find("folder.bmp"), std::string::npos) << one.err;
    EXPECT_EQ(many.err, one.err);
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(vxtest::ListDir(dir.File("many")), vxtest::ListDir(dir.File("one")));
}

}  // namespace
