#include <gtest/gtest.h>

#include <filesystem>

#include "common/Hostile.h"
#include "common/TestUtil.h"
#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/Orientation.h"
#include "cli/Cli.h"

#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vx;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A macro set by the build, so the tests run the executable of this build and not one found
// through PATH.
const std::string kCli = VX_CLI_PATH;

// Puts the program's own path in front as argv[0], so callers pass just the command and its
// arguments. The result is compared with exit statuses throughout; out and err are left null by
// callers that have no interest in the text.
int Cli(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
    std::vector<std::string> argv = {kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    return vxtest::RunProgram(argv, out, err);
}

// Encodes in memory first, then writes the file in one go. SaveToStream is called on a local copy,
// which lets callers pass temporaries and const pictures.
void SaveBmp(const TBitmap& b, const std::string& path) {
    TMemoryStream s;
    TBitmap copy(b);
    copy.SaveToStream(s);
    s.SaveToFile(path);
}

// Counts newline characters, not pieces of text: "a\nb" gives 1. A message without its final
// newline therefore counts as 0 and fails the one-line checks.
int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

// The two encoders must agree byte for byte once the density stamp is set aside, so any drift in
// scaling, quality tables or header layout shows up here.
TEST(Cli, ConvertMatchesTheReferenceEncoderApartFromTheStamp) {
    vxtest::TempDir dir;
    const TBitmap src = vxtest::PatternBitmap(640, 480);
    SaveBmp(src, dir.File("in.bmp"));
    ASSERT_EQ(Cli({"convert", dir.File("in.bmp"), dir.File("out.jpg"), "--quality", "75", "--reduction", "50",
                   "--dpi", "300"}),
              0);
    Bytes ours = vxtest::ReadFileBytes(dir.File("out.jpg"));
    // Stops the test before the fixed offsets below are read, since a shorter file would put those
    // iterators out of range.
    ASSERT_GT(ours.size(), 20u);
    // In a JFIF header, offset 13 holds the density unit (1 = dots per inch), followed by the
    // horizontal and vertical densities as big-endian pairs: 0x012C = 300, the value given to
    // --dpi.
    EXPECT_EQ(Bytes(ours.begin() + 13, ours.begin() + 18), (Bytes{0x01, 0x01, 0x2C, 0x01, 0x2C}));
    const TBitmap decoded = DecodeJpeg(ours.data(), ours.size());
    // 50 % of 640 x 480.
    EXPECT_EQ(decoded.Width(), 320);
    EXPECT_EQ(decoded.Height(), 240);

    // The same scaled pixels (every other column and row) through libjpeg's
    // own command-line encoder with the same settings.
    std::string ppm = "P6\n320 240\n255\n";
    // A binary PPM is this text header followed directly by the samples, so the pixels are
    // appended to the same buffer, in red, green, blue order and from the top row down.
    Bytes pixels(ppm.begin(), ppm.end());
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // Reduction by half keeps the even columns and rows without averaging; the last pixel
            // read is (638, 478), inside the source.
            const TColor c = src.GetPixelColor(2 * x, 2 * y);
            pixels.push_back(GetRValue(c));
            pixels.push_back(GetGValue(c));
            pixels.push_back(GetBValue(c));
        }
    vxtest::WriteFileBytes(dir.File("scaled.ppm"), pixels);
    // Skipping ends the test at this point, so the stamp and size checks above still count on
    // machines without the tool.
    if (!vxtest::FileExists("/usr/bin/cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
    ASSERT_EQ(vxtest::RunProgram({"/usr/bin/cjpeg", "-quality", "75", "-baseline", "-dct", "float", "-outfile",
                                  dir.File("ref.jpg"), dir.File("scaled.ppm")}),
              0);
    Bytes ref = vxtest::ReadFileBytes(dir.File("ref.jpg"));
    // Must come before the copy below: equal sizes guarantee that offsets 13 to 17 exist in both
    // files.
    ASSERT_EQ(ref.size(), ours.size());
    // cjpeg was given no density, so its five density bytes differ by design. They are copied over
    // ours, and the comparison that follows covers the rest of the file.
    for (int i = 13; i < 18; ++i) ours[std::size_t(i)] = ref[std::size_t(i)];
    EXPECT_TRUE(ours == ref);
}

// Quality 0 is accepted as a value but has to act as 1, the lowest step. The joined form
// --quality=N is used here, placed before the operands.
TEST(Cli, QualityZeroAndOneGiveIdenticalFiles) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(64, 64), dir.File("in.bmp"));
    ASSERT_EQ(Cli({"convert", "--quality=0", dir.File("in.bmp"), dir.File("q0.jpg")}), 0);
    ASSERT_EQ(Cli({"convert", "--quality=1", dir.File("in.bmp"), dir.File("q1.jpg")}), 0);
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("q0.jpg")), vxtest::ReadFileBytes(dir.File("q1.jpg")));
}

TEST(Cli, UnreadableInputsFailWithOneLineAndNoOutput) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(40, 30), dir.File("good.bmp"));
    const Bytes bmp = vxtest::ReadFileBytes(dir.File("good.bmp"));
    const Bytes jpg = EncodeJpeg(vxtest::PatternBitmap(40, 30), 80);
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"empty.bmp", {}},
        {"empty.jpg", {}},
        {"cut.bmp", Bytes(bmp.begin(), bmp.begin() + 100)},
        // Cut a few bytes into its first scan: no row of blocks to show.
        {"cut.jpg", [&] {
             std::size_t sos = 0;
             while (sos + 1 < jpg.size() && !(jpg[sos] == 0xFF && jpg[sos + 1] == 0xDA)) ++sos;
             return Bytes(jpg.begin(), jpg.begin() + std::ptrdiff_t(sos + 20));
         }()},
        {"garbage.bmp", Bytes(500, 0x42)},
        {"garbage.jpg", Bytes(500, 0xFF)},
        {"text.psp", {'h', 'i'}},
    };
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        vxtest::WriteFileBytes(dir.File(name), bytes);
        std::string err;
        EXPECT_EQ(Cli({"convert", dir.File(name), dir.File("out.jpg")}, nullptr, &err), 1);
        EXPECT_EQ(Lines(err), 1) << err;
        EXPECT_FALSE(vxtest::FileExists(dir.File("out.jpg")));
    }
    std::string err;
    EXPECT_EQ(Cli({"convert", dir.File("missing.bmp"), dir.File("out.jpg")}, nullptr, &err), 1);
    EXPECT_EQ(err, "veloximag-cli: Impossible d'ouvrir le fichier " + dir.File("missing.bmp") +
                       " : aucun fichier ou dossier de ce type\n");
    err.clear();
    EXPECT_EQ(Cli({"convert", dir.Path(), dir.File("out.jpg")}, nullptr, &err), 1);
    EXPECT_EQ(err, "veloximag-cli: Impossible d'ouvrir le fichier " + dir.Path() + " : est un dossier\n");
    EXPECT_EQ(Cli({"convert", "--reduction", "0", dir.File("good.bmp"), dir.File("out.jpg")}, nullptr, &err), 1);
    EXPECT_FALSE(vxtest::FileExists(dir.File("out.jpg")));
}

// A PNG saved as .jpg converts, decodes and informs as the PNG it is, with a
// warning; a JPEG cut inside its data converts with the part that decoded
// and a warning naming the file. Both on standard error, one line each.
TEST(Cli, ContentsOfAnotherFormatAndCutJpegsAreReadWithAWarning) {
    vxtest::TempDir dir;
    const std::string png = std::string(VX_TEST_DATA) + "/endings/png-saved-as.jpg";
    const std::string cut = std::string(VX_TEST_DATA) + "/jpeg/cut.jpg";
    const struct {
        std::vector<std::string> args;
        std::string warning;
    } cases[] = {
        {{"convert", png, dir.File("a.jpg")}, png + " est en réalité une image PNG"},
        {{"decode", png, dir.File("a.ppm")}, png + " est en réalité une image PNG"},
        {{"info", png}, png + " est en réalité une image PNG"},
        {{"convert", cut, dir.File("b.jpg")}, cut + " : fichier JPEG tronqué"},
        {{"decode", cut, dir.File("b.ppm")}, cut + " : fichier JPEG tronqué"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::string out, err;
        EXPECT_EQ(Cli(c.args, &out, &err), 0) << err;
        EXPECT_EQ(err, "veloximag-cli: avertissement : " + c.warning + "\n");
        if (c.args[0] == "info") {
            EXPECT_NE(out.find("Format: Portable Network Graphics\n"), std::string::npos) << out;
            EXPECT_NE(out.find("Largeur: 4 pixels\n"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(vx::DecodeJpeg(vxtest::ReadFileBytes(dir.File("a.jpg")).data(),
                             vxtest::ReadFileBytes(dir.File("a.jpg")).size()).Width(),
              4);
    // --quiet silences the warning, not the conversion.
    std::string err;
    EXPECT_EQ(Cli({"convert", "--quiet", png, dir.File("c.jpg")}, nullptr, &err), 0);
    EXPECT_EQ(err, "");
}

// The line break inside the PNG reader's messages prints as one line break,
// not as the escapes \r\n; a name's control characters stay escaped.
TEST(Cli, MessageLineBreaksPrintAsLineBreaks) {
    const std::string bad = std::string(VX_TEST_DATA) + "/png-refused/bad-depth.png";
    const std::string text =
        "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
        "might be corrupted\n(colour type 0 with bit depth 3)\n";
    vxtest::TempDir dir;
    std::string err;
    EXPECT_EQ(Cli({"convert", bad, dir.File("out.jpg")}, nullptr, &err), 1);
    EXPECT_EQ(err, "veloximag-cli: " + text);
    vxtest::WriteFileBytes(dir.File("a\rb.png"), vxtest::ReadFileBytes(bad));
    std::string two;
    EXPECT_EQ(Cli({"convert", "-o", dir.File("out"), dir.File("a\rb.png"), bad}, nullptr, &two), 1);
    EXPECT_EQ(two, "veloximag-cli: " + dir.File("a\\rb.png") + ": " + text + "veloximag-cli: " + bad + ": " + text);
    ASSERT_EQ(::mkdir(dir.File("src").c_str(), 0777), 0);
    vxtest::WriteFileBytes(dir.File("src/bad.png"), vxtest::ReadFileBytes(bad));
    std::string batch;
    EXPECT_EQ(Cli({"batch", "--quiet", dir.File("src"), dir.File("dst")}, nullptr, &batch), 1);
    EXPECT_EQ(batch, "veloximag-cli: bad.png: " + text);
}

// A command line, what it must exit with, and lines its outputs must hold
// ("" for none expected). The folder's files are named by @ (replaced by the
// test folder's path).
struct CommandCase {
    std::vector<std::string> args;
    int status;
    // Searched for as a substring of standard output; an empty string skips the check and does not
    // demand silence.
    std::string outHolds;
    // Searched for in standard error. When it is empty and the status is 0, the loop is stricter
    // and requires standard error to be empty.
    std::string errHolds;
};

TEST(Cli, CommandLinesExitStatusAndMessages) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(20, 10), dir.File("in.bmp"));
    const std::string in = dir.File("in.bmp");
    // The input named by in is a readable picture, so a refused conversion is refused for its
    // command line and not for its file. The accepted cases leave files in the folder, and some of
    // these are compared after the loop.
    const std::vector<CommandCase> cases = {
        // Wrong usage: exit 2, the program's name and the command's help named.
        {{}, 2, "", "Utilisation"},
        {{"frobnicate"}, 2, "", "veloximag-cli: commande inconnue : frobnicate"},
        {{"conver", in, "x.jpg"}, 2, "", "vouliez-vous dire « convert » ?"},
        {{"bach", in}, 2, "", "vouliez-vous dire « batch » ?"},
        {{"convert", "only-one"}, 2, "", "Voir « veloximag-cli convert --help »"},
        {{"convert", "--quality", "101", in, "b.jpg"}, 2, "", "valeur incorrecte pour --quality : 101 (attendu 0 à 100)"},
        {{"convert", "-q", "x", in, "b.jpg"}, 2, "", "valeur incorrecte pour --quality"},
        {{"convert", "--dpi"}, 2, "", "valeur manquante pour --dpi"},
        {{"convert", "-d"}, 2, "", "valeur manquante pour -d"},
        {{"convert", "--colour", "3", in, "b.jpg"}, 2, "", "option inconnue : --colour"},
        {{"convert", "-z", in, "b.jpg"}, 2, "", "option inconnue : -z"},
        {{"convert", in, "a.jpg", "b.jpg"}, 2, "", "plusieurs ENTREES demandent -o DOSSIER"},
        {{"convert", in, "@/out.png"}, 2, "", "ne finit pas par .jpg, .jpeg, .jpe ou .jfif (--force"},
        {{"convert", "--on-collision", "rename", in, "@/o.jpg"}, 2, "", "attendu number, skip ou overwrite"},
        {{"decode", in, "b.png"}, 2, "", "doit se terminer par .ppm ou .bmp"},
        {{"info"}, 2, "", "info attend au moins un FICHIER"},
        {{"batch"}, 2, "", "batch attend une SOURCE"},
        {{"batch", "--shard", "4/4", "@"}, 2, "", "valeur incorrecte pour --shard : 4/4"},
        {{"batch", "--shard", "x", "@"}, 2, "", "attendu K/N"},
        {{"batch", "--memory", "lots", "@"}, 2, "", "valeur incorrecte pour --memory"},
        {{"batch", "-j", "0", "@"}, 2, "", "valeur incorrecte pour --jobs : 0 (attendu 1 à 256)"},
        // Help and version: exit 0 on stdout.
        {{"--help"}, 0, "Commandes :", ""},
        {{"-h"}, 0, "Commandes :", ""},
        {{"help", "batch"}, 0, "--shard K/N", ""},
        {{"convert", "--help"}, 0, "Exemples :", ""},
        {{"convert", "-h", "ignored", "args"}, 0, "veloximag-cli convert -q 75 -r 50", ""},
        {{"info", "--help"}, 0, "--json", ""},
        {{"decode", "-h"}, 0, "SORTIE.ppm", ""},
        {{"batch", "--help"}, 0, "--on-collision", ""},
        {{"--version"}, 0, "veloximag-cli ", ""},
        // The accepted forms.
        {{"convert", "-q75", "-r", "50", "-d300", in, "@/short.jpg"}, 0, "", ""},
        {{"convert", in, "@/after.jpg", "--quality=75", "--reduction=50", "--dpi=300"}, 0, "", ""},
        {{"convert", "--force", in, "@/forced.png"}, 0, "", ""},
        {{"convert", in, "@/upper.JPEG"}, 0, "", ""},
        {{"convert", in, "@/x.jfif"}, 0, "", ""},
        {{"convert", "-v", in, "@/verbose.jpg"}, 0, " -> ", ""},
        {{"info", in, "@/missing.bmp"}, 1, "Largeur: 20 pixels", "missing.bmp: Impossible d'ouvrir le fichier"},
    };
    for (const CommandCase& c : cases) {
        std::vector<std::string> args;
        for (std::string a : c.args) {
            // Replaces the first @ only, in a copy of the argument: "@/o.jpg" becomes a path in
            // the test folder, and "@" alone becomes the folder itself.
            if (const auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir.Path());
            args.push_back(a);
        }
        SCOPED_TRACE(::testing::PrintToString(args));
        std::string out, err;
        EXPECT_EQ(Cli(args, &out, &err), c.status) << err;
        if (!c.outHolds.empty()) {
            EXPECT_NE(out.find(c.outHolds), std::string::npos) << out;
        }
        if (!c.errHolds.empty()) {
            EXPECT_NE(err.find(c.errHolds), std::string::npos) << err;
        }
        // Usage errors must start with the program's name; rfind with position 0 can match only at
        // the very start. The run without arguments is left out because it is expected to print
        // the usage text.
        if (c.status == 2 && !c.args.empty()) {
            EXPECT_EQ(err.rfind("veloximag-cli: ", 0), 0u) << err;
        }
        if (c.status == 0 && c.errHolds.empty()) {
            EXPECT_EQ(err, "");
        }
    }
    // Short and long forms, options before or after the operands, write the same file.
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("short.jpg")), vxtest::ReadFileBytes(dir.File("after.jpg")));
    // Both come from the same input with default settings, so equal bytes show that --force merely
    // lifts the extension check: a file named .png still receives JPEG data.
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("forced.png")), vxtest::ReadFileBytes(dir.File("upper.JPEG")));
}

TEST(Cli, StandardStreamsAndOptionEnd) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(33, 21), dir.File("in.bmp"));
    ASSERT_EQ(Cli({"convert", "-q", "70", dir.File("in.bmp"), dir.File("ref.jpg")}), 0);
    // Made through ordinary file names, this is the yardstick for the piped and /dev/stdout runs
    // below, which use the same quality.
    const Bytes ref = vxtest::ReadFileBytes(dir.File("ref.jpg"));
    const std::string cli = kCli, in = dir.File("in.bmp"), d = dir.Path();
    // "-" on both sides, the format of standard input known by its bytes.
    ASSERT_EQ(vxtest::RunProgram({"/bin/sh", "-c", cli + " convert -q 70 - - < '" + in + "' > '" + d + "/piped.jpg'"}), 0);
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("piped.jpg")), ref);
    // /dev/stdout is written, not replaced (as root a rename would replace the system's link).
    ASSERT_EQ(vxtest::RunProgram({"/bin/sh", "-c", cli + " convert -q 70 '" + in + "' /dev/stdout > '" + d + "/dev.jpg'"}), 0);
    EXPECT_EQ(vxtest::ReadFileBytes(dir.File("dev.jpg")), ref);
    // lstat describes the link itself, whereas stat would follow it and could not tell whether the
    // link had been replaced.
    struct stat st {};
    ASSERT_EQ(::lstat("/dev/stdout", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // decode to standard output writes PPM.
    std::string ppm;
    ASSERT_EQ(Cli({"decode", in, "-"}, &ppm), 0);
    EXPECT_EQ(ppm.rfind("P6\n33 21\n255\n", 0), 0u);
    // 13 bytes of header plus 33 * 21 * 3 = 2079 bytes of samples, 2092 in total. PPM rows carry
    // no padding, and a stray message on standard output would change the size.
    EXPECT_EQ(ppm.size(), std::string("P6\n33 21\n255\n").size() + 33 * 21 * 3);
    // Standard input with the picture limit (lowered here to keep the test
    // fast): /dev/zero ends with an error, not a hang.
    {
        // The limit is set in this process, so the entry function is called here directly and
        // standard input is redirected by hand.
        vxtest::PictureLimit limit(1 << 20);
        // Keeps a second descriptor for the real standard input, which the dup2 below would
        // otherwise lose.
        const int saved = ::dup(STDIN_FILENO);
        const int zero = ::open("/dev/zero", O_RDONLY);
        ASSERT_GE(zero, 0);
        ::dup2(zero, STDIN_FILENO);
        std::ostringstream o, e;
        // Takes the arguments without a program name and returns the exit status. Standard input
        // is put back right after the call, before the results are checked, because later tests
        // run in the same process.
        const int status = vx::cli::Main({"convert", "-", dir.File("z.jpg")}, o, e);
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
        ::close(zero);
        EXPECT_EQ(status, 1);
        EXPECT_NE(e.str().find("Mémoire insuffisante"), std::string::npos) << e.str();
        EXPECT_FALSE(vxtest::FileExists(dir.File("z.jpg")));
    }
    // "--" ends the options: a file whose name starts with a dash.
    SaveBmp(vxtest::PatternBitmap(8, 8), dir.File("-odd.bmp"));
    // The cd matters: a full path starts with a slash, so only a bare relative name puts the dash
    // first, where it would be read as an option.
    EXPECT_EQ(vxtest::RunProgram({"/bin/sh", "-c", "cd '" + d + "' && " + cli + " convert -- -odd.bmp odd.jpg"}), 0);
    EXPECT_TRUE(vxtest::FileExists(dir.File("odd.jpg")));
}

// Output names come from the input's base name, so a/photo.bmp and b/photo.bmp both ask for
// photo.jpg. The first on the command line gets it and the second takes a number.
TEST(Cli, SeveralInputsIntoAFolder) {
    vxtest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("a").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.File("b").c_str(), 0777), 0);
    SaveBmp(vxtest::PatternBitmap(30, 20), dir.File("a/photo.bmp"));
    SaveBmp(vxtest::PatternBitmap(20, 30), dir.File("b/photo.bmp"));
    SaveBmp(vxtest::PatternBitmap(10, 10), dir.File("a/other.bmp"));
    // Two bytes carry the BMP signature but no header, so the file is recognisable and still fails
    // to load. It sits before a/other.bmp to show that the run goes on after an error.
    vxtest::WriteFileBytes(dir.File("a/bad.bmp"), {'B', 'M'});
    std::string out, err;
    // One bad input: the others are written, its error on stderr, status 1.
    EXPECT_EQ(Cli({"convert", "-r", "50", dir.File("a/photo.bmp"), dir.File("b/photo.bmp"), dir.File("a/bad.bmp"),
                   dir.File("a/other.bmp"), "-o", dir.File("out")},
                  &out, &err),
              1);
    // The exact list also shows that the bad input left nothing behind. '-' sorts before '.',
    // hence photo-1.jpg ahead of photo.jpg.
    EXPECT_EQ(vxtest::ListDir(dir.File("out")), (std::vector<std::string>{"other.jpg", "photo-1.jpg", "photo.jpg"}));
    EXPECT_NE(err.find("avertissement : " + dir.File("b/photo.bmp") + " : nom de sortie déjà pris (photo.jpg), écrit sous photo-1.jpg"),
              std::string::npos) << err;
    EXPECT_NE(err.find(dir.File("a/bad.bmp") + ": "), std::string::npos) << err;
    const Bytes second = vxtest::ReadFileBytes(dir.File("out/photo-1.jpg"));
    const TBitmap back = DecodeJpeg(second.data(), second.size());
    // The size tells which source was numbered: a/photo.bmp, 30 x 20, would have given 15 x 10.
    EXPECT_EQ(back.Width(), 10);  // b/photo.bmp, portrait 20 x 30 at 50 %
    EXPECT_EQ(back.Height(), 15);
}

TEST(Cli, ControlCharactersInNamesAreEscaped) {
    vxtest::TempDir dir;
    // A raw newline in the name would split the message in two, and the second half would look
    // like a message from the program itself.
    const std::string name = dir.File("evil\nveloximag-cli: forged.bmp");
    vxtest::WriteFileBytes(name, {'B', 'M', 1});
    std::string err;
    EXPECT_EQ(Cli({"info", name}, nullptr, &err), 1);
    EXPECT_EQ(Lines(err), 1) << err;
    // Looks for a backslash followed by the letter n, the visible form of the newline.
    EXPECT_NE(err.find("evil\\nveloximag-cli"), std::string::npos) << err;
    err.clear();
    EXPECT_EQ(Cli({"convert", name, dir.File("o.jpg")}, nullptr, &err), 1);
    EXPECT_EQ(Lines(err), 1) << err;
}

TEST(Cli, DecodeWritesTheWorkingPictureLosslessly) {
    vxtest::TempDir dir;
    // An 8-bit source makes the reader go through a palette. The two coloured pixels sit in
    // opposite corners, so a flipped or mirrored picture would fail.
    TBitmap src(3, 2, TPixelFormat::pf8bit);
    src.SetPixelColor(0, 0, clRed);
    src.SetPixelColor(2, 1, clBlue);
    SaveBmp(src, dir.File("in.bmp"));
    ASSERT_EQ(Cli({"decode", dir.File("in.bmp"), dir.File("out.ppm")}), 0);
    const Bytes ppm = vxtest::ReadFileBytes(dir.File("out.ppm"));
    const std::string head = "P6\n3 2\n255\n";
    // 3 x 2 pixels at three bytes each make 18.
    ASSERT_EQ(ppm.size(), head.size() + 18);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + std::ptrdiff_t(head.size())), head);
    const std::size_t px = head.size();
    // The first triple is the top left pixel, pure red, which fixes both the row order and the
    // channel order; blue at the end of the file confirms them from the other corner.
    EXPECT_EQ(Bytes(ppm.begin() + std::ptrdiff_t(px), ppm.begin() + std::ptrdiff_t(px + 3)), (Bytes{255, 0, 0}));
    EXPECT_EQ(Bytes(ppm.end() - 3, ppm.end()), (Bytes{0, 0, 255}));

    ASSERT_EQ(Cli({"decode", dir.File("in.bmp"), dir.File("out.bmp")}), 0);
    TMemoryStream s;
    s.LoadFromFile(dir.File("out.bmp"));
    TBitmap back;
    back.LoadFromStream(s);
    // The output has 24 bits although the source had 8: decode writes the working picture, not a
    // copy of the input's format.
    EXPECT_EQ(back.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(back.GetPixelColor(0, 0), clRed);
    EXPECT_EQ(back.GetPixelColor(2, 1), clBlue);
}

TEST(Cli, InfoPrintsTheSevenFieldsAndTheMetadataLine) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(40, 30), dir.File("photo.BMP"));
    std::string out;
    ASSERT_EQ(Cli({"info", dir.File("photo.BMP")}, &out), 0);
    // Read from the disk rather than computed, so the expected size follows whatever the BMP
    // writer produces.
    const std::string size = std::to_string(vxtest::ReadFileBytes(dir.File("photo.BMP")).size());
    EXPECT_NE(out.find("Nom: photo.BMP\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Répertoire: " + dir.Path() + "\n"), std::string::npos);
    EXPECT_NE(out.find("Format: Bitmaps\n"), std::string::npos);
    {
        // A name relative to the working folder shows that folder.
        const std::string here = std::filesystem::current_path().string();
        // The child process inherits this folder. The old one is restored before the status is
        // asserted, since a failed ASSERT returns at once and would leave later tests in the wrong
        // place.
        std::filesystem::current_path(dir.Path());
        std::string relative;
        const int status = Cli({"info", "photo.BMP"}, &relative);
        std::filesystem::current_path(here);
        ASSERT_EQ(status, 0);
        EXPECT_NE(relative.find("Répertoire: " + dir.Path() + "\n"), std::string::npos) << relative;
    }
    EXPECT_NE(out.find("Date de modification: "), std::string::npos);
    EXPECT_NE(out.find("Largeur: 40 pixels\n"), std::string::npos);
    EXPECT_NE(out.find("Hauteur: 30 pixels\n"), std::string::npos);
    EXPECT_NE(out.find("Taille: " + size + " octets\n"), std::string::npos);
    EXPECT_NE(out.find("Métadonnées: aucune\n"), std::string::npos);
    // Seven fields and the metadata line; a value holding a raw newline would raise the count.
    EXPECT_EQ(Lines(out), 8);
}

TEST(Cli, InfoJsonHasOneObjectPerFile) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(40, 30), dir.File("a.bmp"));
    SaveBmp(vxtest::PatternBitmap(7, 9), dir.File("b \"quoted\".bmp"));
    vxtest::WriteFileBytes(dir.File("bad.png"), {1, 2, 3});
    std::string out, err;
    EXPECT_EQ(Cli({"info", "--json", dir.File("a.bmp"), dir.File("bad.png"), dir.File("b \"quoted\".bmp")}, &out, &err), 1);
    EXPECT_EQ(Lines(out), 2) << out;
    EXPECT_EQ(Lines(err), 1) << err;
    EXPECT_NE(err.find("bad.png"), std::string::npos);
    const std::string first = out.substr(0, out.find('\n'));
    const std::string size = std::to_string(vxtest::ReadFileBytes(dir.File("a.bmp")).size());
    for (const std::string& field :
         {"{\"path\":\"" + dir.File("a.bmp") + "\"", std::string("\"format\":\"bmp\",\"description\":\"Bitmaps\""),
          std::string("\"width\":40,\"height\":30"), std::string("\"bits\":24"), "\"size\":" + size,
          std::string("\"metadata\":{\"exif\":false,\"iptc\":false,\"xmp\":false,\"icc\":false,\"orientation\":0,\"gps\":false,"
                      "\"icc_description\":null}")})
        EXPECT_NE(first.find(field), std::string::npos) << field << " in " << first;
    EXPECT_EQ(first.find("TBitmap"), std::string::npos) << "no class names";
    // Standard input: the format its first bytes give, the header alone.
    std::string stdinOut;
    ASSERT_EQ(vxtest::RunProgram({"/bin/sh", "-c", "exec '" + std::string(VX_CLI_PATH) + "' info --json - < '" +
                                                       dir.File("a.bmp") + "'"},
                                 &stdinOut),
              0);
    EXPECT_EQ(stdinOut.substr(0, stdinOut.find(",\"metadata\"")),
              "{\"path\":\"-\",\"format\":\"bmp\",\"description\":\"Bitmaps\",\"width\":40,\"height\":30,\"bits\":24,"
              "\"size\":" + size + ",\"modified\":null");
    // The modification time in ISO 8601 with its offset.
    const std::size_t m = first.find("\"modified\":\"");
    ASSERT_NE(m, std::string::npos);
    const std::string iso = first.substr(m + 12, 25);
    EXPECT_EQ(iso[4], '-');
    EXPECT_EQ(iso[10], 'T');
    EXPECT_TRUE(iso[19] == '+' || iso[19] == '-') << iso;
    EXPECT_EQ(iso[22], ':');
    EXPECT_NE(out.find("b \\\"quoted\\\".bmp"), std::string::npos) << out;  // quotes escaped

    // Several files as text: one block each, separated by an empty line.
    out.clear();
    EXPECT_EQ(Cli({"info", dir.File("a.bmp"), dir.File("b \"quoted\".bmp")}, &out), 0);
    EXPECT_EQ(Lines(out), 17) << out;
    EXPECT_NE(out.find("Largeur: 7 pixels"), std::string::npos);
}

// The switch lives in the process, so a child's setting could not be seen from here. The second
// run, without the option, must turn it on again: one call may not affect the next.
TEST(Cli, NoAutoOrientTurnsTheReadersSwitchOff) {
    vxtest::TempDir dir;
    SaveBmp(vxtest::PatternBitmap(4, 4), dir.File("in.bmp"));
    std::ostringstream out, err;
    ASSERT_EQ(vx::cli::Main({"decode", "--no-auto-orient", dir.File("in.bmp"), dir.File("o.ppm")}, out, err), 0);
    EXPECT_FALSE(AutoOrient());
    ASSERT_EQ(vx::cli::Main({"convert", dir.File("in.bmp"), dir.File("o.jpg")}, out, err), 0);
    EXPECT_TRUE(AutoOrient());
}

TEST(Cli, ManPageAndCompletionNameEveryOption) {
    const std::string root = std::string(VX_TEST_DATA) + "/../../resources/cli/";
    const Bytes manBytes = vxtest::ReadFileBytes(root + "veloximag-cli.1");
    const Bytes compBytes = vxtest::ReadFileBytes(root + "veloximag-cli.bash-completion");
    std::string man(manBytes.begin(), manBytes.end()), completion(compBytes.begin(), compBytes.end());
    // The man page source writes a hyphen as "\-". Each pass removes one backslash, so the text
    // shrinks and the loop ends; without this step no long option would be found in the page.
    for (std::size_t p; (p = man.find("\\-")) != std::string::npos;) man.replace(p, 2, "-");
    for (const std::string command : {"convert", "decode", "info", "batch"}) {
        std::string help;
        ASSERT_EQ(Cli({command, "--help"}, &help), 0);
        // Every "--option" the help names.
        for (std::size_t p = 0; (p = help.find("--", p)) != std::string::npos;) {
            // Starts after the two dashes and takes letters, digits and inner dashes, so
            // "--quality=75" yields "--quality" and "--on-collision" stays whole.
            std::size_t e = p + 2;
            while (e < help.size() && (std::isalnum(static_cast<unsigned char>(help[e])) || help[e] == '-')) ++e;
            const std::string option = help.substr(p, e - p);
            // Moves past the option just read, otherwise the search would find the same one again
            // without end.
            p = e;
            // Two dashes with no name after them are not an option to look up.
            if (option == "--" ) continue;
            SCOPED_TRACE(command + " " + option);
            // The help text is the reference: a long option added there must also appear in the
            // man page and in the completion script, or this fails with the command and option
            // named in the trace.
            EXPECT_NE(man.find(option), std::string::npos);
            EXPECT_NE(completion.find(option), std::string::npos);
        }
    }
}
