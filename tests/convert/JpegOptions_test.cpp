#include <gtest/gtest.h>

#include <functional>

#include "convert/JpegOptions.h"

using namespace vx;

namespace {

// Returns the message of an option error, or an empty string when nothing is thrown, which then
// fails the comparison with the expected text. Another exception type is not caught and fails the
// test itself.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EOptionError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(JpegOptions, ByteSizes) {
    struct Case {
        const char* text;
        std::uint64_t bytes;
    };
    // Plain suffixes count in thousands and those with an i in powers of two: 64Ki = 64*1024 =
    // 65536. A comma works as a decimal point, and fractions of a byte are dropped: 1.0001k =
    // 1000.1, so 1000.
    const Case good[] = {
        {"350000", 350000}, {"200k", 200000}, {"200K", 200000}, {"200ko", 200000}, {"200 kB", 200000},
        {"1.5M", 1500000},  {"1,5Mo", 1500000}, {"0.5k", 500}, {"64Ki", 65536}, {"2MiB", 2097152},
        {"1.0001k", 1000},  {"12o", 12},
    };
    for (const Case& c : good) EXPECT_EQ(ParseByteSize(c.text), c.bytes) << c.text;
    // A size that truncates to zero is refused like a literal 0: 0.0001k is 0.1 byte. Signs,
    // exponents and a second decimal point are refused too.
    for (const char* bad : {"", "k", "abc", "1.5Q", "0", "0.0001k", "-5", "1..5", "1.5.2M", "+3", "5 k k", "1e3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ErrorOf([&] { ParseByteSize(bad); }),
                  std::string("valeur incorrecte pour --max-size : ") + bad +
                      " (attendu une taille en octets, par exemple 200000, 200k ou 1.5M)");
    }
}

TEST(JpegOptions, EnumeratedValuesAndSides) {
    EXPECT_EQ(ParseSubsampling("444"), TChromaSubsampling::cs444);
    EXPECT_EQ(ParseSubsampling("4:2:2"), TChromaSubsampling::cs422);
    EXPECT_EQ(ParseSubsampling("420"), TChromaSubsampling::cs420);
    EXPECT_EQ(ErrorOf([] { ParseSubsampling("411"); }),
              "valeur incorrecte pour --subsampling : 411 (attendu 444, 422 ou 420)");
    EXPECT_EQ(ParseIccMode("srgb"), TIccMode::Srgb);
    // Matching is case-sensitive: srgb is accepted, sRGB is not.
    EXPECT_EQ(ErrorOf([] { ParseIccMode("sRGB"); }), "valeur incorrecte pour --icc : sRGB (attendu keep, srgb ou drop)");
    EXPECT_EQ(ParseResampler("lanczos3"), TResampler::Lanczos3);
    EXPECT_EQ(ErrorOf([] { ParseResampler("bicubic"); }),
              "valeur incorrecte pour --resample : bicubic (attendu box ou lanczos3)");

    EXPECT_EQ(ParsePictureSide("1", "--width"), 1);
    EXPECT_EQ(ParsePictureSide("65500", "--width"), 65500);
    // Includes the first value past the upper limit and a number of 20 digits, too large for a
    // 64-bit integer, which must be reported and not wrap into the valid range.
    for (const char* bad : {"abc", "0", "65501", "-3", "12.5", "", "99999999999999999999"})
        EXPECT_EQ(ErrorOf([&] { ParsePictureSide(bad, "--long-edge"); }),
                  std::string("valeur incorrecte pour --long-edge : ") + bad +
                      " (attendu un nombre entier de 1 à 65500)");

    struct Box {
        const char* text;
        int w, h;
    };
    // The third text uses the multiplication sign in UTF-8. Its literal is split because a hex
    // escape takes as many hex digits as follow, and would swallow the 2.
    for (const Box& b : {Box{"800x600", 800, 600}, Box{"800X600", 800, 600}, Box{"1\xC3\x97" "2", 1, 2}}) {
        const TSize s = ParseBox(b.text);
        EXPECT_EQ(s.cx, b.w) << b.text;
        EXPECT_EQ(s.cy, b.h) << b.text;
    }
    // 0x10 is read as a width of 0 and a height of 10, not as a hexadecimal number, so it fails on
    // the lower limit.
    for (const char* bad : {"0x10", "10x0", "10x", "x10", "10x10x10", "70000x10", "800*600", "800"})
        EXPECT_EQ(ErrorOf([&] { ParseBox(bad); }),
                  std::string("valeur incorrecte pour --fit : ") + bad +
                      " (attendu LARGEURxHAUTEUR, deux nombres entiers de 1 à 65500, par exemple 800x600)");
}

TEST(JpegOptions, ParserAppliesOptionsByName) {
    TOutputOptionParser p;
    p.Options().Quality = 70;
    EXPECT_TRUE(p.Apply("fit", "800x600"));
    EXPECT_TRUE(p.Apply("no-enlarge"));
    EXPECT_TRUE(p.Apply("resample", "lanczos3"));
    EXPECT_TRUE(p.Apply("progressive"));
    EXPECT_TRUE(p.Apply("optimize"));
    EXPECT_TRUE(p.Apply("subsampling", "444"));
    EXPECT_TRUE(p.Apply("max-size", "200k"));
    EXPECT_EQ(p.Options().Encoder, TJpegEncoder::Standard);
    EXPECT_TRUE(p.Apply("encoder", "smallest"));
    EXPECT_TRUE(p.Apply("strip-gps"));
    EXPECT_FALSE(p.Apply("quality", "80"));  // the caller's
    EXPECT_FALSE(p.Apply("colour", "red"));
    const TJpegOutputOptions& o = p.Options();
    EXPECT_EQ(o.Quality, 70);
    EXPECT_EQ(o.Resize.Mode, TResizeMode::Fit);
    EXPECT_EQ(o.Resize.Width, 800);
    EXPECT_EQ(o.Resize.Height, 600);
    EXPECT_TRUE(o.Resize.NoEnlarge);
    EXPECT_EQ(o.Resampler, TResampler::Lanczos3);
    EXPECT_TRUE(o.Progressive && o.Optimize);
    EXPECT_EQ(o.Subsampling, TChromaSubsampling::cs444);
    EXPECT_EQ(o.MaxBytes, 200000u);
    EXPECT_EQ(o.Encoder, TJpegEncoder::Smallest);
    EXPECT_TRUE(o.Metadata.StripGps);
    // --strip-gps alone asks for the copy without the position.
    EXPECT_TRUE(o.Metadata.Exif && o.Metadata.Xmp && o.Metadata.Iptc);
    // A repeated mode replaces its value.
    EXPECT_TRUE(p.Apply("fit", "10x20"));
    EXPECT_EQ(p.Options().Resize.Width, 10);
    EXPECT_TRUE(p.Apply("encoder", "smallest-perceptual"));
    EXPECT_EQ(p.Options().Encoder, TJpegEncoder::SmallestPerceptual);
    // Every name of the table is known, and only those.
    for (const TOutputOptionInfo& s : TOutputOptionParser::Known()) EXPECT_EQ(TOutputOptionParser::Find(s.Name), &s);
    EXPECT_EQ(TOutputOptionParser::Find("quality"), nullptr);
}

TEST(JpegOptions, CapsDoNotEnlargeUnlessAsked) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> args;
        bool noEnlarge;
    };
    const Case cases[] = {
        {{{"fit", "800x600"}}, true},
        {{{"long-edge", "1600"}}, true},
        {{{"enlarge", ""}, {"long-edge", "1600"}}, false},
        {{{"fit", "800x600"}, {"enlarge", ""}}, false},
        {{{"width", "1600"}}, false},
        {{{"height", "1600"}}, false},
        {{{"width", "1600"}, {"no-enlarge", ""}}, true},
        {{{"reduction", "50"}}, false},
    };
    for (const Case& c : cases) {
        TOutputOptionParser p;
        std::string trace;
        for (auto& [name, value] : c.args) {
            p.Apply(name, value);
            trace += std::string(name) + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(p.Options().Resize.NoEnlarge, c.noEnlarge);
    }
    // Both at once contradict each other, in either order.
    for (auto [first, second] : {std::pair{"enlarge", "no-enlarge"}, {"no-enlarge", "enlarge"}}) {
        TOutputOptionParser p;
        p.Apply(first);
        EXPECT_EQ(ErrorOf([&] { p.Apply(second); }), "--enlarge et --no-enlarge ne peuvent pas être utilisées ensemble");
    }
}

TEST(JpegOptions, OneResizeModeAtATime) {
    const char* modes[][2] = {{"reduction", "50"}, {"width", "100"}, {"height", "100"}, {"fit", "100x100"},
                              {"long-edge", "100"}};
    // Runs the 20 ordered pairs of different modes. The message names the mode applied first and
    // then the one refused, so both orders count.
    for (auto& a : modes)
        for (auto& b : modes) {
            // The same row twice is a repeated mode, which is allowed.
            if (&a == &b) continue;
            TOutputOptionParser p;
            p.Apply(a[0], a[1]);
            EXPECT_EQ(ErrorOf([&] { p.Apply(b[0], b[1]); }),
                      std::string("--") + a[0] + " et --" + b[0] +
                          " ne peuvent pas être utilisées ensemble : un seul redimensionnement à la fois "
                          "(--reduction, --width, --height, --fit ou --long-edge)");
        }
    // A bad value is reported as such, not as a second mode.
    TOutputOptionParser p;
    p.Apply("width", "100");
    // A width is already set, so both complaints would apply; the value has to be parsed before
    // the conflict is checked. rfind with position 0 tests for a prefix.
    EXPECT_EQ(ErrorOf([&] { p.Apply("fit", "0x10"); }).rfind("valeur incorrecte pour --fit : 0x10", 0), 0u);
    EXPECT_EQ(ErrorOf([&] { p.Apply("reduction", "101"); }), "valeur incorrecte pour --reduction : 101 (attendu 0 à 100)");
}

TEST(JpegOptions, KeepMetadataAndIccInEitherOrder) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> args;
        bool exif;
        TIccMode icc;
    };
    const Case cases[] = {
        {{}, false, TIccMode::Auto},
        {{{"keep-metadata", ""}}, true, TIccMode::Keep},
        {{{"strip-gps", ""}}, true, TIccMode::Keep},
        {{{"strip-gps", ""}, {"icc", "srgb"}}, true, TIccMode::Srgb},
        {{{"keep-metadata", ""}, {"icc", "srgb"}}, true, TIccMode::Srgb},
        {{{"icc", "drop"}, {"keep-metadata", ""}}, true, TIccMode::Drop},
        {{{"icc", "keep"}}, false, TIccMode::Keep},
        {{{"icc", "srgb"}}, false, TIccMode::Srgb},
    };
    for (const Case& c : cases) {
        TOutputOptionParser p;
        std::string trace;
        for (auto& [name, value] : c.args) {
            p.Apply(name, value);
            trace += std::string(name) + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(p.Options().Metadata.Exif, c.exif);
        EXPECT_EQ(p.Options().Metadata.Xmp, c.exif);
        EXPECT_EQ(p.Options().Metadata.Iptc, c.exif);
        EXPECT_EQ(p.Options().Metadata.Icc, c.icc);
    }
}
