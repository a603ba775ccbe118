// Conversions in bands: the same bytes as the whole picture gives, for
// every band height, on one thread or two, and memory bounded by the bands.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/Hostile.h"
#include "common/PipelineRecorder.h"
#include "common/TestUtil.h"
#include "convert/Bands.h"
#include "convert/BatchRun.h"
#include "convert/Pipeline.h"
#include "convert/scale/DctPrescale.h"
#include "formats/PngBuilder.h"
#include "formats/Registry.h"
#include "formats/pcx/PcxCodec.h"
#include "formats/targa/TargaCodec.h"
#include "platform/Jpeg.h"
#include "platform/PictureFormats.h"
#include "platform/Streams.h"

namespace {

using vx::TPictureSource;
using vx::TPipeline;
using vx::TResizeMode;
using vx::TScalingPath;

std::vector<std::uint8_t> Ppm(const vx::TBitmap& b, int maxValue) {
    std::string header = (maxValue > 0 ? "P6\n" : "P5\n") + std::to_string(b.Width()) + " " +
                         std::to_string(b.Height()) + "\n" + std::to_string(std::abs(maxValue)) + "\n";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    const int m = std::abs(maxValue);
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            const int channels = maxValue > 0 ? 3 : 1;
            for (int c = 0; c < channels; ++c) {
                const unsigned v = unsigned(row[3 * x + 2 - c]) * unsigned(m) / 255u;
                if (m > 255) out.push_back(std::uint8_t(v >> 8));
                out.push_back(std::uint8_t(v));
            }
        }
    }
    return out;
}

// A bitmap file of 24 bits, its rows bottom-up or top-down, gap bytes between
// the headers and the pixels (which the pixel offset skips); of 32 bits (the
// fourth byte 0x55, not alpha); or of 8 bits, indices into a table of
// `entries` colours (values past it black), the pixels right after the table.
std::vector<std::uint8_t> Bmp24(const vx::TBitmap& b, bool topDown, std::uint32_t gap = 0, int bpp = 24,
                                std::uint32_t entries = 0) {
    const std::uint32_t w = std::uint32_t(b.Width()), h = std::uint32_t(b.Height());
    const std::uint32_t bytes = std::uint32_t(bpp / 8);
    const std::uint32_t stride = (w * bytes + 3) & ~3u, offset = 54 + gap + entries * 4;
    std::vector<std::uint8_t> out;
    auto u16 = [&](std::uint32_t v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    out.push_back('B');
    out.push_back('M');
    u32(offset + stride * h);
    u32(0);
    u32(offset);
    u32(40);
    u32(w);
    u32(topDown ? std::uint32_t(-std::int32_t(h)) : h);
    u16(1);
    u16(std::uint32_t(bpp));
    u32(0);
    u32(0);
    u32(0);
    u32(0);
    u32(entries);
    u32(0);
    for (std::uint32_t i = 0; i < entries; ++i) u32(i * 0x010305u + 0x402010u);
    out.resize(offset, 0xEE);
    for (std::uint32_t i = 0; i < h; ++i) {
        const std::uint8_t* row = b.ScanLine(int(topDown ? i : h - 1 - i));
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = row + 3 * x;
            if (bpp == 8) out.push_back(std::uint8_t(p[0] ^ p[1] ^ p[2]));
            else out.insert(out.end(), p, p + 3);
            if (bpp == 32) out.push_back(0x55);
        }
        out.resize(out.size() + (stride - w * bytes), 0);
    }
    return out;
}

// A 24-bit TGA file without a colour map: uncompressed or run-length (one
// row's packets at a time, with an image identification field before the
// pixels), bottom-up or top-down.
std::vector<std::uint8_t> Tga24(const vx::TBitmap& b, bool topDown, bool runLength) {
    const int w = b.Width(), h = b.Height();
    std::vector<std::uint8_t> out = {3, 0, std::uint8_t(runLength ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8),
                                     24, std::uint8_t(topDown ? 0x20 : 0)};
    out.insert(out.end(), {'i', 'd', '!'});
    for (int i = 0; i < h; ++i) {
        const std::uint8_t* row = b.ScanLine(topDown ? i : h - 1 - i);
        if (runLength) vx::EncodeTargaRLE24({row, std::size_t(w) * 3}, out);
        else out.insert(out.end(), row, row + std::size_t(w) * 3);
    }
    return out;
}

// A 24-bit PCX file: three run-length planes a line, each line padded to an
// even length, one run going on from each line into the next.
std::vector<std::uint8_t> Pcx24(const vx::TBitmap& b) {
    const int w = b.Width(), h = b.Height();
    const int line = (w + 1) & ~1;
    std::vector<std::uint8_t> out(128, 0);
    out[0] = 10;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    out[8] = std::uint8_t(w - 1);
    out[9] = std::uint8_t((w - 1) >> 8);
    out[10] = std::uint8_t(h - 1);
    out[11] = std::uint8_t((h - 1) >> 8);
    out[65] = 3;
    out[66] = std::uint8_t(line);
    out[67] = std::uint8_t(line >> 8);
    std::vector<std::uint8_t> planes;
    for (int y = 0; y < h; ++y)
        for (int c = 2; c >= 0; --c) {
            for (int x = 0; x < w; ++x) planes.push_back(b.ScanLine(y)[3 * x + c]);
            planes.resize(planes.size() + std::size_t(line - w), 7);
        }
    vx::EncodePcxRow(planes, out);  // one run across the lines
    return out;
}

// A Deflate-compressed TIFF in strips (a layout the own reader hands to
// libtiff): RGB, or gray from the green byte; an orientation tag when given.
std::vector<std::uint8_t> DeflateTiff(const vx::TBitmap& b, std::uint32_t rowsPerStrip, bool gray,
                                      std::uint16_t orientation = 0) {
    const std::uint32_t w = std::uint32_t(b.Width()), h = std::uint32_t(b.Height());
    const std::uint16_t spp = gray ? 1 : 3;
    std::vector<std::vector<std::uint8_t>> strips;
    for (std::uint32_t y0 = 0; y0 < h; y0 += rowsPerStrip) {
        pngtest::Bytes raw;
        for (std::uint32_t y = y0; y < std::min(h, y0 + rowsPerStrip); ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* p = b.ScanLine(int(y)) + 3 * x;
                if (gray) raw.push_back(p[1]);
                else raw.insert(raw.end(), {p[2], p[1], p[0]});
            }
        strips.push_back(pngtest::Deflate(raw));
    }
    struct Entry {
        std::uint16_t tag, type;
        std::vector<std::uint32_t> values;
    };
    std::vector<Entry> entries = {{256, 4, {w}}, {257, 4, {h}}, {258, 3, std::vector<std::uint32_t>(spp, 8)},
                                  {259, 3, {8}}, {262, 3, {gray ? 1u : 2u}}, {273, 4, {}},
                                  {277, 3, {spp}}, {278, 4, {rowsPerStrip}}, {279, 4, {}}, {284, 3, {1}}};
    if (orientation) entries.insert(entries.begin() + 6, Entry{274, 3, {orientation}});
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [](std::vector<std::uint8_t>& v, std::uint32_t x, int bytes) {
        for (int i = 0; i < bytes; ++i) v.push_back(std::uint8_t(x >> (8 * i)));
    };
    // Arrays too long for their entry follow the directory, then the strips.
    std::uint32_t next = 8 + 2 + 12 * std::uint32_t(entries.size()) + 4;
    std::uint32_t data = next;
    for (const Entry& e : entries) {
        const std::size_t n = e.tag == 273 || e.tag == 279 ? strips.size() : e.values.size();
        if (n * (e.type == 3 ? 2 : 4) > 4) data += std::uint32_t(n * (e.type == 3 ? 2 : 4));
    }
    for (Entry& e : entries)
        for (const auto& st : strips) {
            if (e.tag == 273) e.values.push_back(data), data += std::uint32_t(st.size());
            if (e.tag == 279) e.values.push_back(std::uint32_t(st.size()));
        }
    std::vector<std::uint8_t> arrays;
    put(out, std::uint32_t(entries.size()), 2);
    for (const Entry& e : entries) {
        const int size = e.type == 3 ? 2 : 4;
        put(out, e.tag, 2);
        put(out, e.type, 2);
        put(out, std::uint32_t(e.values.size()), 4);
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t v : e.values) put(bytes, v, size);
        if (bytes.size() <= 4) {
            bytes.resize(4, 0);
            out.insert(out.end(), bytes.begin(), bytes.end());
        } else {
            put(out, next + std::uint32_t(arrays.size()), 4);
            arrays.insert(arrays.end(), bytes.begin(), bytes.end());
        }
    }
    put(out, 0, 4);
    out.insert(out.end(), arrays.begin(), arrays.end());
    for (const auto& st : strips) out.insert(out.end(), st.begin(), st.end());
    return out;
}

struct Scale {
    const char* name;
    TScalingPath rule;
    TResizeMode mode;
    int value;
    std::uint64_t maxBytes;
    vx::TResampler resampler = vx::TResampler::Default;
};

// Every streamed file against the whole picture its reader gives, for
// every scale the bands handle and band heights from one row to more than
// the picture.
TEST(Bands, EveryBandHeightGivesTheBytesOfTheWholePicture) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    const vx::TBitmap picture = vxtest::PatternBitmap(123, 77);
    vxtest::WriteFileBytes(dir.File("p.jpg"), vx::EncodeJpeg(picture, 92));
    vx::TJpegEncodeSettings gray;
    gray.Grayscale = true;
    vxtest::WriteFileBytes(dir.File("g.jpeg"), vx::EncodeJpeg(picture, 85, gray));
    vxtest::WriteFileBytes(dir.File("p.ppm"), Ppm(picture, 255));
    vxtest::WriteFileBytes(dir.File("w.ppm"), Ppm(picture, 1000));
    vxtest::WriteFileBytes(dir.File("g.pgm"), Ppm(picture, -200));
    vxtest::WriteFileBytes(dir.File("up.bmp"), Bmp24(picture, false));
    vxtest::WriteFileBytes(dir.File("down.bmp"), Bmp24(picture, true, 10));
    vxtest::WriteFileBytes(dir.File("p8.bmp"), Bmp24(picture, false, 0, 8, 200));
    vxtest::WriteFileBytes(dir.File("p32.bmp"), Bmp24(picture, true, 0, 32));
    vxtest::WriteFileBytes(dir.File("up.tga"), Tga24(picture, false, false));
    vxtest::WriteFileBytes(dir.File("down.tga"), Tga24(picture, true, false));
    vxtest::WriteFileBytes(dir.File("rle.tga"), Tga24(picture, true, true));
    vxtest::WriteFileBytes(dir.File("p.pcx"), Pcx24(picture));
    {
        // Noise, tall: the readers' buffers refill many times inside the picture.
        vx::TBitmap noise(61, 1500, vx::TPixelFormat::pf24bit);
        std::uint32_t state = 99;
        for (int y = 0; y < noise.Height(); ++y)
            for (int i = 0; i < noise.Width() * 3; ++i) {
                state = state * 1664525u + 1013904223u;
                noise.ScanLine(y)[i] = std::uint8_t(state >> 24);
            }
        vxtest::WriteFileBytes(dir.File("noise.pcx"), Pcx24(noise));
        vxtest::WriteFileBytes(dir.File("noise.tga"), Tga24(noise, true, true));
    }
    const pngtest::Samples rgb = pngtest::MakeSamples(123, 77, 8, 2);
    vxtest::WriteFileBytes(dir.File("p.png"), pngtest::PngBuilder().Ihdr(123, 77, 8, 2).Image(rgb, false, 3).Iend().Build());
    // A gamma other than the display's goes through the reader's table.
    vxtest::WriteFileBytes(dir.File("gamma.png"),
                           pngtest::PngBuilder().Ihdr(123, 77, 8, 2).Gama(70000).Image(rgb, false).Iend().Build());
    // Gray levels through the gray ramp as the image data finds it: a gamma
    // after the data changes nothing.
    const pngtest::Samples gray8 = pngtest::MakeSamples(123, 77, 8, 0);
    vxtest::WriteFileBytes(dir.File("g.png"), pngtest::PngBuilder().Ihdr(123, 77, 8, 0).Image(gray8, false, 3).Iend().Build());
    vxtest::WriteFileBytes(dir.File("ggamma.png"), pngtest::PngBuilder()
                                                       .Ihdr(123, 77, 8, 0)
                                                       .Gama(60000)
                                                       .Image(gray8, false)
                                                       .Gama(200000)
                                                       .Iend()
                                                       .Build());
    // The other PNG kinds: 16-bit RGB through the gamma table, gray of every
    // depth through the gray ramp, palette indices through the palette as it
    // stands at the image data (set under the gamma of its time, a second
    // palette replacing the first, fewer entries than the depth allows).
    const auto writePng = [&](const char* name, std::uint8_t depth, std::uint8_t type, unsigned entries = 0,
                              std::uint32_t gamma = 0, bool twoPalettes = false) {
        const pngtest::Samples samples = pngtest::MakeSamples(123, 77, depth, type, entries);
        pngtest::PngBuilder b;
        b.Ihdr(123, 77, depth, type);
        if (gamma) b.Gama(gamma);
        for (int n = twoPalettes ? 2 : (type == 3 ? 1 : 0); n > 0; --n) {
            pngtest::Bytes plte(3 * std::size_t(entries));
            for (std::size_t i = 0; i < plte.size(); ++i) plte[i] = std::uint8_t(i * (n == 1 ? 37 : 11) + i / 3);
            b.Chunk("PLTE", plte);
            if (twoPalettes && n == 2) b.Gama(200000);
        }
        vxtest::WriteFileBytes(dir.File(name), b.Image(samples, false, 2).Iend().Build());
    };
    // libtiff's layouts: strips decoded in bands of whole strips.
    vxtest::WriteFileBytes(dir.File("deflate.tif"), DeflateTiff(picture, 10, false));
    vxtest::WriteFileBytes(dir.File("gdeflate.tif"), DeflateTiff(picture, 77, true, 1));
    for (const char* name : {"jpeg.tif", "g4.tif", "bigtiff.tif"})
        vxtest::WriteFileBytes(dir.File(name), vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/tiff/" + name));
    writePng("rgb16.png", 16, 2, 0, 70000);
    writePng("g16.png", 16, 0, 0, 60000);
    writePng("g1.png", 1, 0);
    writePng("g2.png", 2, 0, 0, 45000);
    writePng("g4.png", 4, 0);
    writePng("p1.png", 1, 3, 2);
    writePng("p2.png", 2, 3, 4, 50000);
    writePng("p4.png", 4, 3, 12);
    writePng("p8.png", 8, 3, 200, 80000, true);
    const struct {
        const char* file;
        int reader;
    } files[] = {{"deflate.tif", vx::kReaderLists}, {"gdeflate.tif", vx::bfRegistry}, {"jpeg.tif", vx::kReaderLists},
                 {"g4.tif", vx::kReaderLists}, {"bigtiff.tif", vx::kReaderLists},
                 {"rgb16.png", vx::kReaderLists}, {"rgb16.png", vx::bfPng}, {"g16.png", vx::kReaderLists},
                 {"g16.png", vx::bfPng},          {"g1.png", vx::kReaderLists}, {"g1.png", vx::bfPng},
                 {"g2.png", vx::kReaderLists},    {"g2.png", vx::bfPng},    {"g4.png", vx::kReaderLists},
                 {"g4.png", vx::bfPng},           {"p1.png", vx::kReaderLists}, {"p1.png", vx::bfPng},
                 {"p2.png", vx::kReaderLists},    {"p2.png", vx::bfPng},    {"p4.png", vx::kReaderLists},
                 {"p4.png", vx::bfPng},           {"p8.png", vx::kReaderLists}, {"p8.png", vx::bfPng},
                 {"p.jpg", vx::kReaderLists}, {"p.jpg", vx::bfJpg},      {"g.jpeg", vx::bfRegistry},
                 {"p.ppm", vx::kReaderLists}, {"w.ppm", vx::kReaderLists}, {"g.pgm", vx::bfRegistry},
                 {"p.png", vx::kReaderLists}, {"p.png", vx::bfPng},          {"gamma.png", vx::bfPng},
                 {"g.png", vx::kReaderLists},  {"g.png", vx::bfPng},          {"ggamma.png", vx::kReaderLists},
                 {"ggamma.png", vx::bfPng},
                 {"up.bmp", vx::kReaderLists}, {"up.bmp", vx::bfBmp},         {"down.bmp", vx::kReaderLists},
                 {"down.bmp", vx::bfBmp},      {"p8.bmp", vx::kReaderLists},  {"p8.bmp", vx::bfBmp},
                 {"p32.bmp", vx::kReaderLists}, {"p32.bmp", vx::bfBmp},      {"up.tga", vx::kReaderLists}, {"up.tga", vx::bfTga},
                 {"down.tga", vx::bfTga},      {"rle.tga", vx::kReaderLists}, {"rle.tga", vx::bfTga},
                 {"p.pcx", vx::kReaderLists},  {"p.pcx", vx::bfPcx},         {"noise.pcx", vx::kReaderLists},
                 {"noise.pcx", vx::bfPcx},     {"noise.tga", vx::kReaderLists}, {"noise.tga", vx::bfTga}};
    const Scale scales[] = {
        {"convert 100", TScalingPath::Convert, TResizeMode::Percent, 100, 0},
        {"convert 33", TScalingPath::Convert, TResizeMode::Percent, 33, 0},
        {"convert width", TScalingPath::Convert, TResizeMode::Width, 250, 0},
        {"batch 50", TScalingPath::Batch, TResizeMode::Percent, 50, 0},
        {"batch 1", TScalingPath::Batch, TResizeMode::Percent, 1, 0},
        {"batch 100", TScalingPath::Batch, TResizeMode::Percent, 100, 0},
        {"size target", TScalingPath::Batch, TResizeMode::Percent, 67, 3000},
        {"lanczos3 33", TScalingPath::Convert, TResizeMode::Percent, 33, 0, vx::TResampler::Lanczos3},
        {"lanczos3 width", TScalingPath::Batch, TResizeMode::Width, 40, 0, vx::TResampler::Lanczos3},
        {"lanczos3 same", TScalingPath::Convert, TResizeMode::Percent, 100, 0, vx::TResampler::Lanczos3},
        {"lanczos3 enlarged", TScalingPath::Convert, TResizeMode::Width, 250, 0, vx::TResampler::Lanczos3},
        {"area 10", TScalingPath::Batch, TResizeMode::Width, 12, 0, vx::TResampler::Box},
        {"area 61", TScalingPath::Convert, TResizeMode::Percent, 61, 0, vx::TResampler::Box},
    };
    for (const auto& f : files) {
        for (const Scale& s : scales) {
            TPipeline p;
            p.Rule = s.rule;
            p.Output.Resize.Mode = s.mode;
            p.Output.Resize.Percent = s.value;
            p.Output.Resize.Width = s.value;
            p.Output.MaxBytes = s.maxBytes;
            p.Output.Resampler = s.resampler;
            p.Source = TPictureSource::FromFile(dir.File(f.file), f.reader);
            // The whole picture: the reader's, as the held path has it.
            TPipeline held = p;
            const vx::TBitmap whole = f.reader == vx::kReaderLists || f.reader == vx::bfRegistry
                                          ? vx::ReadWorkingPicture(dir.File(f.file))
                                          : vx::ReadBatchPicture(dir.File(f.file), f.reader);
            held.Source = TPictureSource::FromPicture(whole);
            std::vector<std::uint8_t> expected = vx::RunPipeline(held).Bytes;
            // Lanczos-3 below half a JPEG's size decodes it at a reduced DCT
            // scale (DctPrescale_test): its bands must agree with each other.
            const bool jpeg = std::string(f.file).find(".jp") != std::string::npos;
            if (jpeg && s.resampler == vx::TResampler::Lanczos3 &&
                vx::DctPrescaleNumerator(whole.Width(), whole.Height(),
                                         vx::ScaledSize(whole.Width(), whole.Height(), p.Output.Resize, s.rule)) < 8) {
                TPipeline first = p;
                first.BandRows = 1;
                expected = vx::RunPipeline(first).Bytes;
            }
            for (const int band : {1, 2, 7, 16, 1000}) {
                for (const bool twoThreads : {false, true}) {
                    p.BandRows = band;
                    p.TwoThreads = twoThreads;
                    vxtest::PipelineRecorder recorder;
                    const std::vector<std::uint8_t> got = vx::RunPipeline(p).Bytes;
                    EXPECT_EQ(got, expected) << f.file << ", " << s.name << ", band " << band << ", "
                                             << (twoThreads ? "two threads" : "one thread");
                    ASSERT_EQ(recorder.Runs().size(), 1u);
                    EXPECT_FALSE(recorder.Runs()[0].Whole) << f.file << ", " << s.name;
                }
            }
        }
    }
}

// Every fixture of the formats that flow in rows: the bytes (or the error)
// of the whole picture its reader gives, at two scales and three band
// heights. Which of them flow is the readers' business; at least some must.
TEST(Bands, TheFixturesGiveTheBytesOfTheWholePicture) {
    vx::InitializeFormats();
    int streamed = 0, files = 0;
    for (const char* folder : {"tiff", "png", "pngsuite", "jpeg", "netpbm", "metadata", "bmp", "targa", "pcx"}) {
        for (const std::string& name : vxtest::ListDir(std::string(VX_TEST_DATA) + "/" + folder)) {
            const std::string path = std::string(VX_TEST_DATA) + "/" + folder + "/" + name;
            const std::string ext = vx::PictureExtension(name);
            if (!vx::FindReaderByExtension(ext)) continue;
            ++files;
            std::string wholeError;
            vx::TBitmap whole;
            vx::TPictureMetadata metadata;
            try {
                whole = vx::ReadWorkingPicture(path, &metadata);
            } catch (const std::exception& e) {
                wholeError = e.what();
            }
            for (const int percent : {100, 37}) {
                for (const int band : {1, 3, 16}) {
                    TPipeline p;
                    p.Source = TPictureSource::FromFile(path);
                    p.Output.Resize.Percent = percent;
                    p.BandRows = band;
                    vxtest::PipelineRecorder recorder;
                    std::vector<std::uint8_t> got;
                    std::string error;
                    try {
                        got = vx::RunPipeline(p).Bytes;
                    } catch (const std::exception& e) {
                        error = e.what();
                    }
                    if (!wholeError.empty()) {
                        EXPECT_EQ(error, wholeError) << path;
                        continue;
                    }
                    if (!recorder.Runs().empty() && !recorder.Runs()[0].Whole) ++streamed;
                    TPipeline held = p;
                    held.Source = TPictureSource::FromPicture(whole);
                    std::vector<std::uint8_t> expected;
                    std::string heldError;
                    try {
                        expected = vx::RunPipeline(held).Bytes;
                    } catch (const std::exception& e) {
                        heldError = e.what();
                    }
                    EXPECT_EQ(error, heldError) << path;
                    EXPECT_TRUE(got == expected) << path << " at " << percent << " %, band " << band;
                }
            }
        }
    }
    EXPECT_GT(files, 50);
    EXPECT_GT(streamed, 60);
}

// Pictures that cannot flow in rows are held, with the same bytes as before.
TEST(Bands, TurnedProgressiveAndWholePictureScalesAreHeld) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    const vx::TBitmap picture = vxtest::PatternBitmap(64, 40);
    vx::TJpegEncodeSettings progressive;
    progressive.Progressive = true;
    vxtest::WriteFileBytes(dir.File("prog.jpg"), vx::EncodeJpeg(picture, 90, progressive));
    vxtest::WriteFileBytes(dir.File("plain.jpg"), vx::EncodeJpeg(picture, 90));
    const pngtest::Samples rgb = pngtest::MakeSamples(64, 40, 8, 2);
    const pngtest::Bytes key = {0, 10, 0, 20, 0, 30};
    vxtest::WriteFileBytes(dir.File("late-trns.png"),
                           pngtest::PngBuilder().Ihdr(64, 40, 8, 2).Image(rgb, false).Chunk("tRNS", key).Iend().Build());
    vxtest::WriteFileBytes(dir.File("adam7.png"), pngtest::SimplePng(rgb, true));
    // A palette after a gray picture's data becomes its levels.
    const pngtest::Samples gray8 = pngtest::MakeSamples(64, 40, 8, 0);
    pngtest::Bytes plte(256 * 3);
    for (std::size_t i = 0; i < plte.size(); ++i) plte[i] = std::uint8_t(255 - i / 3);
    vxtest::WriteFileBytes(dir.File("late-plte.png"),
                           pngtest::PngBuilder().Ihdr(64, 40, 8, 0).Image(gray8, false).Chunk("PLTE", plte).Iend().Build());
    // Paletted: a second palette after the data, indices past the palette's
    // end (on the picture's last row: the rows before it have flowed), no
    // palette at all.
    pngtest::Samples indices = pngtest::MakeSamples(64, 40, 8, 3, 100);
    indices.v.back() = 150;
    const pngtest::Bytes plte100(plte.begin(), plte.begin() + 300);
    vxtest::WriteFileBytes(dir.File("pal-late.png"), pngtest::PngBuilder()
                                                         .Ihdr(64, 40, 8, 3)
                                                         .Chunk("PLTE", plte100)
                                                         .Image(pngtest::MakeSamples(64, 40, 8, 3, 100), false)
                                                         .Chunk("PLTE", plte)
                                                         .Iend()
                                                         .Build());
    vxtest::WriteFileBytes(dir.File("pal-past.png"),
                           pngtest::PngBuilder().Ihdr(64, 40, 8, 3).Chunk("PLTE", plte100).Image(indices, false).Iend().Build());
    vxtest::WriteFileBytes(dir.File("pal-none.png"),
                           pngtest::PngBuilder().Ihdr(64, 40, 4, 3).Image(pngtest::MakeSamples(64, 40, 4, 3), false).Iend().Build());
    // A TIFF through libtiff whose rows must be turned.
    vxtest::WriteFileBytes(dir.File("turned.tif"), DeflateTiff(picture, 8, false, 6));
    const struct {
        const char* file;
        vx::TResampler resampler;
        int reader = vx::kReaderLists;
    } cases[] = {{"turned.tif", vx::TResampler::Default},
                 {"late-trns.png", vx::TResampler::Default},
                 {"late-plte.png", vx::TResampler::Default},
                 {"pal-late.png", vx::TResampler::Default},
                 {"pal-late.png", vx::TResampler::Default, vx::bfPng},
                 {"pal-past.png", vx::TResampler::Default},
                 {"pal-past.png", vx::TResampler::Default, vx::bfPng},
                 {"pal-none.png", vx::TResampler::Default},
                 {"pal-none.png", vx::TResampler::Default, vx::bfPng},
                 {"adam7.png", vx::TResampler::Default},
                 {"prog.jpg", vx::TResampler::Default},
                 {"prog.jpg", vx::TResampler::Lanczos3}};
    for (const auto& c : cases) {
        TPipeline p;
        p.Source = TPictureSource::FromFile(dir.File(c.file), c.reader);
        p.Output.Resize.Mode = TResizeMode::Percent;
        p.Output.Resize.Percent = 50;
        p.Output.Resampler = c.resampler;
        vxtest::PipelineRecorder recorder;
        const std::vector<std::uint8_t> got = vx::RunPipeline(p).Bytes;
        ASSERT_EQ(recorder.Runs().size(), 1u);
        EXPECT_TRUE(recorder.Runs()[0].Whole) << c.file;
        const vx::TBitmap whole = c.reader == vx::kReaderLists ? vx::ReadWorkingPicture(dir.File(c.file))
                                                               : vx::ReadBatchPicture(dir.File(c.file), c.reader);
        p.Source = TPictureSource::FromPicture(whole);
        EXPECT_EQ(got, vx::RunPipeline(p).Bytes) << c.file;
    }
}

// libtiff decodes about 8 MiB of pixels at a time, in whole strips: a tall
// picture takes several such bands, the last one short, which any band
// height of the run must cross as the whole-picture load does.
TEST(Bands, ALibraryTiffFlowsAcrossItsDecodedBands) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    const vx::TBitmap picture = vxtest::PatternBitmap(40, 60000);
    vxtest::WriteFileBytes(dir.File("tall.tif"), DeflateTiff(picture, 7, false));
    for (const int percent : {50, 100}) {
        TPipeline p;
        p.Source = TPictureSource::FromFile(dir.File("tall.tif"));
        p.Output.Resize.Percent = percent;
        TPipeline held = p;
        const vx::TBitmap whole = vx::ReadWorkingPicture(dir.File("tall.tif"));
        held.Source = TPictureSource::FromPicture(whole);
        const std::vector<std::uint8_t> expected = vx::RunPipeline(held).Bytes;
        for (const int band : {16, 1000})
            for (const bool twoThreads : {false, true}) {
                p.BandRows = band;
                p.TwoThreads = twoThreads;
                vxtest::PipelineRecorder recorder;
                EXPECT_EQ(vx::RunPipeline(p).Bytes, expected) << percent << "%, band " << band;
                ASSERT_EQ(recorder.Runs().size(), 1u);
                EXPECT_FALSE(recorder.Runs()[0].Whole);
            }
    }
}

// The picture limit bounds what is held: a picture above it converts in
// bands, and the same picture is refused where it must be held whole.
TEST(Bands, ThePictureLimitAppliesToWhatIsHeld) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    const vx::TBitmap picture = vxtest::PatternBitmap(1000, 700);  // 2.1 MB at 24 bits
    vxtest::WriteFileBytes(dir.File("big.jpg"), vx::EncodeJpeg(picture, 80));
    vxtest::PictureLimit limit(1 << 20);
    TPipeline p;
    p.Source = TPictureSource::FromFile(dir.File("big.jpg"));
    p.Output.Resize.Percent = 50;
    const vx::TJpegOutput out = vx::RunPipeline(p);
    EXPECT_EQ(out.Width, 500);
    p.Output.Resampler = vx::TResampler::Lanczos3;
    EXPECT_EQ(vx::RunPipeline(p).Width, 500);
    // A host that sees the scaled picture has the picture held.
    p.Scaled = [](const vx::TBitmap&) {};
    EXPECT_THROW(vx::RunPipeline(p), vx::EOutOfMemory);
}

// A damaged file gives in bands what it gives whole: the reader's error, or
// (a JPEG cut inside its data) the same bytes and the same note that the
// file was cut, on either thread.
TEST(Bands, ADamagedFileGivesWhatTheWholePictureGives) {
    vx::InitializeFormats();
    vxtest::TempDir dir;
    std::vector<std::uint8_t> jpeg = vx::EncodeJpeg(vxtest::PatternBitmap(300, 200), 90);
    jpeg.resize(jpeg.size() / 2);  // cut inside the entropy-coded data
    vxtest::WriteFileBytes(dir.File("cut.jpg"), jpeg);
    const pngtest::Samples rgb = pngtest::MakeSamples(300, 200, 8, 2);
    pngtest::Bytes png = pngtest::PngBuilder().Ihdr(300, 200, 8, 2).Image(rgb, false, 4).Iend().Build();
    png.resize(png.size() * 2 / 3);  // cut inside an IDAT chunk
    vxtest::WriteFileBytes(dir.File("cut.png"), png);
    pngtest::Bytes crc = pngtest::PngBuilder().Ihdr(300, 200, 8, 2).Image(rgb, false, 4).Iend().Build();
    crc[pngtest::FindChunkData(crc, "IDAT").offset + 5] ^= 1;  // a CRC that no longer matches
    vxtest::WriteFileBytes(dir.File("crc.png"), crc);
    std::vector<std::uint8_t> bmp = Bmp24(vxtest::PatternBitmap(300, 200), false);
    bmp.resize(bmp.size() - 100);  // the first row (last in the file) cut
    vxtest::WriteFileBytes(dir.File("cut.bmp"), bmp);
    // Run-length data cut inside a pixel: white after it for the lists'
    // reader, black for the batch's; uncompressed data cut: the lists'
    // reader refuses it.
    const vx::TBitmap tga = vxtest::PatternBitmap(300, 200);
    std::vector<std::uint8_t> rle = Tga24(tga, true, true);
    rle.resize(rle.size() / 2 + 1);
    vxtest::WriteFileBytes(dir.File("cut-rle.tga"), rle);
    std::vector<std::uint8_t> raw = Tga24(tga, false, false);
    raw.resize(raw.size() - 1000);
    vxtest::WriteFileBytes(dir.File("cut.tga"), raw);
    std::vector<std::uint8_t> pcx = Pcx24(tga);
    pcx.resize(pcx.size() / 2);  // the rest of the picture from zero lines
    vxtest::WriteFileBytes(dir.File("cut.pcx"), pcx);
    // libtiff's layouts: a strip past the end of the file, damaged Deflate
    // data inside the picture.
    std::vector<std::uint8_t> tif = DeflateTiff(tga, 10, false);
    vxtest::WriteFileBytes(dir.File("damaged.tif"), tif);
    tif.resize(tif.size() * 2 / 3);
    vxtest::WriteFileBytes(dir.File("cut.tif"), tif);
    tif = vxtest::ReadFileBytes(dir.File("damaged.tif"));
    for (std::size_t i = tif.size() / 2; i < tif.size() / 2 + 40; ++i) tif[i] = std::uint8_t(tif[i] ^ 0x5A);
    vxtest::WriteFileBytes(dir.File("damaged.tif"), tif);
    const struct {
        const char* name;
        int reader;
    } files[] = {{"cut.tif", vx::kReaderLists}, {"damaged.tif", vx::kReaderLists}, {"cut.pcx", vx::kReaderLists}, {"cut.pcx", vx::bfPcx}, {"cut.jpg", vx::kReaderLists},     {"cut.png", vx::kReaderLists}, {"crc.png", vx::kReaderLists},
                 {"cut.bmp", vx::kReaderLists},     {"cut.bmp", vx::bfBmp},        {"cut-rle.tga", vx::kReaderLists},
                 {"cut-rle.tga", vx::bfTga},        {"cut.tga", vx::kReaderLists}, {"cut.tga", vx::bfTga}};
    for (const auto& [name, reader] : files) {
        std::string wholeError;
        vx::TBitmap whole;
        vx::TOpenedPicture opened;
        try {
            if (reader == vx::kReaderLists) whole = vx::ReadWorkingPicture(dir.File(name), nullptr, &opened);
            else whole = vx::ReadBatchPicture(dir.File(name), reader);
        } catch (const std::exception& e) {
            wholeError = e.what();
        }
        if (std::string(name) == "cut.jpg") {
            EXPECT_TRUE(opened.Truncated);
        }
        std::vector<std::uint8_t> expected;
        if (wholeError.empty()) {
            TPipeline held;
            held.Source = TPictureSource::FromPicture(whole);
            expected = vx::RunPipeline(held).Bytes;
        }
        for (const bool twoThreads : {false, true}) {
            TPipeline p;
            p.Source = TPictureSource::FromFile(dir.File(name), reader);
            p.TwoThreads = twoThreads;
            int loads = 0;
            bool truncated = false;
            p.Loaded = [&](const vx::TOpenedPicture& o) {
                ++loads;
                truncated = o.Truncated;
            };
            try {
                EXPECT_EQ(vx::RunPipeline(p).Bytes, expected) << name << ", reader " << reader;
                EXPECT_TRUE(wholeError.empty()) << name << ": no error";
                EXPECT_EQ(loads, 1) << name;
                EXPECT_EQ(truncated, opened.Truncated) << name;
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), wholeError) << name;
            }
        }
    }
    // The cut JPEG is one whose rows come in bands.
    vx::TPictureMetadata metadata;
    EXPECT_TRUE(vx::OpenRowSource(dir.File("cut.jpg"), vx::kReaderLists, metadata));
    EXPECT_TRUE(vx::OpenRowSource(dir.File("cut-rle.tga"), vx::kReaderLists, metadata));
    EXPECT_TRUE(vx::OpenRowSource(dir.File("cut-rle.tga"), vx::bfTga, metadata));
    EXPECT_TRUE(vx::OpenRowSource(dir.File("cut.pcx"), vx::bfPcx, metadata));
}

// A tall picture converts in an address space that could not hold it:
// the child process gets its current size plus 48 MiB, the picture's 24-bit
// pixels alone take 96 MB.
TEST(Bands, ATallPictureConvertsInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and the address sanitizer do not mix";
#else
    vx::InitializeFormats();
    vxtest::TempDir dir;
    const int width = 1000, height = 32000;
    {
        // Written a band at a time, so the test itself never holds it either.
        vx::TJpegRowEncoder encoder(width, height, 75, vx::TJpegEncodeSettings{});
        const vx::TBitmap band = vxtest::PatternBitmap(width, 64);
        std::vector<const std::uint8_t*> rows(64);
        for (int i = 0; i < 64; ++i) rows[std::size_t(i)] = band.ScanLine(i);
        for (int y = 0; y < height; y += 64) encoder.Write(rows.data(), 64);
        vxtest::WriteFileBytes(dir.File("tall.jpg"), encoder.Finish());
    }
    const auto convertUnderLimit = [&](vx::TResampler resampler, bool held) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::ifstream status("/proc/self/status");
            std::string line;
            std::uint64_t vmKb = 0;
            while (std::getline(status, line))
                if (line.rfind("VmSize:", 0) == 0) vmKb = std::stoull(line.substr(7));
            const rlim_t limit = rlim_t(vmKb) * 1024 + (rlim_t(48) << 20);
            const rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_AS, &rl);
            int code = 0;
            try {
                TPipeline p;
                p.Source = TPictureSource::FromFile(dir.File("tall.jpg"));
                p.Rule = TScalingPath::Batch;
                p.Output.Resize.Percent = 50;
                p.Output.Resampler = resampler;
                if (held) p.Scaled = [](const vx::TBitmap&) {};
                code = vx::RunPipeline(p).Height == height / 2 ? 0 : 3;
            } catch (...) {
                code = 4;
            }
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    };
    // The batch's memory budget counts what the run holds: within the bound
    // it is shown to run under, far below the whole picture; nothing for a
    // run that holds the picture (its own estimate applies).
    for (const vx::TResampler resampler : {vx::TResampler::Default, vx::TResampler::Lanczos3}) {
        TPipeline p;
        p.Source = TPictureSource::FromFile(dir.File("tall.jpg"), vx::bfJpg);
        p.Rule = TScalingPath::Batch;
        p.Output.Resize.Percent = 50;
        p.Output.Resampler = resampler;
        const std::uint64_t banded = vx::BandedRunMemory(p);
        EXPECT_GT(banded, std::uint64_t(width) * 3 * 16);
        EXPECT_LT(banded, std::uint64_t(48) << 20);
        p.Scaled = [](const vx::TBitmap&) {};
        EXPECT_EQ(vx::BandedRunMemory(p), 0u);
    }
    EXPECT_EQ(convertUnderLimit(vx::TResampler::Default, false), 0);  // the box average, in bands
    EXPECT_EQ(convertUnderLimit(vx::TResampler::Lanczos3, false), 0);
    // The bound is one the whole picture does not fit in.
    EXPECT_EQ(convertUnderLimit(vx::TResampler::Default, true), 4);
#endif
}

}  // namespace
