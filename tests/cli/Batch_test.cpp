#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Text.h"
#include "common/TestUtil.h"
#include "formats/PngBuilder.h"
#include "convert/BatchRun.h"
#include "cli/Resources.h"
#include "convert/Engine.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"
#include "platform/Jpeg.h"

namespace {

using vxtest::TempDir;

struct CliResult {
    int status;
    std::string out, err;
};

// Calls the entry point in this process with "batch" put in front of the arguments, and captures
// both streams as text. Because the process lives on afterwards, global state the run changes
// would leak into the next test, hence the checks at the end.
CliResult RunCli(std::vector<std::string> args) {
    std::ostringstream out, err;
    args.insert(args.begin(), "batch");
    const vx::TPixelStorage storage = vx::PixelStorage();
    const int status = vx::cli::Main(args, out, err);
    // A run in this process leaves neither its storage setting nor kept
    // blocks behind.
    EXPECT_EQ(vx::PixelStorage(), storage);
    EXPECT_EQ(vx::KeptPixelStorage(), 0u);
    return {status, out.str(), err.str()};
}

void SaveBmp(const std::string& path, int w, int h) {
    vx::TBitmap b = vxtest::PatternBitmap(w, h);
    b.SaveToFile(path);
}

// Reads one level only and treats each name as a file, so it suits flat output folders; TreeBytes
// handles nested ones.
std::map<std::string, std::vector<std::uint8_t>> FolderBytes(const std::string& dir) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const std::string& name : vxtest::ListDir(dir)) out[name] = vxtest::ReadFileBytes(dir + "/" + name);
    return out;
}

// No destination is given, so the outputs land in "vignettes" inside the source folder. The
// upper-case ending of B.BMP must be recognised like the lower-case one.
TEST(BatchCli, ConvertsIntoVignettesByDefault) {
    TempDir dir;
    SaveBmp(dir.File("a.bmp"), 64, 40);
    SaveBmp(dir.File("B.BMP"), 30, 30);
    vxtest::WriteFileBytes(dir.File("notes.txt"), {'x'});
    const CliResult r = RunCli({"--quality", "70", "--reduction", "50", dir.Path()});
    EXPECT_EQ(r.status, vx::cli::kExitOk) << r.err;
    // The text file counts as ignored, not as failed, which is why the status is still kExitOk.
    EXPECT_EQ(r.out, "2 fichiers convertis, 0 en échec, 1 ignoré (extension sans lecteur)\n");
    EXPECT_EQ(vxtest::ListDir(dir.File("vignettes")), (std::vector<std::string>{"B.jpg", "a.jpg"}));
    const auto bytes = vxtest::ReadFileBytes(dir.File("vignettes/a.jpg"));
    vx::TBitmap src = vxtest::PatternBitmap(64, 40);
    // A reduction of 50 percent is the factor 0.5. Comparing bytes with a direct call to the
    // encoder pins size, scaling and quality at once.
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
    // Invalid folders: named, with the run's message and the system's reason.
    r = RunCli({dir.File("missing")});
    EXPECT_EQ(r.status, vx::cli::kExitFailure);
    EXPECT_EQ(r.err, "veloximag-cli: " + dir.File("missing") +
                         ": Le répertoire d' origine n' est pas valide ! : aucun fichier ou dossier de ce type\n");
    r = RunCli({dir.File("good.bmp")});
    EXPECT_EQ(r.err, "veloximag-cli: " + dir.File("good.bmp") +
                         ": Le répertoire d' origine n' est pas valide ! : n'est pas un dossier\n");
    r = RunCli({dir.Path(), dir.File("no/such")});
    EXPECT_EQ(r.status, vx::cli::kExitFailure);
    EXPECT_EQ(r.err, "veloximag-cli: " + dir.File("no/such") +
                         ": Le répertoire de destination n' est pas valide ! : aucun fichier ou dossier de ce type\n");

    // Wrong usage.
    const std::vector<std::vector<std::string>> usage = {
        {}, {"a", "b", "c"}, {"--jobs", "0", dir.Path()}, {"--quality", "101", dir.Path()},
        {"--reduction", "x", dir.Path()}, {"--dpi", "2000", dir.Path()}, {"--jobs"},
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

// Compares a run on one thread with a run on four over sources of varied size and format: status,
// both message streams and each output byte must agree, whatever order the jobs finish in.
TEST(BatchCli, FourJobsWriteTheSameBytesAsOne) {
    TempDir dir;
    // The sizes grow from 40 x 30 to 131 x 95, so the pictures take unequal time and jobs can
    // finish out of order.
    for (int i = 0; i < 14; ++i) SaveBmp(dir.File("p" + std::to_string(i) + ".bmp"), 40 + 7 * i, 30 + 5 * i);
    for (int i = 0; i < 6; ++i) {
        vx::TBitmap b = vxtest::PatternBitmap(50 + 9 * i, 41);
        vxtest::WriteFileBytes(dir.File("j" + std::to_string(i) + ".JPG"), vx::EncodeJpeg(b, 85));
    }
    // Two sources with the same output name: numbered in enumeration order.
    SaveBmp(dir.File("same.bmp"), 20, 20);
    vx::TBitmap other = vxtest::PatternBitmap(33, 17);
    vxtest::WriteFileBytes(dir.File("same.jpg"), vx::EncodeJpeg(other, 60));
    // Gives both runs one failure, so the comparison of the error streams has a message to
    // compare.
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
    // The folder "one" already lies inside the source here. The run is not recursive, so the
    // folder must not alter the counts, or the summaries would differ.
    const CliResult four = RunCli({"--reduction", "50", "--quality", "80", "--jobs", "4", dir.Path(), dir.File("four")});
    // The failure is the junk bitmap; the other files are converted all the same, as the count of
    // outputs shows.
    EXPECT_EQ(one.status, vx::cli::kExitFailure);
    EXPECT_EQ(four.status, one.status);
    EXPECT_EQ(four.out, one.out);
    EXPECT_EQ(four.err, one.err);
    const auto a = FolderBytes(dir.File("one")), b = FolderBytes(dir.File("four"));
    EXPECT_EQ(a.size(), 30u);  // 14 + 6 + "same.jpg" and "same-1.jpg" + 8 of the other readers
    EXPECT_TRUE(a == b);
}

// Some errors end the run instead of being counted and passed over. With several jobs, files after
// the failing one may already be converted when it fails, and those must leave no trace.
TEST(BatchCli, AnErrorStopsEveryJobCountAtTheSameFile) {
    TempDir dir;
    for (int i = 0; i < 12; ++i) SaveBmp(dir.File("f" + std::to_string(i) + ".bmp"), 24, 24);
    // A folder with a picture's ending: its name makes it a source, and the run fails on it with
    // an error naming it.
    ASSERT_EQ(::mkdir(dir.File("folder.bmp").c_str(), 0777), 0);

    const CliResult one = RunCli({"--jobs", "1", dir.Path(), dir.File("one")});
    const CliResult many = RunCli({"--jobs", "5", dir.Path(), dir.File("many")});
    EXPECT_EQ(one.status, vx::cli::kExitFailure);
    EXPECT_EQ(many.status, vx::cli::kExitFailure);
    EXPECT_NE(one.err.find("folder.bmp"), std::string::npos) << one.err;
    EXPECT_EQ(many.err, one.err);
    EXPECT_EQ(many.out, one.out);
    // An equal listing shows that five jobs kept exactly the outputs that one job had written
    // before stopping.
    EXPECT_EQ(vxtest::ListDir(dir.File("many")), vxtest::ListDir(dir.File("one")));
}


// The lines of a file, sorted, each with its "ms" field taken out (the
// only field that changes from run to run).
std::vector<std::string> ReportLines(const std::vector<std::string>& files) {
    std::vector<std::string> lines;
    for (const auto& f : files) {
        std::ifstream in(f);
        for (std::string line; std::getline(in, line);) {
            const std::size_t ms = line.find(",\"ms\":");
            // Cuts from the field to the end of the line, closing brace included. Expected lines
            // written out by hand must therefore stop before the "ms" field and have no brace.
            if (ms != std::string::npos) line.erase(ms);
            lines.push_back(line);
        }
    }
    // Sorting makes reports comparable when the same lines are spread over several files, as
    // shards do.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Every file of a tree below root, "a/b.jpg", with its bytes.
void TreeBytes(const std::string& root, const std::string& rel, std::map<std::string, std::vector<std::uint8_t>>& out) {
    for (const std::string& name : vxtest::ListDir(rel.empty() ? root : root + "/" + rel)) {
        const std::string r = rel.empty() ? name : rel + "/" + name;
        // lstat describes a link itself and not its target, so a linked folder is not descended
        // into and a loop of links cannot recurse without end.
        struct stat st {};
        ::lstat((root + "/" + r).c_str(), &st);
        if (S_ISDIR(st.st_mode)) TreeBytes(root, r, out);
        else out[r] = vxtest::ReadFileBytes(root + "/" + r);
    }
}
std::map<std::string, std::vector<std::uint8_t>> TreeBytes(const std::string& root) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    TreeBytes(root, "", out);
    return out;
}
// The names come out of a map and are therefore in byte order, "a/b/two.jpg" before "a/one.jpg"
// before "top.jpg". Expected lists must be written in that order.
std::vector<std::string> TreeNames(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : TreeBytes(root)) names.push_back(name);
    return names;
}

// Starts the program with its outputs in files; returns its process id.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    // The child redirects its own descriptors and then replaces itself with the program. If execv
    // returns, it has failed, and _exit ends the child with 127 without running the test
    // framework's cleanup in the copied process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // Owns the strings that argv points into, so it must not change once the pointers are
        // taken.
        std::vector<std::string> words = {VX_CLI_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Blocks until the process ends and folds both kinds of ending into one number. A normal exit
// gives its own status; death by a signal gives 128 plus its number, as shells do, so SIGKILL (9)
// gives 137.
int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadText(const std::string& path) {
    const auto b = vxtest::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// A file that does not exist yet counts as zero lines, so a report can be polled before the
// program has created it. Counting newlines leaves out a line still being written.
std::size_t LineCount(const std::string& path) {
    const std::string t = vxtest::FileExists(path) ? ReadText(path) : std::string();
    return std::size_t(std::count(t.begin(), t.end(), '\n'));
}

// No hidden temporary anywhere below root, and every JPEG complete.
void ExpectCompleteOutputs(const std::string& root) {
    for (const auto& [name, bytes] : TreeBytes(root)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find(".tmp"), std::string::npos);
        // The two checks below index back from the end, so a shorter file must stop here; on an
        // empty one, size() - 2 would wrap around.
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);  // ends with EOI
        EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
        // The end marker alone does not show that the data before it is whole, so the file is
        // decoded too.
        EXPECT_NO_THROW(vx::DecodeJpeg(bytes.data(), bytes.size()));
    }
}

TEST(BatchCli, CostlyFilesStartFirstButCommitInOrder) {
    // Sizes far apart, so the order by cost differs from the enumeration's:
    // the verbose lines and the report must still come in enumeration order.
    TempDir dir, outs;
    for (int i = 0; i < 24; ++i) {
        // True when i is a multiple of 5, so five pictures of 300 x 201 are scattered among small
        // ones. For i = 5 the side is 300 and the height 300 * 2 / 3 + 1 = 201; for i = 6 the side
        // is 16.
        const int side = (i * 7) % 5 == 0 ? 300 : 10 + i;
        SaveBmp(dir.File("p" + std::to_string(i) + ".bmp"), side, side * 2 / 3 + 1);
    }
    for (int i = 0; i < 4; ++i)
        vxtest::WriteFileBytes(dir.File("j" + std::to_string(i) + ".jpg"),
                               vx::EncodeJpeg(vxtest::PatternBitmap(200 - 40 * i, 120), 85));
    // Removes the timings, which differ between runs, from both kinds of text. In verbose lines it
    // erases from the last comma before " ms)" through the bracket, so "text, 12 ms)" becomes
    // "text". Each pass deletes the match it found, so the loops end.
    auto withoutTimes = [](std::string text) {
        for (std::size_t at; (at = text.find(" ms)")) != std::string::npos;) {
            const std::size_t from = text.rfind(", ", at);
            text.erase(from, at + 4 - from);
        }
        // Report lines keep their closing brace here: the erasure runs from the comma up to it.
        for (std::size_t at; (at = text.find(",\"ms\":")) != std::string::npos;) text.erase(at, text.find('}', at) - at);
        return text;
    };
    // Outputs and reports go to a second temporary folder. A report written among the sources
    // would be listed by the next run as one more ignored file and change its summary.
    const CliResult one = RunCli({"-v", "--report", outs.File("one.json"), "--jobs", "1", dir.Path(), outs.File("one")});
    const CliResult six = RunCli({"-v", "--report", outs.File("six.json"), "--jobs", "6", dir.Path(), outs.File("six")});
    ASSERT_EQ(one.status, vx::cli::kExitOk) << one.err;
    EXPECT_EQ(six.status, one.status);
    // The two runs write to different folders, whose paths appear in the messages. Both paths are
    // replaced by one word before comparing.
    std::string oneOut = withoutTimes(one.out), sixOut = withoutTimes(six.out);
    for (std::string* t : {&oneOut, &sixOut})
        for (const std::string& folder : {outs.File("one"), outs.File("six")})
            for (std::size_t at; (at = t->find(folder)) != std::string::npos;) t->replace(at, folder.size(), "OUT");
    EXPECT_EQ(sixOut, oneOut);
    std::string oneReport = withoutTimes(ReadText(outs.File("one.json"))),
                sixReport = withoutTimes(ReadText(outs.File("six.json")));
    // Only the destination paths differ between the reports, so rewriting one folder to the other
    // must make them equal, including the order of the lines.
    for (std::size_t at; (at = sixReport.find(outs.File("six"))) != std::string::npos;)
        sixReport.replace(at, outs.File("six").size(), outs.File("one"));
    EXPECT_EQ(sixReport, oneReport);
    EXPECT_TRUE(FolderBytes(outs.File("one")) == FolderBytes(outs.File("six")));
}

TEST(BatchCli, TheSixEndingsByDefaultEveryEndingTheRegistryKnowsWhenAsked) {
    TempDir dir;
    const std::string data = VX_TEST_DATA;
    vx::TBitmap pattern = vxtest::PatternBitmap(40, 30);
    vxtest::WriteFileBytes(dir.File("a.jpeg"), vx::EncodeJpeg(pattern, 90));
    vxtest::WriteFileBytes(dir.File("b.TIF"), vxtest::ReadFileBytes(data + "/tiff/rgb8_none.tif"));
    vxtest::WriteFileBytes(dir.File("c.psd"), vxtest::ReadFileBytes(data + "/psd/rgb8_raw.psd"));
    vxtest::WriteFileBytes(dir.File("d.txt"), {'x'});
    vxtest::WriteFileBytes(dir.File("README"), {'x'});
    SaveBmp(dir.File("e.bmp"), 8, 8);
    // photo.jpg and photo.jpeg do not collide by default.
    vxtest::WriteFileBytes(dir.File("e.jpeg"), vx::EncodeJpeg(pattern, 90));

    CliResult r = RunCli({"-r", "50", dir.Path(), dir.File("six")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // d.txt and README have no reader; the others are read with --all-formats.
    EXPECT_EQ(r.out,
              "1 fichier converti, 0 en échec, 2 ignorés (extension sans lecteur), "
              "4 ignorés (formats lisibles hors du lot : --all-formats)\n");
    EXPECT_EQ(vxtest::ListDir(dir.File("six")), (std::vector<std::string>{"e.jpg"}));

    r = RunCli({"--all-formats", "-r", "50", dir.Path(), dir.File("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "5 fichiers convertis, 0 en échec, 2 ignorés (extension sans lecteur)\n");
    EXPECT_EQ(vxtest::ListDir(dir.File("out")),
              (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "e-1.jpg", "e.jpg"}));
    // Through the registry's reader and the main window's working picture.
    for (const std::string name : {"b.TIF", "c.psd"}) {
        SCOPED_TRACE(name);
        vx::TPicture picture;
        picture.LoadFromFile(dir.File(name));
        vx::TBitmap working = vx::MakeWorkingBitmap(*picture.Graphic());
        EXPECT_EQ(vxtest::ReadFileBytes(dir.File("out/" + vx::StripExtension(name) + ".jpg")),
                  vx::EncodeBatchPicture(working, 0.5, 80));
    }
}

// A JPEG cut inside its data converts as it decodes (the missing part gray)
// with a warning naming the file, with and without output options.
TEST(BatchCli, ACutJpegConvertsWithAWarning) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("src").c_str(), 0777), 0);
    vxtest::WriteFileBytes(dir.File("src/cut.jpg"), vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/jpeg/cut.jpg"));
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--progressive"}}) {
        std::vector<std::string> args = options;
        const std::string out = dir.File(options.empty() ? "plain" : "progressive");
        args.insert(args.end(), {dir.File("src"), out});
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "veloximag-cli: avertissement : cut.jpg : fichier JPEG tronqué\n");
        const std::vector<std::uint8_t> jpeg = vxtest::ReadFileBytes(out + "/cut.jpg");
        EXPECT_EQ(vx::DecodeJpeg(jpeg.data(), jpeg.size()).Width(), 64);
    }
}

// The destination may be the source folder itself: its files are read and
// their conversions written beside them (x.jpg is overwritten by its own).
// A destination below the source is still never entered.
TEST(BatchCli, DestinationIsTheSourceFolderItself) {
    TempDir dir;
    SaveBmp(dir.File("a.bmp"), 16, 12);
    vx::TBitmap pattern = vxtest::PatternBitmap(40, 30);
    const std::vector<std::uint8_t> original = vx::EncodeJpeg(pattern, 95);
    vxtest::WriteFileBytes(dir.File("x.jpg"), original);
    const CliResult r = RunCli({"-q", "50", "-j", "1", dir.Path(), dir.Path()});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> names = vxtest::ListDir(dir.Path());
    EXPECT_TRUE(std::find(names.begin(), names.end(), "a.jpg") != names.end());
    const std::vector<std::uint8_t> now = vxtest::ReadFileBytes(dir.File("x.jpg"));
    EXPECT_NE(now, original);
    EXPECT_EQ(vx::DecodeJpeg(now.data(), now.size()).Width(), 40);

    // The destination as a subfolder given by another spelling of its path.
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0777), 0);
    SaveBmp(dir.File("sub/inner.bmp"), 8, 8);
    const CliResult nested = RunCli({"-R", "-n", dir.Path() + "/", dir.Path() + "/./sub"});
    EXPECT_EQ(nested.status, 0) << nested.err;
    EXPECT_EQ(nested.out.find("inner"), std::string::npos) << nested.out;
}

// Builds a small tree with a link to a folder outside the source and a link that closes a loop,
// then converts it flat, recursively, and recursively with links followed.
TEST(BatchCli, TreesAreMirroredAndLinkedFoldersFollowedOnlyWhenAsked) {
    TempDir dir;
    const std::string src = dir.File("src");
    for (const char* d : {"src", "src/a", "src/a/b", "elsewhere"}) ASSERT_EQ(::mkdir(dir.File(d).c_str(), 0777), 0);
    SaveBmp(dir.File("src/top.bmp"), 8, 8);
    SaveBmp(dir.File("src/a/one.bmp"), 8, 8);
    SaveBmp(dir.File("src/a/b/two.bmp"), 8, 8);
    SaveBmp(dir.File("elsewhere/far.bmp"), 8, 8);
    // A relative target is resolved from the folder holding the link, so from src this reaches the
    // sibling "elsewhere".
    ASSERT_EQ(::symlink("../elsewhere", dir.File("src/linked").c_str()), 0);
    ASSERT_EQ(::symlink("..", dir.File("src/a/b/up").c_str()), 0);  // a loop back to src/a

    // Not recursive: the top folder only; its subfolders are not files.
    CliResult r = RunCli({src, dir.File("flat")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TreeNames(dir.File("flat")), (std::vector<std::string>{"top.jpg"}));

    r = RunCli({"-R", src, dir.File("tree")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Links passed over without the option are not worth a message: the error stream stays empty.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(TreeNames(dir.File("tree")), (std::vector<std::string>{"a/b/two.jpg", "a/one.jpg", "top.jpg"}));

    r = RunCli({"-R", "--follow-symlinks", src, dir.File("followed")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TreeNames(dir.File("followed")),
              (std::vector<std::string>{"a/b/two.jpg", "a/one.jpg", "linked/far.jpg", "top.jpg"}));
    // A loop is reported, yet the status stays 0 and the files on the way to it are converted once
    // each.
    EXPECT_NE(r.err.find("boucle de liens symboliques"), std::string::npos) << r.err;

    // The default destination inside the source is never walked into: a
    // second run converts the same files, not its own outputs.
    EXPECT_EQ(RunCli({"-R", src}).status, 0);
    // The first run has left its outputs in src/vignettes. Overwriting lets the second run take
    // the same names again; were it to walk into that folder, a nested "vignettes" would show up
    // in the tree.
    r = RunCli({"-R", "--on-collision", "overwrite", src});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(TreeNames(dir.File("src/vignettes")), (std::vector<std::string>{"a/b/two.jpg", "a/one.jpg", "top.jpg"}));
}

// Two sources share the stem "photo", and a third already has the name that numbering would give
// the second. Each rule must settle this by listing order, even with three jobs running.
TEST(BatchCli, CollisionRules) {
    TempDir dir;
    SaveBmp(dir.File("photo.bmp"), 10, 10);
    vxtest::WriteFileBytes(dir.File("photo.png"), vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/pngsuite/basn2c08.png"));
    SaveBmp(dir.File("photo-1.bmp"), 12, 12);
    SaveBmp(dir.File("other.bmp"), 14, 14);
    // The order in which this folder lists them decides who is numbered.
    std::vector<std::string> order;
    // Lists with the converter's own enumerator, since folder order depends on the file system and
    // may differ from a sorted listing.
    vx::TFolderEnumerator en(dir.Path());
    for (std::string n; en.Next(n);)
        if (n != "." && n != "..") order.push_back(n);

    // The width of each output tells its source: 10, 32 (the PNG), 12 or 14.
    auto widthOf = [&](const std::string& path) {
        const auto bytes = vxtest::ReadFileBytes(path);
        return vx::DecodeJpeg(bytes.data(), bytes.size()).Width();
    };
    std::vector<int> photoWidths;  // photo.bmp and photo.png in listing order
    // Only the two colliding files match, because "photo-1.bmp" has the stem "photo-1".
    for (const std::string& n : order)
        if (vx::StripExtension(n) == "photo") photoWidths.push_back(n == "photo.bmp" ? 10 : 32);
    ASSERT_EQ(photoWidths.size(), 2u);

    // Numbering: every source gets its own file, named in listing order.
    std::map<std::string, int> numbered;
    int numberedWarnings = 0;
    {
        // The expected names depend on listing order, so they are worked out by feeding the same
        // listing to the function that picks names. The set must persist across the loop, as a
        // stem already taken is what makes the next one collide.
        vx::cli::TNameSet taken;
        for (const std::string& n : order) {
            std::string chosen;
            bool collided = false;
            vx::cli::ChooseStem(taken, vx::StripExtension(n), vx::cli::TCollisionRule::Number, chosen, collided);
            numbered[chosen + ".jpg"] = n == "photo.bmp" ? 10 : n == "photo.png" ? 32 : n == "photo-1.bmp" ? 12 : 14;
            // A bool adds 0 or 1, so this counts the sources whose own name was already taken.
            numberedWarnings += collided;
        }
    }
    struct Case {
        const char* rule;
        std::map<std::string, int> widths;  // output -> width of its source
        int warnings;
    };
    // Under "skip" the first of the two photos listed keeps the name; under "overwrite" the last
    // one does. In both, photo-1.bmp keeps its own name and a single warning is expected.
    const Case cases[] = {
        {"number", numbered, numberedWarnings},
        {"skip", {{"photo.jpg", photoWidths[0]}, {"photo-1.jpg", 12}, {"other.jpg", 14}}, 1},
        {"overwrite", {{"photo.jpg", photoWidths[1]}, {"photo-1.jpg", 12}, {"other.jpg", 14}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const std::string out = dir.File(std::string("out-") + c.rule);
        const CliResult r = RunCli({"--on-collision", c.rule, "-j", "3", dir.Path(), out});
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, int> widths;
        for (const std::string& name : vxtest::ListDir(out)) widths[name] = widthOf(out + "/" + name);
        EXPECT_EQ(widths, c.widths);
        int warnings = 0;
        // Advancing by one after each match makes the next search start past it; otherwise the
        // same warning would be found for ever.
        for (std::size_t p = 0; (p = r.err.find("avertissement", p)) != std::string::npos; ++p) ++warnings;
        EXPECT_EQ(warnings, c.warnings) << r.err;
    }
}

TEST(BatchCli, ResumableRunsDatesDryRunAndReport) {
    TempDir dir;
    const std::string src = dir.File("src"), out = dir.File("out");
    ASSERT_EQ(::mkdir(src.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.File("src/sub").c_str(), 0777), 0);
    SaveBmp(dir.File("src/a.bmp"), 20, 10);
    SaveBmp(dir.File("src/sub/b.bmp"), 10, 20);
    vxtest::WriteFileBytes(dir.File("src/bad.png"), {1, 2, 3});
    // An old date on the sources, to see it carried over.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, dir.File("src/a.bmp").c_str(), old, 0);
    ::utimensat(AT_FDCWD, dir.File("src/sub/b.bmp").c_str(), old, 0);

    // Dry run: the plan on stdout, nothing written, no destination made.
    CliResult r = RunCli({"-n", "-R", src, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(dir.File("src/a.bmp") + " -> " + out + "/a.jpg\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(dir.File("src/sub/b.bmp") + " -> " + out + "/sub/b.jpg\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 fichiers à convertir"), std::string::npos) << r.out;
    EXPECT_FALSE(vxtest::FileExists(out));

    // The run: a PNG that is not one stops nothing after it when kept going.
    r = RunCli({"-R", "-k", "--keep-dates", "--report", dir.File("r1.jsonl"), src, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(TreeNames(out), (std::vector<std::string>{"a.jpg", "sub/b.jpg"}));
    struct stat st {};
    ASSERT_EQ(::stat((out + "/a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    const auto lines = ReportLines({dir.File("r1.jsonl")});
    ASSERT_EQ(lines.size(), 3u);
    const std::size_t aBytes = vxtest::ReadFileBytes(dir.File("src/a.bmp")).size();
    const std::size_t aOut = vxtest::ReadFileBytes(out + "/a.jpg").size();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "{\"source\":\"" + dir.File("src/a.bmp") + "\",\"destination\":\"" + out +
                            "/a.jpg\",\"status\":\"converted\",\"reason\":null,\"error\":null,\"input_bytes\":" +
                            std::to_string(aBytes) + ",\"output_bytes\":" + std::to_string(aOut) +
                            ",\"width\":20,\"height\":10,\"quality\":80,\"options\":\"quality=80 reduction=100\""),
              lines.end())
        << lines[0];
    bool failedLine = false;
    for (const auto& l : lines) failedLine |= l.find("bad.png") != std::string::npos && l.find("\"status\":\"failed\"") != std::string::npos;
    EXPECT_TRUE(failedLine);

    // Again with --skip-existing: the two outputs are up to date (same date
    // as their sources), the bad file is tried again.
    const auto before = TreeBytes(out);
    r = RunCli({"-R", "-k", "--skip-existing", "--report", dir.File("r2.jsonl"), src, out});
    EXPECT_NE(r.out.find("2 déjà à jour"), std::string::npos) << r.out;
    EXPECT_EQ(TreeBytes(out), before);
    // A source changed after its output is converted again.
    SaveBmp(dir.File("src/a.bmp"), 30, 10);
    r = RunCli({"-R", "-k", "--skip-existing", src, out});
    EXPECT_NE(r.out.find("1 fichier converti, 1 en échec, 1 déjà à jour"), std::string::npos) << r.out;

    if (::setxattr(dir.File("src/a.bmp").c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    ::removexattr(dir.File("src/a.bmp").c_str(), "user.probe");
    // Outputs record the options that shaped them: other options convert
    // again, the same ones (given in another order or form) do not; the
    // options that do not shape the bytes change nothing.
    const struct {
        std::vector<std::string> Options;
        const char* Summary;
    } reruns[] = {
        {{"-q", "20"}, "2 fichiers convertis, 1 en échec"},
        {{"--quality=20", "-j", "3", "--report", dir.File("r3.jsonl")}, "0 fichier converti, 1 en échec, 2 déjà à jour"},
        {{"-q", "20", "--long-edge", "8"}, "2 fichiers convertis, 1 en échec"},
        {{"--long-edge=8", "-q20"}, "0 fichier converti, 1 en échec, 2 déjà à jour"},
        {{}, "2 fichiers convertis, 1 en échec"},
    };
    for (const auto& rerun : reruns) {
        std::vector<std::string> args = {"-R", "-k", "--skip-existing"};
        args.insert(args.end(), rerun.Options.begin(), rerun.Options.end());
        args.push_back(src);
        args.push_back(out);
        r = RunCli(args);
        EXPECT_NE(r.out.find(rerun.Summary), std::string::npos) << r.out << " after " << ::testing::PrintToString(rerun.Options);
    }
    char record[256] = {};
    ASSERT_GT(::getxattr((out + "/a.jpg").c_str(), "user.veloximag.options", record, sizeof record - 1), 0);
    EXPECT_STREQ(record, "quality=80 reduction=100");
    // A file without the record is judged by its date, as before.
    ASSERT_EQ(::removexattr((out + "/a.jpg").c_str(), "user.veloximag.options"), 0);
    r = RunCli({"-R", "-k", "--skip-existing", "-q", "50", src, out});
    EXPECT_NE(r.out.find("1 fichier converti, 1 en échec, 1 déjà à jour"), std::string::npos) << r.out;
}

// Every kind of line of the report: the statuses, why a file was skipped
// or failed apart from its message, the picture written, and names that
// are not UTF-8 given back exactly beside their readable form.
TEST(BatchCli, ReportLinesSayWhatHappenedToEachFile) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("src").c_str(), 0777), 0);
    const std::string latin1 = "caf\xE9";  // "café" in Latin-1: not UTF-8
    SaveBmp(dir.File("src/" + latin1 + ".bmp"), 24, 12);
    SaveBmp(dir.File("src/ok.bmp"), 16, 8);
    vxtest::WriteFileBytes(dir.File("src/bad.gif"), {'G', 'I', 'F'});
    const std::string out = dir.File("out");
    auto run = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = extra;
        for (const std::string& a : {std::string("-k"), std::string("--report"), dir.File("r.jsonl"), dir.File("src"), out})
            args.push_back(a);
        RunCli(args);
        std::map<std::string, std::string> byName;
        std::ifstream in(dir.File("r.jsonl"));
        for (std::string line; std::getline(in, line);) {
            for (const char* name : {"caf", "ok.bmp", "bad.gif"})
                if (line.find(name) != std::string::npos) byName[name] = line;
        }
        return byName;
    };
    auto lines = run({"-q", "60", "-r", "50"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines["ok.bmp"].find("\"status\":\"converted\",\"reason\":null,\"error\":null"), std::string::npos);
    EXPECT_NE(lines["ok.bmp"].find(",\"width\":8,\"height\":4,\"quality\":60,\"options\":\"quality=60 reduction=50\",\"ms\":"),
              std::string::npos)
        << lines["ok.bmp"];
    EXPECT_NE(lines["bad.gif"].find(std::string("\"status\":\"failed\",\"reason\":\"unreadable\",\"error\":") +
                                    vx::cli::JsonString(vx::batchmsg::UnknownFormat)),
              std::string::npos)
        << lines["bad.gif"];
    EXPECT_NE(lines["bad.gif"].find("\"width\":null,\"height\":null,\"quality\":null"), std::string::npos);
    // The lossy name, then the exact one.
    const std::string src = dir.File("src/" + latin1 + ".bmp");
    EXPECT_NE(lines["caf"].find("\"source\":" + vx::cli::JsonString(src) + ",\"source_b64\":\"" + vx::cli::Base64(src) + "\""),
              std::string::npos)
        << lines["caf"];
    EXPECT_NE(lines["caf"].find("\"destination_b64\":\"" + vx::cli::Base64(out + "/" + latin1 + ".jpg") + "\""),
              std::string::npos);
    // Timings and the moment last: seconds with milliseconds, ISO 8601.
    const std::string& ok = lines["ok.bmp"];
    const std::size_t t = ok.find(",\"time\":\"");
    ASSERT_NE(t, std::string::npos);
    const std::string time = ok.substr(t + 9, 25);
    EXPECT_TRUE(time[4] == '-' && time[10] == 'T' && (time[19] == '+' || time[19] == '-') && time[22] == ':') << time;
    EXPECT_NE(ok.find(",\"seconds\":0."), std::string::npos) << ok;

    // Run again: the converted files are skipped as up to date.
    lines = run({"-q", "60", "-r", "50", "--skip-existing"});
    EXPECT_NE(lines["ok.bmp"].find("\"status\":\"skipped\",\"reason\":\"up-to-date\",\"error\":null"), std::string::npos)
        << lines["ok.bmp"];
}

// A list of files instead of a folder: every ending converted, folders
// mirrored below --base, names numbered per output folder even when the
// list interleaves folders, and the parts of a sharded list adding up to
// one run.
TEST(BatchCli, FilesFromAListMirrorTheirFoldersBelowTheBase) {
    TempDir dir;
    for (const char* d : {"src", "src/a", "src/b"}) ASSERT_EQ(::mkdir(dir.File(d).c_str(), 0777), 0);
    for (const char* f : {"a/x.bmp", "b/x.bmp", "a/y.bmp", "top.bmp"}) SaveBmp(dir.File(std::string("src/") + f), 12, 9);
    vxtest::WriteFileBytes(dir.File("src/a/x.png"), vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/pngsuite/basn2c08.png"));
    vxtest::WriteFileBytes(dir.File("src/b/noext"), vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/pngsuite/basn2c08.png"));
    const std::string records[] = {"a/x.bmp", "b/x.bmp", "a/x.png", "b/noext", "", dir.File("src/a/y.bmp"), "./top.bmp"};
    std::string lines, nuls;
    for (const std::string& r : records) {
        lines += r + (r == "b/x.bmp" ? "\r\n" : "\n");
        nuls += r + '\0';
    }
    vxtest::WriteFileBytes(dir.File("list.txt"), std::vector<std::uint8_t>(lines.begin(), lines.end()));
    vxtest::WriteFileBytes(dir.File("list.nul"), std::vector<std::uint8_t>(nuls.begin(), nuls.end()));
    const std::vector<std::string> expected = {"a/x-1.jpg", "a/x.jpg", "a/y.jpg", "b/noext.jpg", "b/x.jpg", "top.jpg"};

    CliResult r = RunCli({"--files-from", dir.File("list.txt"), "--base", dir.File("src"), dir.File("lines")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TreeNames(dir.File("lines")), expected);
    EXPECT_NE(r.err.find("a/x.png : nom de sortie déjà pris (a/x.jpg), écrit sous x-1.jpg"), std::string::npos) << r.err;
    // The same list NUL-separated on standard input, by the program itself.
    std::string err;
    ASSERT_EQ(vxtest::RunProgram({"/bin/sh", "-c", "exec '" + std::string(VX_CLI_PATH) + "' batch --files-from - -0 --base '" +
                                                       dir.File("src") + "' '" + dir.File("nul") + "' < '" + dir.File("list.nul") + "'"},
                                 nullptr, &err),
              0)
        << err;
    EXPECT_TRUE(TreeBytes(dir.File("nul")) == TreeBytes(dir.File("lines")));
    // Three parts of the list make the one run.
    for (const char* k : {"0/3", "1/3", "2/3"})
        EXPECT_EQ(RunCli({"--shard", k, "--files-from", dir.File("list.txt"), "--base", dir.File("src"), dir.File("parts")}).status, 0);
    EXPECT_TRUE(TreeBytes(dir.File("parts")) == TreeBytes(dir.File("lines")));

    // Without --base the names are flat; a missing list or file says why.
    r = RunCli({"--files-from", dir.File("list.nul"), "-0", dir.File("flat")});
    EXPECT_EQ(r.status, 1);  // the relative names are not below the working folder
    EXPECT_NE(r.err.find("a/x.bmp: Impossible d'ouvrir le fichier a/x.bmp : aucun fichier ou dossier de ce type"), std::string::npos)
        << r.err;
    r = RunCli({"--files-from", dir.File("missing.txt"), dir.File("none")});
    EXPECT_EQ(r.err, "veloximag-cli: Impossible d'ouvrir le fichier " + dir.File("missing.txt") +
                         " : aucun fichier ou dossier de ce type\n");
    // Usage.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--files-from", dir.File("list.txt")}, {"--files-from", dir.File("list.txt"), "a", "b"}, {"-0", dir.File("src")},
             {"--base", dir.File("src"), dir.File("src")}})
        EXPECT_EQ(RunCli(args).status, vx::cli::kExitUsage) << args[0];
}

// Output names from a template: the fields of each source, the JPEG's
// size and quality once converted, numbering on the final name, the same
// names for every job count.
TEST(BatchCli, NameTemplatesNameTheOutputs) {
    TempDir dir;
    for (const char* d : {"src", "src/sub"}) ASSERT_EQ(::mkdir(dir.File(d).c_str(), 0777), 0);
    SaveBmp(dir.File("src/my.photo.bmp"), 40, 20);
    SaveBmp(dir.File("src/sub/b.bmp"), 30, 30);
    vxtest::WriteFileBytes(dir.File("src/c.png"), vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/pngsuite/basn2c08.png"));
    SaveBmp(dir.File("src/my.photo.pcx.bmp"), 8, 8);
    const struct {
        const char* Template;
        std::vector<std::string> Names;
    } cases[] = {
        // The batch window's rule drops every dot; {stem} keeps them.
        {"{stem}-web", {"c-web.jpg", "my.photo-web.jpg", "my.photo.pcx-web.jpg", "sub/b-web.jpg"}},
        {"{parent}_{stem}.{ext}.jpg", {"src_c.png.jpg", "src_my.photo.bmp.jpg", "src_my.photo.pcx.bmp.jpg", "sub/sub_b.bmp.jpg"}},
        {"{width}x{height}-q{quality}", {"16x16-q70.jpg", "20x10-q70.jpg", "4x4-q70.jpg", "sub/15x15-q70.jpg"}},
        {"img", {"img.jpg", "img-1.jpg", "img-2.jpg", "sub/img.jpg"}},
        {"{{{stem}}}", {"{c}.jpg", "{my.photo}.jpg", "{my.photo.pcx}.jpg", "sub/{b}.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Template);
        std::vector<std::string> expected = c.Names;
        std::sort(expected.begin(), expected.end());
        std::map<std::string, std::vector<std::uint8_t>> first;
        for (const char* jobs : {"1", "4"}) {
            const std::string out = dir.File(std::string("out-") + jobs + "-" + std::to_string(&c - cases));
            const CliResult r = RunCli({"-R", "-j", jobs, "-q", "70", "-r", "50", "--name", c.Template, dir.File("src"), out});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(TreeNames(out), expected);
            if (first.empty()) first = TreeBytes(out);
            else EXPECT_TRUE(TreeBytes(out) == first) << "jobs " << jobs;
        }
    }
    // {n} counts the convertible files of the listing, every shard alike.
    const std::string all = dir.File("n-all");
    ASSERT_EQ(RunCli({"-R", "--name", "{n}", dir.File("src"), all}).status, 0);
    EXPECT_EQ(TreeNames(all).size(), 4u);
    for (const char* k : {"0/2", "1/2"})
        ASSERT_EQ(RunCli({"-R", "--shard", k, "--name", "{n}", dir.File("src"), dir.File("n-parts")}).status, 0);
    EXPECT_TRUE(TreeBytes(dir.File("n-parts")) == TreeBytes(all));

    // Templates that cannot name files.
    const std::pair<const char*, const char*> bad[] = {
        {"{size}", "champ inconnu dans le modèle de nom : {size}"},
        {"a/{stem}", "ne peut pas contenir de « / »"},
        {"{stem", "champ non fermé"},
        {"x}", "« } » sans « { »"},
        {".jpg", "modèle de nom vide"},
    };
    for (const auto& [t, message] : bad) {
        const CliResult r = RunCli({"--name", t, dir.File("src"), dir.File("never")});
        EXPECT_EQ(r.status, vx::cli::kExitUsage) << t;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    EXPECT_EQ(RunCli({"--name", "{width}", "--skip-existing", dir.File("src"), dir.File("never")}).status, vx::cli::kExitUsage);
    EXPECT_FALSE(vxtest::FileExists(dir.File("never")));
}

// The progress line: shown on a pipe only when asked, with the total the
// part will convert counted ahead (a file no reader takes is not counted).
TEST(BatchCli, ProgressShowsDoneOutOfTheTotal) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("src").c_str(), 0777), 0);
    for (int i = 0; i < 9; ++i) SaveBmp(dir.File("src/p" + std::to_string(i) + ".bmp"), 8, 8);
    vxtest::WriteFileBytes(dir.File("src/notes.txt"), {'x'});
    CliResult r = RunCli({dir.File("src"), dir.File("quiet")});
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress on a pipe unless asked";
    r = RunCli({"--progress", "-j", "2", dir.File("src"), dir.File("shown")});
    EXPECT_NE(r.err.find("[9/9]"), std::string::npos) << vx::cli::Printable(r.err);
    EXPECT_EQ(r.err.find("[10/"), std::string::npos);
    // A part counts its own files.
    r = RunCli({"--progress", "--shard", "1/3", dir.File("src"), dir.File("part")});
    const std::string total = "/" + std::to_string(vxtest::ListDir(dir.File("part")).size()) + "]";
    EXPECT_NE(r.err.find(total), std::string::npos) << vx::cli::Printable(r.err);
    // --quiet wins.
    r = RunCli({"--progress", "--quiet", dir.File("src"), dir.File("q")});
    EXPECT_EQ(r.err, "");
}

TEST(CliText, Base64AndUtf8) {
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [in, expected] : vectors) EXPECT_EQ(vx::cli::Base64(in), expected) << in;
    EXPECT_EQ(vx::cli::Base64("\xFF\xFE"), "//4=");
    EXPECT_TRUE(vx::cli::IsUtf8("caf\xC3\xA9"));
    for (const char* bad : {"caf\xE9", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
        EXPECT_FALSE(vx::cli::IsUtf8(bad)) << vx::cli::Printable(bad);
}

// Four processes each take a part of one source tree and write into the same destination at the
// same time. Names must come out as in a single run although no shard converts all the sources
// that collide.
TEST(BatchCli, FourShardsTogetherMakeOneRun) {
    TempDir dir;
    const std::string src = dir.File("src");
    ASSERT_EQ(::mkdir(src.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.File("src/d").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.File("src/d/e").c_str(), 0777), 0);
    // Names that collide, and names numbering makes for one another.
    for (const char* f : {"photo.bmp", "photo-1.bmp", "photo-2.bmp", "d/photo.bmp", "d/x-3.bmp", "d/e/z.bmp"})
        SaveBmp(dir.File(std::string("src/") + f), 12, 9);
    vxtest::WriteFileBytes(dir.File("src/photo.png"), vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/pngsuite/basn2c08.png"));
    vxtest::WriteFileBytes(dir.File("src/d/x.GIF"), vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/gif/photo256.gif"));
    // Odd numbers go into the subfolder d, even ones to the top, so both levels are spread over
    // the shards.
    for (int i = 0; i < 30; ++i) SaveBmp(dir.File("src/" + std::string(i % 2 ? "d/" : "") + "p" + std::to_string(i) + ".bmp"), 16 + i, 9);

    ASSERT_EQ(vxtest::RunProgram({VX_CLI_PATH, "batch", "-R", "-j", "2", "--report", dir.File("one.jsonl"), src, dir.File("one")}), 0);
    std::vector<pid_t> pids;
    std::vector<std::string> reports;
    for (int k = 0; k < 4; ++k) {
        reports.push_back(dir.File("shard" + std::to_string(k) + ".jsonl"));
        // Each shard writes a report of its own; ReportLines later merges them.
        pids.push_back(Spawn({"batch", "-R", "-j", "2", "--shard", std::to_string(k) + "/4", "--report", reports.back(),
                              src, dir.File("four")},
                             dir.File("o" + std::to_string(k)), dir.File("e" + std::to_string(k))));
    }
    // Every process must be waited for before the shared folder is read, or files could still be
    // appearing in it.
    for (pid_t p : pids) EXPECT_EQ(Wait(p), 0);
    const auto one = TreeBytes(dir.File("one"));
    // 6 named bitmaps, the PNG, the GIF and 30 numbered bitmaps make 38. Equal numbers of sources
    // and outputs mean that no collision lost a file.
    EXPECT_EQ(one.size(), 38u);
    EXPECT_TRUE(TreeBytes(dir.File("four")) == one);
    // The reports, their destinations rewritten to the unsharded folder.
    auto sharded = ReportLines(reports);
    for (auto& l : sharded)
        for (std::size_t p; (p = l.find(dir.File("four/"))) != std::string::npos;) l.replace(p, dir.File("four/").size(), dir.File("one/"));
    // The lines have changed since ReportLines sorted them, so they are put in order again before
    // comparing.
    std::sort(sharded.begin(), sharded.end());
    EXPECT_EQ(sharded, ReportLines({dir.File("one.jsonl")}));
    // Every shard did part of the work.
    for (const auto& rep : reports) EXPECT_GT(LineCount(rep), 0u) << rep;
}

TEST(BatchCli, InterruptedRunsLeaveCompleteFilesOnly) {
    TempDir dir;
    const std::string src = dir.File("src");
    ASSERT_EQ(::mkdir(src.c_str(), 0777), 0);
    // Enough work that a run is still busy when the signal arrives.
    for (int i = 0; i < 120; ++i) SaveBmp(dir.File("src/p" + std::to_string(i) + ".bmp"), 500, 400);

    struct Case {
        int sig;
        int status;
    };
    // The expected status is 128 plus the signal's number: SIGINT is 2 and gives 130, SIGTERM is
    // 15 and gives 143.
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(c.sig);
        const std::string out = dir.File("out" + std::to_string(c.sig)), report = out + ".jsonl";
        const pid_t pid = Spawn({"batch", "-j", "3", "--report", report, src, out}, out + ".o", out + ".e");
        // Once a few files are done, interrupt.
        for (int t = 0; t < 2000 && LineCount(report) < 3; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::kill(pid, c.sig);
        EXPECT_EQ(Wait(pid), c.status);
        const std::string summary = ReadText(out + ".o");
        // Finding the summary shows that the program handled the signal and finished in good
        // order, since a process killed on the spot prints nothing.
        EXPECT_NE(summary.find(", interrompu\n"), std::string::npos) << summary;
        const std::size_t written = vxtest::ListDir(out).size();
        // Shows that the signal really cut the run short; otherwise the checks below would only
        // describe a finished run.
        EXPECT_LT(written, 120u);
        // Every output is complete and listed in the report as converted.
        EXPECT_EQ(LineCount(report), written);
        ExpectCompleteOutputs(out);
    }

    // Killed outright, again and again: no hidden temporary is left, and
    // every file there is complete. (Replacing an existing file has a
    // window of one rename where a SIGKILL leaves a hidden name; new files
    // have none.)
    for (int round = 0; round < 8; ++round) {
        const std::string out = dir.File("killed" + std::to_string(round));
        const pid_t pid = Spawn({"batch", "-j", "4", src, out}, out + ".o", out + ".e");
        // The delay grows from 20 to 125 ms over the eight rounds, so the kill lands at different
        // stages of the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
        ::kill(pid, SIGKILL);
        // The result is not checked, as a run may end by itself before the kill reaches it.
        Wait(pid);
        // An early kill can come before the program has made its destination folder.
        if (vxtest::FileExists(out)) ExpectCompleteOutputs(out);
    }
}

// Fills a small memory file system until writing fails. Several jobs must then report the same
// error and leave the same files as one job, although they had other pictures in progress when
// space ran out.
TEST(BatchCli, AFullDiskStopsEveryJobCountAtTheSameFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    TempDir dir;
    const std::string src = dir.File("src");
    ASSERT_EQ(::mkdir(src.c_str(), 0777), 0);
    for (int i = 0; i < 40; ++i) SaveBmp(dir.File("src/p" + std::to_string(i) + ".bmp"), 120, 90);
    const std::string disk = dir.File("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0777), 0);
    struct Run {
        int status;
        std::string out, err;
        std::vector<std::string> files;
    };
    // Mounts a fresh 96 kB file system for each run, so each starts with the same free space. The
    // mount point does not change either, so messages containing paths compare without rewriting.
    auto run = [&](int jobs) {
        // Even root may be refused a mount, in a container for instance. The status -1 tells the
        // caller to skip the test and not fail it.
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=96k") != 0) return Run{-1, {}, {}, {}};
        Run r;
        r.status = vxtest::RunProgram({VX_CLI_PATH, "batch", "-j", std::to_string(jobs), src, disk + "/out"}, &r.out, &r.err);
        // The outputs must be listed and checked before the unmount, since a tmpfs loses its
        // contents with it.
        r.files = vxtest::ListDir(disk + "/out");
        ExpectCompleteOutputs(disk + "/out");
        ::umount2(disk.c_str(), MNT_DETACH);
        return r;
    };
    const Run one = run(1);
    if (one.status == -1) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.err.find("Erreur"), std::string::npos) << one.err;
    // The limits on both sides show that the disk filled up midway, neither at once nor after all
    // 40 files.
    ASSERT_GT(one.files.size(), 2u);
    ASSERT_LT(one.files.size(), 40u);
    // Thread timing changes from run to run, so one matching result could be luck.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Run many = run(4);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.files, one.files);
    }
}

// The failed count of the summary line "N fichiers convertis, F en échec...".
int FailedCount(const std::string& summary) {
    const std::size_t at = summary.find(" en échec");
    if (at == std::string::npos) return -1;
    const std::size_t start = summary.rfind(' ', at - 1);
    return std::atoi(summary.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// Every line of standard error names the file it is about
// ("veloximag-cli: p12.bmp: ..."); returns their number.
int ExpectEveryLineNamesAFile(const std::string& err) {
    std::istringstream lines(err);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        const std::string prefix = "veloximag-cli: p";
        const bool named = line.rfind(prefix, 0) == 0 && line.find(".bmp: ", prefix.size()) != std::string::npos;
        EXPECT_TRUE(named) << "a line without its file: " << line;
    }
    return n;
}

TEST(BatchCli, AFullDiskGivesOneLineNamingEachFailedFile) {
    // Four jobs fill a small disk in the middle of the run: each file that
    // could not be written gets one line, naming it, and no line (the
    // final flush's included) goes without a name.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    TempDir dir;
    const std::string src = dir.File("src");
    ASSERT_EQ(::mkdir(src.c_str(), 0777), 0);
    for (int i = 0; i < 40; ++i) SaveBmp(dir.File("src/p" + std::to_string(i) + ".bmp"), 120, 90);
    const std::string disk = dir.File("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0777), 0);
    for (const bool keepGoing : {true, false}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(keepGoing ? "keep going" : "stop") + ", round " + std::to_string(round));
            if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=96k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
            std::vector<std::string> args = {VX_CLI_PATH, "batch", "-j", "4", src, disk + "/out"};
            if (keepGoing) args.insert(args.begin() + 2, "--keep-going");
            std::string out, err;
            const int status = vxtest::RunProgram(args, &out, &err);
            const std::size_t written = vxtest::ListDir(disk + "/out").size();
            ::umount2(disk.c_str(), MNT_DETACH);
            EXPECT_EQ(status, 1);
            EXPECT_GT(written, 2u);
            EXPECT_LT(written, 40u);
            const int failed = FailedCount(out);
            EXPECT_GE(failed, 1) << out;
            EXPECT_EQ(ExpectEveryLineNamesAFile(err), failed) << err;
            if (keepGoing) {
                EXPECT_EQ(written + std::size_t(failed), 40u) << out;
            }
        }
    }
}

TEST(BatchCli, AFailedFinalFlushNamesEachFileItLost) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a library loaded before the address sanitizer's runtime stops the program";
#else
    // The library loaded into the program makes the file system's flush at
    // the end of the run fail, and the flush of one file of the six: that
    // file gets its line and counts as failed; when every file flushes on
    // its own, the run succeeds without a line.
    TempDir dir;
    const std::string src = dir.File("src");
    ASSERT_EQ(::mkdir(src.c_str(), 0777), 0);
    for (int i = 0; i < 6; ++i) SaveBmp(dir.File("src/p" + std::to_string(i) + ".bmp"), 64, 40);
    struct Case {
        const char* failingFile;
        int status;
        const char* summary;
        const char* err;
    };
    const Case cases[] = {
        {"", 0, "6 fichiers convertis, 0 en échec\n", ""},
        {"p3.jpg", 1, "5 fichiers convertis, 1 en échec\n", "veloximag-cli: p3.bmp: Erreur d'écriture du flux\n"},
    };
    ::setenv("LD_PRELOAD", VX_FAILING_FLUSH, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingFile);
        ::setenv("VX_FAIL_FSYNC", c.failingFile, 1);
        std::string out, err;
        const std::string dest = dir.File("out" + std::to_string(&c - cases));
        const int status = vxtest::RunProgram({VX_CLI_PATH, "batch", "-j", "4", src, dest}, &out, &err);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.summary);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(vxtest::ListDir(dest).size(), 6u);
    }
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("VX_FAIL_FSYNC");
#endif
}

TEST(BatchCli, JobsShareAMemoryBudget) {
    // The budget alone: no more in flight than it allows, and a request
    // larger than the whole budget runs alone.
    vx::cli::TMemoryBudget budget(100);
    std::atomic<std::uint64_t> peak{0};
    std::atomic<int> alone{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 50; ++k) {
                // Thread 0 asks for ten times the budget on every tenth turn, five times in all.
                // Other requests are for 30, so three fit together (90) and a fourth (120) has to
                // wait.
                const std::uint64_t want = (i == 0 && k % 10 == 0) ? 1000 : 30;
                // The amount granted can be less than the amount asked for: 1000 does not fit in a
                // budget of 100. The caller must hand back what it was granted, not what it
                // wanted.
                const std::uint64_t got = budget.Acquire(want);
                const std::uint64_t now = budget.InUse();
                std::uint64_t p = peak.load();
                // Raises the recorded peak without a lock. A failed exchange reloads p with the
                // value another thread stored, and the loop ends once the peak is at least as high
                // as this reading.
                while (now > p && !peak.compare_exchange_weak(p, now)) {}
                // While the oversized request is held, the amount in use must be its own grant
                // alone. Any difference means that another thread got in beside it.
                if (want == 1000 && now != got) alone = -1000;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                budget.Release(got);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(peak.load(), 100u);
    EXPECT_EQ(alone.load(), 0);
    // Everything acquired was released, so nothing is left to starve a later request.
    EXPECT_EQ(budget.InUse(), 0u);

    std::uint64_t bytes = 0;
    // Units are powers of 1024 and may be written the French way, with "o" for "octet". An unknown
    // unit and a size of zero are refused.
    EXPECT_TRUE(vx::cli::ParseByteSize("2G", bytes));
    EXPECT_EQ(bytes, 2ull << 30);
    EXPECT_TRUE(vx::cli::ParseByteSize("512Mo", bytes));
    EXPECT_EQ(bytes, 512ull << 20);
    EXPECT_FALSE(vx::cli::ParseByteSize("12Q", bytes));
    EXPECT_FALSE(vx::cli::ParseByteSize("0", bytes));
}

// The tightest address-space limit (KiB, to within step) under which one job
// of run still succeeds, found by bisection between a limit known to fail
// and one known to work.
template <class Run>
long TightestWorkingLimit(Run& run, long fails, long works, long step) {
    std::string out;
    while (works - fails > step) {
        const long mid = (fails + works) / 2;
        (run(1, mid, out).first == 0 ? works : fails) = mid;
    }
    return works;
}

TEST(BatchCli, MoreJobsNeverFailWhereOneSucceeds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and the address sanitizer do not mix";
#else
    // Six large pictures in small PNG files, under the tightest
    // address-space limit one job converts them in (found by halving, with
    // 4 MB to spare): six and fifteen jobs, which cannot hold six pictures
    // at once there, convert them too and write the same bytes.
    TempDir dir;
    const std::uint32_t w = 3000, h = 2500;
    const pngtest::Bytes raw(std::size_t(h) * (1 + 3 * w), 0);
    const pngtest::Bytes png = pngtest::PngBuilder().Ihdr(w, h, 8, 2).Idat(pngtest::Deflate(raw, 9)).Iend().Build();
    ASSERT_EQ(::mkdir(dir.File("src").c_str(), 0777), 0);
    for (int i = 0; i < 6; ++i) vxtest::WriteFileBytes(dir.File("src/big" + std::to_string(i) + ".png"), png);
    int runs = 0;
    auto run = [&](int jobs, long limitKb, std::string& out) {
        out = dir.File("out" + std::to_string(++runs));
        const std::string cmd = "ulimit -v " + std::to_string(limitKb) + " && exec '" + std::string(VX_CLI_PATH) +
                                "' batch -j " + std::to_string(jobs) + " '" + dir.File("src") + "' '" + out + "'";
        std::string so, se;
        const int status = vxtest::RunProgram({"/bin/sh", "-c", cmd}, &so, &se);
        return std::make_pair(status, so + se);
    };
    std::string out;
    long fails = 16000, works = 250000;
    ASSERT_EQ(run(1, works, out).first, 0);
    const long limit = TightestWorkingLimit(run, fails, works, 2000) + 4000;
    std::string outOne;
    const auto one = run(1, limit, outOne);
    ASSERT_EQ(one.first, 0) << one.second;
    ASSERT_EQ(TreeBytes(outOne).size(), 6u);
    for (const int jobs : {6, 15}) {
        const auto many = run(jobs, limit, out);
        EXPECT_EQ(many.first, 0) << jobs << " jobs under ulimit -v " << limit << ": " << many.second;
        EXPECT_EQ(TreeBytes(out), TreeBytes(outOne)) << jobs << " jobs";
    }
#endif
}

TEST(BatchCli, HeifJobsUnderAnAddressSpaceLimitNeitherFailNorHang) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and the address sanitizer do not mix";
#else
    // Sixteen jobs decoding HEIF and AVIF files under 512 MB of address
    // space: a job whose room was taken by another between the reader's
    // check and libde265's thread failed its file, or waited for ever for
    // the thread that never started (one run in two failed a file). Under
    // such a limit the decodes go one at a time, and every run converts
    // every file.
    TempDir dir;
    const std::string src = dir.File("src");
    ASSERT_EQ(::mkdir(src.c_str(), 0777), 0);
    const std::string data = VX_TEST_DATA;
    for (const char* f : {"photo.heic", "alpha.heic", "deep10.heic", "rotated.heic", "rotmir.heic", "metadata.heic",
                          "photo.avif", "alpha.avif", "deep12.avif"})
        vxtest::WriteFileBytes(src + "/" + f, vxtest::ReadFileBytes(data + "/heif/" + f));
    for (int i = 0; i < 7; ++i)
        vxtest::WriteFileBytes(src + "/large" + std::to_string(i) + ".heic", vxtest::ReadFileBytes(data + "/heif/large.heic"));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string out = dir.File("out" + std::to_string(round));
        std::string summary, err;
        const int status = vxtest::RunProgram(
            {"/bin/sh", "-c", "ulimit -v 524288 && exec timeout 120 \"$0\" batch -j 16 --all-formats \"$1\" \"$2\"",
             VX_CLI_PATH, src, out},
            &summary, &err);
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(summary, "16 fichiers convertis, 0 en échec\n") << err;
    }
#endif
}

TEST(BatchCli, MoreJobsNeverFailWhereOneSucceedsWhenALibraryRunsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and the address sanitizer do not mix";
#else
    // Four pictures of 2048 x 2048 pixels in some 20 KB each, under the
    // tightest address-space limit one job converts them in. With more
    // jobs, the library's planes do not fit beside the other jobs'
    // pictures: its failed allocation must come back as our out-of-memory
    // error, so that the run goes on as one job, and not as a picture it
    // cannot read ("format non reconnu") for libheif, nor end the program
    // (libjxl aborts when a plane cannot be allocated). No limit on the
    // way ends a run by a signal.
    for (const char* name : {"heif/large.heic", "jxl/large.jxl"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string file = std::string(VX_TEST_DATA) + "/" + name;
        const std::string ending = file.substr(file.rfind('.'));
        const std::vector<std::uint8_t> large = vxtest::ReadFileBytes(file);
        ASSERT_EQ(::mkdir(dir.File("src").c_str(), 0777), 0);
        for (int i = 0; i < 4; ++i) vxtest::WriteFileBytes(dir.File("src/large" + std::to_string(i) + ending), large);
        int runs = 0;
        auto run = [&](int jobs, long limitKb, std::string& out) {
            out = dir.File("out" + std::to_string(++runs));
            // A decode that hangs (a decoder waiting for a thread that never
            // started) ends after a minute as a failure of the run.
            const std::string cmd = "ulimit -v " + std::to_string(limitKb) + " && exec timeout -s KILL 60 '" +
                                    std::string(VX_CLI_PATH) + "' batch --all-formats -j " + std::to_string(jobs) +
                                    " '" + dir.File("src") + "' '" + out + "'";
            std::string so, se;
            const int status = vxtest::RunProgram({"/bin/sh", "-c", cmd}, &so, &se);
            EXPECT_LE(status, 1) << jobs << " jobs under ulimit -v " << limitKb << ": " << so << se;
            return std::make_pair(status, so + se);
        };
        std::string out;
        long fails = 16000, works = 4000000;
        const auto first = run(1, works, out);
        ASSERT_EQ(first.first, 0) << first.second;
        ASSERT_EQ(TreeBytes(out).size(), 4u) << first.second;
        const long limit = TightestWorkingLimit(run, fails, works, 4000) + 4000;
        std::string outOne;
        const auto one = run(1, limit, outOne);
        ASSERT_EQ(one.first, 0) << one.second;
        ASSERT_EQ(TreeBytes(outOne).size(), 4u);
        for (const int jobs : {2, 4}) {
            const auto many = run(jobs, limit, out);
            EXPECT_EQ(many.first, 0) << jobs << " jobs under ulimit -v " << limit << ": " << many.second;
            EXPECT_EQ(TreeBytes(out), TreeBytes(outOne)) << jobs << " jobs";
        }
    }
#endif
}

TEST(BatchCli, FinishedWorkerThreadsLeaveNoStack) {
    // The C library would keep the stacks of finished threads mapped for
    // reuse; a worker's stack is unmapped when it is joined.
    auto vmKb = [] {
        // Reads this process's address space, in kB, from Linux's status file. substr(7) skips the
        // label "VmSize:" and stol the blanks after it; -1 means the line was not found, which the
        // check on the baseline catches.
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
        return -1L;
    };
    std::atomic<int> ran{0};
    // Twelve threads at once, joined; returns the address space while they ran.
    auto runTwelve = [&] {
        std::vector<std::unique_ptr<vx::cli::TWorkerThread>> threads;
        for (int i = 0; i < 12; ++i)
            threads.push_back(std::make_unique<vx::cli::TWorkerThread>([&] {
                // A deep frame on the stack the thread was given.
                volatile char frame[256 * 1024];
                // Writing both ends touches the whole span of the frame, and volatile keeps the
                // compiler from dropping the writes.
                frame[0] = 1;
                frame[sizeof(frame) - 1] = 1;
                ++ran;
            }));
        // Measured before the joins, while all twelve stacks are still mapped, even those of
        // threads that have already finished.
        const long kb = vmKb();
        for (auto& t : threads) t->Join();
        return kb;
    };
    // The C library gives threads that run at once heaps of their own
    // (64 MB of address space each, kept for reuse): one heap for all, so
    // what is measured is the stacks.
    ::mallopt(M_ARENA_MAX, 1);
    // A warm-up round, so that memory allocated once and kept is already part of the baseline.
    runTwelve();
    const long before = vmKb();
    ASSERT_GT(before, 0);
    const long during = runTwelve();
    EXPECT_EQ(ran.load(), 24);
    // Twelve stacks must add more than 12 MB, over 1 MB each on average. This shows that the
    // measurement sees stacks at all, without which the next check would prove nothing.
    EXPECT_GT(during - before, 12 * 1024);
    // Allows 2 MB of unrelated growth, far less than the twelve stacks would leave behind.
    EXPECT_LT(vmKb() - before, 2048) << "before " << before << " kB";
}

TEST(BatchCli, JobsTheSystemCannotStartAreLeftOut) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and the address sanitizer do not mix";
#else
    // 200 jobs' stacks do not fit in the address space this limit leaves:
    // the jobs that start convert every file, as one job does.
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("src").c_str(), 0777), 0);
    for (const char* name : {"basn2c08", "basn0g08", "basn3p08"})
        vxtest::WriteFileBytes(dir.File(std::string("src/") + name + ".png"),
                               vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/pngsuite/" + name + ".png"));
    auto run = [&](int jobs) {
        // One folder per job count; the last comparison finds them again by these names.
        const std::string out = dir.File("out" + std::to_string(jobs));
        // 200000 kB shared by 200 jobs would be 1000 kB each, even if the program itself needed
        // nothing.
        const std::string cmd = "ulimit -v 200000 && exec '" + std::string(VX_CLI_PATH) + "' batch -j " +
                                std::to_string(jobs) + " '" + dir.File("src") + "' '" + out + "'";
        std::string so, se;
        const int status = vxtest::RunProgram({"/bin/sh", "-c", cmd}, &so, &se);
        return std::make_pair(status, so + se);
    };
    const auto one = run(1);
    ASSERT_EQ(one.first, 0) << one.second;
    const auto many = run(200);
    // Threads that could not be started must neither fail the run nor show in its status.
    EXPECT_EQ(many.first, 0) << many.second;
    EXPECT_EQ(TreeBytes(dir.File("out200")), TreeBytes(dir.File("out1")));
#endif
}

// The code block that follows "<!-- recipe: NAME -->" in docs/distributed.md.
std::string Recipe(const std::string& name) {
    const std::string doc = ReadText(std::string(VX_TEST_DATA) + "/../../docs/distributed.md");
    const std::size_t mark = doc.find("<!-- recipe: " + name + " -->");
    // A missing marker gives an empty text, which the caller asserts against, so a renamed recipe
    // is noticed.
    if (mark == std::string::npos) return {};
    const std::size_t open = doc.find("```", mark);
    // Starts after the end of the fence's line, so a language name following the backquotes is
    // left out of the script.
    const std::size_t start = doc.find('\n', open) + 1;
    return doc.substr(start, doc.find("```", start) - start);
}

TEST(BatchCli, DocumentedRecipesMakeOneRun) {
    TempDir dir;
    const std::string src = dir.File("src");
    for (const char* d : {"src", "src/d", "src/d/e"}) ASSERT_EQ(::mkdir(dir.File(d).c_str(), 0777), 0);
    for (const char* f : {"photo.bmp", "photo-1.bmp", "d/photo.bmp", "d/e/z.bmp"}) SaveBmp(dir.File(std::string("src/") + f), 12, 9);
    vxtest::WriteFileBytes(dir.File("src/photo.png"), vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/pngsuite/basn2c08.png"));
    for (int i = 0; i < 20; ++i) SaveBmp(dir.File("src/" + std::string(i % 2 ? "d/" : "") + "p" + std::to_string(i) + ".bmp"), 10 + i, 9);
    ASSERT_EQ(vxtest::RunProgram({VX_CLI_PATH, "batch", "-R", "--report", dir.File("one.jsonl"), src, dir.File("one")}), 0);
    const auto one = TreeBytes(dir.File("one"));
    ASSERT_EQ(one.size(), 25u);

    const std::string cli = VX_CLI_PATH;
    const std::string bin = cli.substr(0, cli.rfind('/'));
    auto env = [&](const std::string& name) {
        return "export PATH='" + bin + "':\"$PATH\" SRC='" + src + "' DEST='" + dir.File(name) + "' REPORTS='" +
               dir.File(name + "-reports") + "' HOSTS=:; mkdir -p \"$DEST\" \"$REPORTS\"; ";
    };
    // Each engine's way of starting its parts, around the recipe as written.
    const std::string deploy = std::string(VX_TEST_DATA) + "/../../deploy/";
    const std::string slurm = ReadText(deploy + "slurm/vignettes.sh"), kube = ReadText(deploy + "kubernetes/vignettes-job.yaml"),
                      parallel = Recipe("parallel");
    ASSERT_FALSE(slurm.empty());
    ASSERT_FALSE(kube.empty());
    ASSERT_FALSE(parallel.empty());
    vxtest::WriteFileBytes(dir.File("slurm.sh"), std::vector<std::uint8_t>(slurm.begin(), slurm.end()));
    std::string podCommand;
    for (std::size_t p = 0, q; p < kube.size(); p = q + 1) {
        q = kube.find('\n', p);
        const std::string line = kube.substr(p, q - p);
        if (const std::size_t e = line.find("- exec veloximag-cli"); e != std::string::npos) podCommand = line.substr(e + 2);
        if (q == std::string::npos) break;
    }
    ASSERT_FALSE(podCommand.empty());
    vxtest::WriteFileBytes(dir.File("pod.sh"), std::vector<std::uint8_t>(podCommand.begin(), podCommand.end()));
    const int pods = std::stoi(kube.substr(kube.find("completions: ") + 13));
    struct Engine {
        std::string name, command;
    };
    std::vector<Engine> engines = {
        {"slurm", "for k in 0 1 2 3; do PARTS=4 SLURM_ARRAY_TASK_ID=$k SLURM_ARRAY_TASK_COUNT=4 SLURM_CPUS_PER_TASK=2 SLURM_JOB_ID=7 sh '" +
                      dir.File("slurm.sh") + "' & done; wait"},
        {"kubernetes", "k=0; while [ $k -lt " + std::to_string(pods) + " ]; do JOB_COMPLETION_INDEX=$k HOSTNAME=pod-$k sh '" +
                           dir.File("pod.sh") + "' & k=$((k + 1)); done; wait"},
    };
    if (vxtest::FileExists("/usr/bin/parallel")) engines.push_back({"parallel", parallel});
    else ADD_FAILURE() << "GNU Parallel is not installed (tools/packages.txt)";
    for (const Engine& e : engines) {
        SCOPED_TRACE(e.name);
        std::string out, err;
        ASSERT_EQ(vxtest::RunProgram({"/bin/sh", "-c", env(e.name) + e.command}, &out, &err), 0) << err;
        EXPECT_TRUE(TreeBytes(dir.File(e.name)) == one);
        std::vector<std::string> files;
        for (const std::string& f : vxtest::ListDir(dir.File(e.name + "-reports"))) files.push_back(dir.File(e.name + "-reports/" + f));
        auto lines = ReportLines(files);
        for (auto& l : lines)
            for (std::size_t p; (p = l.find(dir.File(e.name + "/"))) != std::string::npos;)
                l.replace(p, dir.File(e.name + "/").size(), dir.File("one/"));
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, ReportLines({dir.File("one.jsonl")}));
    }
    // The object-storage recipe, its listing made by find in the lister's
    // place (names relative to the bucket, in the order the folders list
    // them).
    const std::string storage = Recipe("object-storage");
    ASSERT_FALSE(storage.empty());
    const std::string convertLine = storage.substr(storage.find('\n') + 1);
    {
        SCOPED_TRACE("object-storage");
        std::string out, err;
        ASSERT_EQ(vxtest::RunProgram({"/bin/sh", "-c",
                                      env("storage") + "(cd \"$SRC\" && find . -type f | sed 's|^[.]/||') > \"$REPORTS/list.txt\"; " +
                                          convertLine},
                                     &out, &err),
                  0)
            << err;
        EXPECT_TRUE(TreeBytes(dir.File("storage")) == one);
    }
    // A part started again finds its files done and writes nothing new:
    // submitted alone (sbatch --array=2), the task sees an array of one.
    const auto before = TreeBytes(dir.File("slurm"));
    std::string err;
    ASSERT_EQ(vxtest::RunProgram({"/bin/sh", "-c", env("slurm") + "PARTS=4 SLURM_ARRAY_TASK_ID=2 SLURM_ARRAY_TASK_COUNT=1 SLURM_JOB_ID=8 sh '" +
                                                       dir.File("slurm.sh") + "'"},
                                 nullptr, &err),
              0) << err;
    EXPECT_TRUE(TreeBytes(dir.File("slurm")) == before);
    const std::string retry = ReadText(dir.File("slurm-reports/shard-2-8.jsonl"));
    EXPECT_EQ(retry.find("\"converted\""), std::string::npos) << retry;
    EXPECT_NE(retry.find("\"up-to-date\""), std::string::npos) << retry;
}

// The cluster recipes as a scheduler reads them: the Slurm array's range
// and the parts the script converts agree, the task asks for processors,
// memory and time; the Kubernetes Job's keys are fields of the API's types,
// its parts agree with --shard, and its pods have limits.
TEST(BatchCli, ClusterRecipesDeclareWhatTheyUse) {
    const std::string deploy = std::string(VX_TEST_DATA) + "/../../deploy/";
    const std::string slurm = ReadText(deploy + "slurm/vignettes.sh");
    for (const char* line : {"#SBATCH --array=0-", "PARTS=${PARTS:-", "#SBATCH --cpus-per-task=", "#SBATCH --mem=",
                             "#SBATCH --time=", "--shard \"$SLURM_ARRAY_TASK_ID/$PARTS\""})
        ASSERT_NE(slurm.find(line), std::string::npos) << line;
    const int lastTask = std::stoi(slurm.substr(slurm.find("#SBATCH --array=0-") + 18));
    const int parts = std::stoi(slurm.substr(slurm.find("PARTS=${PARTS:-") + 15));
    EXPECT_EQ(lastTask + 1, parts) << "the array's tasks are the parts";
    EXPECT_EQ(slurm.find("SLURM_ARRAY_TASK_COUNT"), std::string::npos) << "a task run again alone sees an array of one";

    const std::string kube = ReadText(deploy + "kubernetes/vignettes-job.yaml");
    for (const char* line : {"completionMode: Indexed\n", "completions: ", "--shard \"$JOB_COMPLETION_INDEX/", "requests: {cpu:",
                             "limits: {cpu:", "runAsNonRoot: true"})
        ASSERT_NE(kube.find(line), std::string::npos) << line;
    EXPECT_EQ(std::stoi(kube.substr(kube.find("completions: ") + 13)),
              std::stoi(kube.substr(kube.find("--shard \"$JOB_COMPLETION_INDEX/") + 31)));
    std::string out, err;
    if (!vxtest::FileExists("/usr/lib/python3/dist-packages/kubernetes/__init__.py")) {
        ADD_FAILURE() << "python3-kubernetes is not installed (tools/packages.txt)";
        return;
    }
    EXPECT_EQ(vxtest::RunProgram({"/usr/bin/python3", std::string(VX_TEST_DATA) + "/../install/check-manifest.py",
                                  deploy + "kubernetes/vignettes-job.yaml"},
                                 &out, &err),
              0)
        << out << err;
    // The checker itself finds a misplaced key.
    TempDir dir;
    std::string bad = kube;
    bad.replace(bad.find("resources:"), 10, "resource:");
    vxtest::WriteFileBytes(dir.File("bad.yaml"), std::vector<std::uint8_t>(bad.begin(), bad.end()));
    EXPECT_EQ(vxtest::RunProgram({"/usr/bin/python3", std::string(VX_TEST_DATA) + "/../install/check-manifest.py",
                                  dir.File("bad.yaml")},
                                 &out, &err),
              1);
    EXPECT_NE(out.find("resource: champ inconnu de V1Container"), std::string::npos) << out;

    // The container image: Debian 12, the CLI package alone, not root.
    const std::string image = ReadText(deploy + "Containerfile");
    for (const char* line : {"FROM debian:12", "COPY veloximag-cli_*.deb", "USER 10001", "ENTRYPOINT [\"veloximag-cli\"]"})
        EXPECT_NE(image.find(line), std::string::npos) << line;
    EXPECT_EQ(image.find("veloximag_"), std::string::npos) << "the desktop package stays out of the image";
}

// The Containerfile's steps, run in a Debian 12 root in place of a
// container engine. Making the root needs the network, which the test run
// has not: it is given by VX_TEST_DEBIAN_ROOT (a debootstrap of bookworm)
// with VX_TEST_PACKAGES (the folder holding veloximag-cli_*.deb).
TEST(BatchCli, ContainerImageStepsRunInADebianRoot) {
    const char* root = std::getenv("VX_TEST_DEBIAN_ROOT");
    const char* packages = std::getenv("VX_TEST_PACKAGES");
    if (!root || !packages)
        GTEST_SKIP() << "no Debian 12 root given: set VX_TEST_DEBIAN_ROOT (debootstrap bookworm DIR) and VX_TEST_PACKAGES "
                        "(the folder of veloximag-cli_*.deb) to run the Containerfile's steps";
    std::string out, err;
    EXPECT_EQ(vxtest::RunProgram({"/bin/sh", std::string(VX_TEST_DATA) + "/../install/container-steps.sh", root, packages},
                                 &out, &err),
              0)
        << out << err;
    EXPECT_NE(out.find("its entry point converts as user 10001"), std::string::npos) << out << err;
}

}  // namespace
