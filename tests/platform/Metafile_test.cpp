// Metafile playback: WMF and EMF files built as bytes here, drawn into bitmaps,
// checked pixel by pixel; damaged files must end cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "platform/Bitmap.h"
#include "platform/Metafile.h"
#include "platform/MetafileHeader.h"
#include "platform/MetafilePlayer.h"
#include "platform/Streams.h"

namespace {

using vx::TBitmap;
using vx::TColor;
using vx::TRect;
using Bytes = std::vector<std::uint8_t>;

constexpr TColor kRed = vx::clRed, kBlue = vx::clBlue, kWhite = vx::clWhite, kBlack = vx::clBlack;
constexpr TColor kGreen = 0x00FF00;


// A bottom-up 24-bit DIB (header and pixels); rows given top row first.
Bytes Dib24(int w, int h, const std::vector<TColor>& topFirst) {
    Bytes b;
    vxtest::AppendU32LE(b, 40);
    vxtest::AppendU32LE(b, std::uint32_t(w));
    vxtest::AppendU32LE(b, std::uint32_t(h));
    vxtest::AppendU16LE(b, 1);
    vxtest::AppendU16LE(b, 24);
    vxtest::AppendU32LE(b, 0);
    for (int i = 0; i < 5; ++i) vxtest::AppendU32LE(b, 0);
    const int stride = (w * 3 + 3) / 4 * 4;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const TColor c = topFirst[std::size_t(y * w + x)];
            b.push_back(vx::GetBValue(c));
            b.push_back(vx::GetGValue(c));
            b.push_back(vx::GetRValue(c));
        }
        for (int p = w * 3; p < stride; ++p) b.push_back(0);
    }
    return b;
}

// Builds a WMF: placeable header (or none), standard header, records, EOF.
// Helpers take the drawing call's arguments in their natural order and store
// them reversed, as the format does.
class Wmf {
public:
    // Placeable with a bounding box in logical units and units per inch.
    static Wmf Placeable(int l, int t, int r, int b, int inch) {
        Wmf w;
        w.placeable_ = true;
        w.box_[0] = l;
        w.box_[1] = t;
        w.box_[2] = r;
        w.box_[3] = b;
        w.inch_ = inch;
        return w;
    }
    static Wmf Plain() { return Wmf(); }

    Wmf& Rec(unsigned function, std::initializer_list<int> words) {
        vxtest::AppendU32LE(records_, std::uint32_t(3 + words.size()));
        vxtest::AppendU16LE(records_, function);
        for (int v : words) vxtest::AppendU16LE(records_, unsigned(v));
        return *this;
    }
    // A record with raw parameter bytes (padded to whole words).
    Wmf& Raw(unsigned function, Bytes params) {
        if (params.size() & 1) params.push_back(0);
        vxtest::AppendU32LE(records_, std::uint32_t(3 + params.size() / 2));
        vxtest::AppendU16LE(records_, function);
        records_.insert(records_.end(), params.begin(), params.end());
        return *this;
    }
    // Appends bytes as they are (damaged records).
    Wmf& Append(const Bytes& b) {
        records_.insert(records_.end(), b.begin(), b.end());
        return *this;
    }
    Wmf& Objects(int n) {
        objects_ = n;
        return *this;
    }

    Wmf& MapMode(int m) { return Rec(0x0103, {m}); }
    Wmf& WindowOrg(int x, int y) { return Rec(0x020B, {y, x}); }
    Wmf& WindowExt(int x, int y) { return Rec(0x020C, {y, x}); }
    Wmf& ViewportOrg(int x, int y) { return Rec(0x020D, {y, x}); }
    Wmf& ViewportExt(int x, int y) { return Rec(0x020E, {y, x}); }
    Wmf& Pen(int style, int width, TColor c) {
        return Rec(0x02FA, {style, width, 0, int(c & 0xFFFF), int(c >> 16)});
    }
    Wmf& Brush(int style, TColor c, int hatch = 0) { return Rec(0x02FC, {style, int(c & 0xFFFF), int(c >> 16), hatch}); }
    Wmf& Select(int i) { return Rec(0x012D, {i}); }
    Wmf& Delete(int i) { return Rec(0x01F0, {i}); }
    Wmf& NullPen() { return Pen(5, 0, 0); }
    Wmf& Rectangle(int l, int t, int r, int b) { return Rec(0x041B, {b, r, t, l}); }
    Wmf& Ellipse(int l, int t, int r, int b) { return Rec(0x0418, {b, r, t, l}); }
    Wmf& MoveTo(int x, int y) { return Rec(0x0214, {y, x}); }
    Wmf& LineTo(int x, int y) { return Rec(0x0213, {y, x}); }
    Wmf& FillMode(int m) { return Rec(0x0106, {m}); }
    Wmf& SaveDC() { return Rec(0x001E, {}); }
    Wmf& RestoreDC(int n) { return Rec(0x0127, {n}); }
    Wmf& Polygon(const std::vector<std::pair<int, int>>& pts) {
        Bytes p;
        vxtest::AppendU16LE(p, unsigned(pts.size()));
        for (auto [x, y] : pts) {
            vxtest::AppendU16LE(p, unsigned(x));
            vxtest::AppendU16LE(p, unsigned(y));
        }
        return Raw(0x0324, p);
    }
    Wmf& StretchDib(int x, int y, int w, int h, int sx, int sy, int sw, int sh, const Bytes& dib,
                    std::uint32_t rop = 0x00CC0020) {
        Bytes p;
        vxtest::AppendU32LE(p, rop);
        vxtest::AppendU16LE(p, 0);  // DIB_RGB_COLORS
        for (int v : {sh, sw, sy, sx, h, w, y, x}) vxtest::AppendU16LE(p, unsigned(v));
        p.insert(p.end(), dib.begin(), dib.end());
        return Raw(0x0F43, p);
    }

    Bytes Build() const {
        Bytes b;
        if (placeable_) {
            vxtest::AppendU32LE(b, 0x9AC6CDD7);
            vxtest::AppendU16LE(b, 0);
            for (int v : box_) vxtest::AppendU16LE(b, unsigned(v));
            vxtest::AppendU16LE(b, unsigned(inch_));
            vxtest::AppendU32LE(b, 0);
            vxtest::AppendU16LE(b, 0);
        }
        vxtest::AppendU16LE(b, 1);
        vxtest::AppendU16LE(b, 9);
        vxtest::AppendU16LE(b, 0x0300);
        vxtest::AppendU32LE(b, std::uint32_t((18 + records_.size() + 6) / 2));
        vxtest::AppendU16LE(b, unsigned(objects_));
        vxtest::AppendU32LE(b, 0);
        vxtest::AppendU16LE(b, 0);
        b.insert(b.end(), records_.begin(), records_.end());
        vxtest::AppendU32LE(b, 3);  // end of file
        vxtest::AppendU16LE(b, 0);
        return b;
    }

private:
    bool placeable_ = false;
    int box_[4] = {0, 0, 0, 0};
    int inch_ = 0;
    int objects_ = 8;
    Bytes records_;
};

// Builds an EMF: header record, records, EOF record. The reference device
// has 10 pixels per millimetre and the frame is given in its pixels, so a
// frame of 100 pixels is stored as 1000 hundredths of a millimetre.
class Emf {
public:
    explicit Emf(int frameW, int frameH) : w_(frameW), h_(frameH) {}

    Emf& Rec(std::uint32_t type, std::initializer_list<std::int64_t> params) {
        vxtest::AppendU32LE(records_, type);
        vxtest::AppendU32LE(records_, std::uint32_t(8 + 4 * params.size()));
        for (auto v : params) vxtest::AppendU32LE(records_, std::uint32_t(v));
        return *this;
    }
    Emf& Raw(std::uint32_t type, Bytes params) {
        while (params.size() % 4) params.push_back(0);
        vxtest::AppendU32LE(records_, type);
        vxtest::AppendU32LE(records_, std::uint32_t(8 + params.size()));
        records_.insert(records_.end(), params.begin(), params.end());
        return *this;
    }
    Emf& Append(const Bytes& b) {
        records_.insert(records_.end(), b.begin(), b.end());
        return *this;
    }

    Emf& Pen(int i, int style, int width, TColor c) { return Rec(38, {i, style, width, 0, c}); }
    Emf& Brush(int i, int style, TColor c, int hatch = 0) { return Rec(39, {i, style, c, hatch}); }
    Emf& Select(std::int64_t i) { return Rec(37, {i}); }
    Emf& NullPen() { return Select(0x80000008); }
    Emf& Rectangle(int l, int t, int r, int b) { return Rec(43, {l, t, r, b}); }
    Emf& MapMode(int m) { return Rec(17, {m}); }
    Emf& WindowOrg(int x, int y) { return Rec(10, {x, y}); }
    Emf& WindowExt(int x, int y) { return Rec(9, {x, y}); }
    Emf& ViewportOrg(int x, int y) { return Rec(12, {x, y}); }
    Emf& ViewportExt(int x, int y) { return Rec(11, {x, y}); }
    Emf& SaveDC() { return Rec(33, {}); }
    Emf& RestoreDC(int n) { return Rec(34, {n}); }
    Emf& FillMode(int m) { return Rec(19, {m}); }
    Emf& Polygon(const std::vector<std::pair<int, int>>& pts) {
        Bytes p;
        for (int i = 0; i < 4; ++i) vxtest::AppendU32LE(p, 0);  // bounds
        vxtest::AppendU32LE(p, std::uint32_t(pts.size()));
        for (auto [x, y] : pts) {
            vxtest::AppendU32LE(p, std::uint32_t(x));
            vxtest::AppendU32LE(p, std::uint32_t(y));
        }
        return Raw(3, p);
    }
    Emf& StretchDIBits(int x, int y, int w, int h, int sx, int sy, int sw, int sh, const Bytes& dib) {
        // Record: type, size, bounds(16), xDest, yDest, xSrc, ySrc, cxSrc, cySrc,
        // offBmi, cbBmi, offBits, cbBits, usage, rop, cxDest, cyDest = 80 bytes.
        const std::uint32_t headerLen = 40;
        Bytes p;
        for (int i = 0; i < 4; ++i) vxtest::AppendU32LE(p, 0);
        for (int v : {x, y, sx, sy, sw, sh}) vxtest::AppendU32LE(p, std::uint32_t(v));
        vxtest::AppendU32LE(p, 80);
        vxtest::AppendU32LE(p, headerLen);
        vxtest::AppendU32LE(p, 80 + headerLen);
        vxtest::AppendU32LE(p, std::uint32_t(dib.size() - headerLen));
        vxtest::AppendU32LE(p, 0);
        vxtest::AppendU32LE(p, 0x00CC0020);
        vxtest::AppendU32LE(p, std::uint32_t(w));
        vxtest::AppendU32LE(p, std::uint32_t(h));
        p.insert(p.end(), dib.begin(), dib.end());
        return Raw(81, p);
    }

    Bytes Build() const {
        Bytes b;
        vxtest::AppendU32LE(b, 1);
        vxtest::AppendU32LE(b, 88);
        for (int v : {0, 0, w_ - 1, h_ - 1}) vxtest::AppendU32LE(b, std::uint32_t(v));      // bounds, device pixels
        for (int v : {0, 0, w_ * 10, h_ * 10}) vxtest::AppendU32LE(b, std::uint32_t(v));    // frame, 0.01 mm
        vxtest::AppendU32LE(b, 0x464D4520);
        vxtest::AppendU32LE(b, 0x10000);
        vxtest::AppendU32LE(b, std::uint32_t(88 + records_.size() + 20));
        vxtest::AppendU32LE(b, 0);  // records
        vxtest::AppendU16LE(b, 16);  // handles
        vxtest::AppendU16LE(b, 0);
        vxtest::AppendU32LE(b, 0);
        vxtest::AppendU32LE(b, 0);
        vxtest::AppendU32LE(b, 0);
        vxtest::AppendU32LE(b, 1000);  // device: 1000 x 1000 pixels over 100 x 100 mm
        vxtest::AppendU32LE(b, 1000);
        vxtest::AppendU32LE(b, 100);
        vxtest::AppendU32LE(b, 100);
        b.insert(b.end(), records_.begin(), records_.end());
        vxtest::AppendU32LE(b, 14);  // EOF
        vxtest::AppendU32LE(b, 20);
        vxtest::AppendU32LE(b, 0);
        vxtest::AppendU32LE(b, 16);
        vxtest::AppendU32LE(b, 20);
        return b;
    }

private:
    int w_, h_;
    Bytes records_;
};

TBitmap Draw(const Bytes& file, int w, int h, const TRect* rect = nullptr) {
    TBitmap bmp(w, h, vx::TPixelFormat::pf24bit);
    vx::TMetafileHeaderInfo info;
    EXPECT_TRUE(vx::ReadMetafileHeader(file.data(), file.size(), info));
    const TRect r = rect ? *rect : TRect(0, 0, w, h);
    vx::PlayMetafile(bmp.Canvas(), r, file.data(), file.size(), info.Enhanced);
    return bmp;
}

// Counts the pixels of a colour inside a rectangle.
int Count(const TBitmap& b, TColor c, const TRect& r) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) n += b.GetPixelColor(x, y) == c;
    return n;
}

// Number of pixels of colour c and the bounding box they cover.
TRect BoxOf(const TBitmap& b, TColor c) {
    TRect box(b.Width(), b.Height(), 0, 0);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.GetPixelColor(x, y) == c) {
                box.Left = std::min(box.Left, x);
                box.Top = std::min(box.Top, y);
                box.Right = std::max(box.Right, x + 1);
                box.Bottom = std::max(box.Bottom, y + 1);
            }
    return box;
}

std::string Show(const TRect& r) {
    return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + ")-(" + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom) + ")";
}

// ---------------------------------------------------------------------------
// Header and size

TEST(MetafileHeader, SizesInPixelsAt96Dpi) {
    struct Case {
        const char* name;
        Bytes file;
        bool enhanced;
        int w, h;
    };
    const Case cases[] = {
        {"placeable, 1440 units per inch", Wmf::Placeable(0, 0, 2880, 1440, 1440).Build(), false, 192, 96},
        {"placeable, reversed box, 1000 per inch", Wmf::Placeable(500, 1000, 0, 0, 1000).Build(), false, 48, 96},
        {"placeable, units per inch 0 means 1440", Wmf::Placeable(0, 0, 1440, 720, 0).Build(), false, 96, 48},
        {"plain, window extent", Wmf::Plain().WindowOrg(10, 20).WindowExt(300, 200).Rectangle(0, 0, 5, 5).Build(),
         false, 300, 200},
        {"plain, y-up window", Wmf::Plain().WindowOrg(0, 100).WindowExt(640, -100).Build(), false, 640, 100},
        {"plain, no window: bounds of the drawing", Wmf::Plain().Rectangle(10, 10, 110, 60).Build(), false, 100, 50},
        {"plain, huge window kept to 4096", Wmf::Plain().WindowExt(32000, 16000).Build(), false, 4096, 2048},
        {"emf frame 0.01 mm", Emf(254, 127).Build(), true, 96, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vx::TMetafileHeaderInfo info;
        ASSERT_TRUE(vx::ReadMetafileHeader(c.file.data(), c.file.size(), info));
        EXPECT_EQ(info.Enhanced, c.enhanced);
        EXPECT_EQ(info.Width, c.w);
        EXPECT_EQ(info.Height, c.h);
    }
}

TEST(MetafileHeader, RejectsWhatIsNotAMetafile) {
    Bytes emf = Emf(100, 100).Build();
    emf[40] = 'X';  // signature
    Bytes shortEmf = Emf(100, 100).Build();
    shortEmf.resize(60);
    const std::vector<Bytes> bad = {
        {},
        {0xD7, 0xCD, 0xC6},                                   // placeable key cut short
        Wmf::Plain().Build(),                                 // plain without window or drawing
        Wmf::Placeable(0, 0, 0, 100, 1440).Build(),           // empty box
        Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // a bitmap file
        emf,
        shortEmf,
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        vx::TMetafileHeaderInfo info;
        EXPECT_FALSE(vx::ReadMetafileHeader(bad[i].data(), bad[i].size(), info));
    }
    vx::TMetafile m;
    vx::TMemoryStream s(bad[2]);
    EXPECT_THROW(m.LoadFromStream(s), vx::EInvalidGraphic);
}

namespace {

vx::mf::WmfHeader Placeable(int l, int t, int r, int b, int inch) {
    vx::mf::WmfHeader h;
    h.Placeable = true;
    h.Place.Key = vx::mf::kPlaceableKey;
    h.Place.Left = std::int16_t(l);
    h.Place.Top = std::int16_t(t);
    h.Place.Right = std::int16_t(r);
    h.Place.Bottom = std::int16_t(b);
    h.Place.Inch = std::uint16_t(inch);
    h.Type = 1;
    h.HeaderWords = 9;
    h.FirstRecord = 40;
    return h;
}

vx::mf::EmfHeader EmfHeaderOf(std::int32_t frameW, std::int32_t frameH, std::uint32_t size = 88) {
    vx::mf::EmfHeader h;
    h.Type = 1;
    h.Size = size;
    h.Frame[2] = frameW;
    h.Frame[3] = frameH;
    h.Bounds[2] = -1;  // no drawing bounds: the frame decides
    h.Signature = vx::mf::kEmfSignature;
    h.Handles = 7;
    return h;
}

template <class F>
std::string RefusalOf(F&& f) {
    try {
        f();
    } catch (const vx::EInvalidGraphic& e) {
        return e.Message();
    }
    return "(accepted)";
}

}  // namespace

TEST(MetafileHeader, ChecksTurnHeaderRecordsIntoPictures) {
    // Placeable WMF: the bounding box at its units per inch, at 96 dpi.
    const vx::mf::MetafileLayout p = vx::mf::CheckWmfHeader(Placeable(100, 50, -100, 350, 600));
    EXPECT_EQ(p.Width, 32);  // 200 units at 600 per inch
    EXPECT_EQ(p.Height, 48);
    EXPECT_EQ(p.Frame.Left, -100);
    EXPECT_EQ(p.Frame.Bottom, 350);
    EXPECT_EQ(p.FirstRecord, 40u);
    // A plain header gives where the records start; its picture comes from them.
    vx::mf::WmfHeader plain;
    plain.Type = 2;
    plain.HeaderWords = 9;
    plain.Version = 0x0300;
    plain.Objects = 12;
    plain.FirstRecord = 18;
    const vx::mf::MetafileLayout q = vx::mf::CheckWmfHeader(plain);
    EXPECT_EQ(q.FirstRecord, 18u);
    EXPECT_EQ(q.Objects, 12u);
    EXPECT_EQ(q.Width, 0);

    // EMF: the frame in 0.01 mm at 96 dpi, or the drawing's bounds.
    const vx::mf::MetafileLayout e = vx::mf::CheckEmfHeader(EmfHeaderOf(2540, 1270), 100);
    EXPECT_TRUE(e.Enhanced);
    EXPECT_EQ(e.Width, 96);
    EXPECT_EQ(e.Height, 48);
    EXPECT_EQ(e.Objects, 7u);
    vx::mf::EmfHeader bounds = EmfHeaderOf(0, 0);
    bounds.Bounds[2] = 99;
    bounds.Bounds[3] = 49;
    bounds.DevicePixels[0] = bounds.DevicePixels[1] = 96;
    bounds.DeviceMillimetres[0] = bounds.DeviceMillimetres[1] = 254;  // 96 dpi / 10
    const vx::mf::MetafileLayout fromBounds = vx::mf::CheckEmfHeader(bounds, 100);
    EXPECT_EQ(fromBounds.Width, 1000);
    EXPECT_EQ(fromBounds.Height, 500);

    vx::mf::WmfHeader badType = plain;
    badType.Type = 3;
    vx::mf::WmfHeader badWords = plain;
    badWords.HeaderWords = 8;
    vx::mf::WmfHeader badVersion = plain;
    badVersion.Version = 0x0200;
    vx::mf::EmfHeader badSignature = EmfHeaderOf(100, 100);
    badSignature.Signature = 0;
    const struct {
        std::string got;
        const char* message;
    } refusals[] = {
        {RefusalOf([&] { vx::mf::CheckWmfHeader(badType); }), "Métafichier non valide : type WMF 3"},
        {RefusalOf([&] { vx::mf::CheckWmfHeader(badWords); }), "Métafichier non valide : en-tête WMF de 8 mots"},
        {RefusalOf([&] { vx::mf::CheckWmfHeader(badVersion); }), "Métafichier non valide : version WMF 512"},
        {RefusalOf([&] { vx::mf::CheckWmfHeader(Placeable(0, 0, 0, 100, 1440)); }),
         "Métafichier non valide : cadre WMF vide"},
        {RefusalOf([&] { vx::mf::CheckEmfHeader(badSignature, 100); }),
         "Métafichier non valide : signature EMF absente"},
        {RefusalOf([&] { vx::mf::CheckEmfHeader(EmfHeaderOf(100, 100, 80), 100); }),
         "Métafichier non valide : en-tête EMF de 80 octets"},
        {RefusalOf([&] { vx::mf::CheckEmfHeader(EmfHeaderOf(100, 100, 88), 60); }),
         "Métafichier non valide : en-tête EMF de 88 octets"},
        {RefusalOf([&] { vx::mf::CheckEmfHeader(EmfHeaderOf(0, 0), 100); }),
         "Métafichier non valide : cadre et limites EMF vides"},
    };
    for (const auto& r : refusals) EXPECT_EQ(r.got, r.message);
}

TEST(MetafileHeader, HeaderInformationMatchesTheLoad) {
    const Bytes files[] = {
        Wmf::Placeable(0, 0, 2880, 1440, 1440).Build(),
        Wmf::Plain().WindowOrg(10, 20).WindowExt(300, 200).Rectangle(0, 0, 5, 5).Build(),
        Wmf::Plain().Rectangle(10, 10, 110, 60).Build(),
        Emf(254, 127).Build(),
    };
    for (const Bytes& file : files) {
        vx::TMetafile loaded;
        vx::TMemoryStream s(file);
        loaded.LoadFromStream(s);
        vx::TMemoryStream again(file);
        vx::TPictureInfo info;
        ASSERT_TRUE(vx::TMetafile().ReadInfo(again, info));
        EXPECT_EQ(info.Width, loaded.Width());
        EXPECT_EQ(info.Height, loaded.Height());
        EXPECT_EQ(info.BitsPerPixel, 0);
    }
    // A refusal names what is refused, from the header and from the load alike.
    Bytes cutEmf = Emf(100, 100).Build();
    cutEmf.resize(60);
    const struct {
        Bytes file;
        const char* message;
    } bad[] = {
        {Wmf::Plain().Build(), "Métafichier non valide : ni fenêtre ni dessin dans le WMF"},
        {Wmf::Placeable(0, 0, 0, 100, 1440).Build(), "Métafichier non valide : cadre WMF vide"},
        {cutEmf, "Métafichier non valide : données tronquées"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.message);
        EXPECT_EQ(RefusalOf([&] {
                      vx::TMemoryStream s(b.file);
                      vx::TMetafile().LoadFromStream(s);
                  }),
                  b.message);
        EXPECT_EQ(RefusalOf([&] {
                      vx::TMemoryStream s(b.file);
                      vx::TPictureInfo info;
                      vx::TMetafile().ReadInfo(s, info);
                  }),
                  b.message);
    }
}

// ---------------------------------------------------------------------------
// Shapes, mapping and state

TEST(MetafilePlayback, FilledRectangleScaledToTheTarget) {
    // Frame 0..100 drawn into a 200 x 200 rectangle at (20, 10) of a bigger
    // bitmap: the rectangle 25..75 lands on 70..170 x 60..160.
    const Bytes wmf = Wmf::Placeable(0, 0, 100, 100, 96)
                          .NullPen()
                          .Select(0)
                          .Brush(0, kRed)
                          .Select(1)
                          .Rectangle(25, 25, 75, 75)
                          .Build();
    const Bytes emf = Emf(100, 100).NullPen().Brush(1, 0, kRed).Select(1).Rectangle(25, 25, 75, 75).Build();
    for (const Bytes* file : {&wmf, &emf}) {
        SCOPED_TRACE(file == &wmf ? "wmf" : "emf");
        const TRect target(20, 10, 220, 210);
        const TBitmap b = Draw(*file, 260, 240, &target);
        EXPECT_EQ(Show(BoxOf(b, kRed)), Show(TRect(70, 60, 170, 160)));
        EXPECT_EQ(Count(b, kRed, TRect(70, 60, 170, 160)), 100 * 100);
    }
}

TEST(MetafilePlayback, RectangleOutlineLiesInsideItsBox) {
    const Bytes wmf = Wmf::Placeable(0, 0, 50, 50, 96).Pen(0, 1, kBlue).Select(0).Brush(0, kRed).Select(1)
                          .Rectangle(10, 10, 20, 20).Build();
    const TBitmap b = Draw(wmf, 50, 50);
    EXPECT_EQ(Show(BoxOf(b, kBlue)), Show(TRect(10, 10, 20, 20)));
    EXPECT_EQ(Show(BoxOf(b, kRed)), Show(TRect(11, 11, 19, 19)));
}

TEST(MetafilePlayback, PolygonFillModes) {
    // A five-pointed star drawn in one stroke: its centre is inside by the
    // winding rule and outside by the alternate rule; a tip is inside by both.
    const std::vector<std::pair<int, int>> star{{50, 5}, {79, 95}, {2, 39}, {98, 39}, {21, 95}};
    struct Case {
        int mode;
        bool centreFilled;
    };
    for (Case c : {Case{1, false}, Case{2, true}}) {
        for (bool enhanced : {false, true}) {
            SCOPED_TRACE(std::string(enhanced ? "emf" : "wmf") + (c.mode == 2 ? " winding" : " alternate"));
            const Bytes file = enhanced ? Emf(100, 100).NullPen().Brush(1, 0, kRed).Select(1).FillMode(c.mode)
                                              .Polygon(star).Build()
                                        : Wmf::Placeable(0, 0, 100, 100, 96).NullPen().Select(0).Brush(0, kRed)
                                              .Select(1).FillMode(c.mode).Polygon(star).Build();
            const TBitmap b = Draw(file, 100, 100);
            EXPECT_EQ(b.GetPixelColor(50, 50) == kRed, c.centreFilled);
            EXPECT_EQ(b.GetPixelColor(50, 12), kRed);   // top tip
            EXPECT_EQ(b.GetPixelColor(5, 5), kWhite);   // outside
            EXPECT_EQ(b.GetPixelColor(50, 90), kWhite); // between the lower tips
        }
    }
}

TEST(MetafilePlayback, PenLines) {
    // A one-pixel line leaves out its end point; a wide pen covers its width.
    const Bytes thin = Wmf::Placeable(0, 0, 100, 100, 96).Pen(0, 1, kRed).Select(0).MoveTo(10, 50).LineTo(90, 50)
                           .Build();
    TBitmap b = Draw(thin, 100, 100);
    EXPECT_EQ(Count(b, kRed, TRect(0, 0, 100, 100)), 80);
    EXPECT_EQ(Count(b, kRed, TRect(10, 50, 90, 51)), 80);

    const Bytes wide = Wmf::Placeable(0, 0, 100, 100, 96).Pen(0, 10, kBlue).Select(0).MoveTo(20, 50).LineTo(80, 20)
                           .MoveTo(20, 80).LineTo(80, 80).Build();
    b = Draw(wide, 100, 100);
    for (int y = 76; y <= 84; ++y) EXPECT_EQ(b.GetPixelColor(50, y), kBlue) << y;
    EXPECT_EQ(b.GetPixelColor(50, 73), kWhite);
    EXPECT_EQ(b.GetPixelColor(50, 87), kWhite);
    EXPECT_EQ(b.GetPixelColor(50, 35), kBlue);  // on the slanted line
    EXPECT_EQ(b.GetPixelColor(16, 80), kBlue);  // round cap past the start
}

TEST(MetafilePlayback, WindowAndViewportMapping) {
    // EMF in anisotropic mode: the window 0..10 maps onto the viewport
    // 0..100 of the device, whose frame is 0..100 pixels.
    const Bytes emf = Emf(100, 100).MapMode(8).WindowOrg(0, 0).WindowExt(10, 10).ViewportOrg(0, 0)
                          .ViewportExt(100, 100).NullPen().Brush(1, 0, kRed).Select(1).Rectangle(2, 3, 5, 7).Build();
    TBitmap b = Draw(emf, 100, 100);
    EXPECT_EQ(Show(BoxOf(b, kRed)), Show(TRect(20, 30, 50, 70)));

    // WMF y-up window: the window's y runs from 100 at the top to 0 at the
    // bottom, so a rectangle near y = 0 lands at the bottom.
    const Bytes wmf = Wmf::Placeable(0, 0, 100, 100, 96).MapMode(8).WindowOrg(0, 100).WindowExt(100, -100)
                          .NullPen().Select(0).Brush(0, kRed).Select(1).Rectangle(10, 0, 30, 20).Build();
    b = Draw(wmf, 100, 100);
    EXPECT_EQ(Show(BoxOf(b, kRed)), Show(TRect(10, 80, 30, 100)));

    // A WMF window scaled against its frame: window 0..1000 on a frame of 100.
    const Bytes scaled = Wmf::Placeable(0, 0, 100, 100, 96).WindowOrg(0, 0).WindowExt(1000, 1000).NullPen().Select(0)
                             .Brush(0, kRed).Select(1).Rectangle(500, 500, 1000, 1000).Build();
    b = Draw(scaled, 100, 100);
    EXPECT_EQ(Show(BoxOf(b, kRed)), Show(TRect(50, 50, 100, 100)));
}

TEST(MetafilePlayback, SaveAndRestoreDcRestoreTheBrush) {
    const Bytes wmf = Wmf::Placeable(0, 0, 100, 100, 96)
                          .NullPen().Select(0)
                          .Brush(0, kRed).Select(1)
                          .SaveDC()
                          .Brush(0, kBlue).Select(2)
                          .Rectangle(0, 0, 50, 50)
                          .RestoreDC(-1)
                          .Rectangle(50, 50, 100, 100)
                          .Build();
    const TBitmap b = Draw(wmf, 100, 100);
    EXPECT_EQ(b.GetPixelColor(25, 25), kBlue);
    EXPECT_EQ(b.GetPixelColor(75, 75), kRed);
}

TEST(MetafilePlayback, ClipRectangleIsSavedWithTheState) {
    // IntersectClipRect limits the fills; RestoreDC brings back the whole picture.
    const Bytes wmf = Wmf::Placeable(0, 0, 100, 100, 96).NullPen().Select(0).Brush(0, kRed).Select(1)
                          .SaveDC()
                          .Rec(0x0416, {60, 50, 20, 10})  // IntersectClipRect(10, 20, 50, 60)
                          .Rectangle(0, 0, 100, 100)
                          .RestoreDC(-1)
                          .Brush(0, kBlue).Select(2)
                          .Rectangle(80, 80, 100, 100)
                          .Build();
    const TBitmap b = Draw(wmf, 100, 100);
    EXPECT_EQ(Show(BoxOf(b, kRed)), Show(TRect(10, 20, 50, 60)));
    EXPECT_EQ(Count(b, kRed, TRect(0, 0, 100, 100)), 40 * 40);
    EXPECT_EQ(Show(BoxOf(b, kBlue)), Show(TRect(80, 80, 100, 100)));
}

TEST(MetafilePlayback, EllipseAndPie) {
    const Bytes emf = Emf(100, 100).NullPen().Brush(1, 0, kRed).Select(1).Rec(42, {10, 10, 90, 90})  // ellipse
                          .Brush(2, 0, kBlue).Select(2)
                          .Rec(47, {10, 10, 90, 90, 90, 50, 50, 10})  // pie from 3 o'clock to 12, counterclockwise
                          .Build();
    const TBitmap b = Draw(emf, 100, 100);
    EXPECT_EQ(b.GetPixelColor(70, 30), kBlue);   // upper right quarter
    EXPECT_EQ(b.GetPixelColor(30, 30), kRed);    // rest of the ellipse
    EXPECT_EQ(b.GetPixelColor(30, 70), kRed);
    EXPECT_EQ(b.GetPixelColor(13, 13), kWhite);  // outside the ellipse, inside its box
}

TEST(MetafilePlayback, EmfWorldTransformAndPath) {
    // World transform: scale 2 and move by (10, 0); then a path filled.
    Bytes xf;
    for (float v : {2.0f, 0.0f, 0.0f, 2.0f, 10.0f, 0.0f}) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        vxtest::AppendU32LE(xf, u);
    }
    const Bytes emf = Emf(100, 100).Raw(35, xf).NullPen().Brush(1, 0, kRed).Select(1)
                          .Rec(59, {})                      // begin path
                          .Rec(27, {5, 5}).Rec(54, {25, 5}).Rec(54, {25, 25}).Rec(54, {5, 25})
                          .Rec(61, {})                      // close figure
                          .Rec(60, {})                      // end path
                          .Rec(62, {0, 0, 0, 0})            // fill path
                          .Build();
    const TBitmap b = Draw(emf, 100, 100);
    EXPECT_EQ(Show(BoxOf(b, kRed)), Show(TRect(20, 10, 60, 50)));
}

TEST(MetafilePlayback, DibRecords) {
    // A 2 x 2 bitmap (red, green / blue, black) stretched onto the frame's
    // left half: each source pixel becomes a 25 x 50 block, top row on top.
    const Bytes dib = Dib24(2, 2, {kRed, kGreen, kBlue, kBlack});
    const Bytes wmf = Wmf::Placeable(0, 0, 100, 100, 96).StretchDib(0, 0, 50, 100, 0, 0, 2, 2, dib).Build();
    const Bytes emf = Emf(100, 100).StretchDIBits(0, 0, 50, 100, 0, 0, 2, 2, dib).Build();
    for (const Bytes* file : {&wmf, &emf}) {
        SCOPED_TRACE(file == &wmf ? "wmf" : "emf");
        const TBitmap b = Draw(*file, 100, 100);
        EXPECT_EQ(Count(b, kRed, TRect(0, 0, 25, 50)), 25 * 50);
        EXPECT_EQ(Count(b, kGreen, TRect(25, 0, 50, 50)), 25 * 50);
        EXPECT_EQ(Count(b, kBlue, TRect(0, 50, 25, 100)), 25 * 50);
        EXPECT_EQ(Count(b, kBlack, TRect(25, 50, 50, 100)), 25 * 50);
        EXPECT_EQ(Count(b, kWhite, TRect(50, 0, 100, 100)), 50 * 100);
    }
    // A source rectangle of the bottom-right pixel only (the source y of a
    // device-independent bitmap counts from its bottom row).
    const Bytes part = Wmf::Placeable(0, 0, 100, 100, 96).StretchDib(0, 0, 100, 100, 1, 0, 1, 1, dib).Build();
    const TBitmap b = Draw(part, 100, 100);
    EXPECT_EQ(Count(b, kBlack, TRect(0, 0, 100, 100)), 100 * 100);
    // Mirrored destination: a negative width flips the picture.
    const Bytes mirror = Wmf::Placeable(0, 0, 100, 100, 96).StretchDib(100, 0, -100, 100, 0, 0, 2, 2, dib).Build();
    const TBitmap m = Draw(mirror, 100, 100);
    EXPECT_EQ(m.GetPixelColor(10, 10), kGreen);
    EXPECT_EQ(m.GetPixelColor(90, 10), kRed);
}

TEST(MetafilePlayback, HatchedBrushUsesBackgroundWhenOpaque) {
    const Bytes wmf = Wmf::Placeable(0, 0, 16, 16, 96).NullPen().Select(0).Rec(0x0201, {int(kBlue & 0xFFFF), 0x00FF})
                          .Brush(2, kRed, 0).Select(1).Rectangle(0, 0, 16, 16).Build();
    const TBitmap b = Draw(wmf, 16, 16);
    EXPECT_EQ(Count(b, kRed, TRect(0, 0, 16, 16)), 2 * 16);  // horizontal lines every 8 rows
    EXPECT_EQ(Count(b, kBlue, TRect(0, 0, 16, 16)), 14 * 16);
}

// ---------------------------------------------------------------------------
// Text through an installed renderer

class RecordingRenderer : public vx::ITextRenderer {
public:
    struct Call {
        int x, y;
        std::string text;
        int size;
    };
    std::vector<Call> calls;
    void TextOut(vx::TCanvas& c, int x, int y, const std::string& s) override {
        calls.push_back({x, y, s, c.Font.Size});
    }
    vx::TSize TextExtent(const vx::TCanvas&, const std::string& s) override {
        int chars = 0;
        for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
        return {chars * 6, 12};
    }
};

TEST(MetafilePlayback, TextGoesToTheRenderer) {
    RecordingRenderer rec;
    vx::SetTextRenderer(&rec);
    // Font of 24 logical units character height, on a frame scaled by 2.
    Bytes font;
    vxtest::AppendU16LE(font, unsigned(-24));
    for (int i = 0; i < 3; ++i) vxtest::AppendU16LE(font, 0);
    vxtest::AppendU16LE(font, 700);
    for (int i = 0; i < 8; ++i) font.push_back(0);
    for (char c : std::string("Arial")) font.push_back(std::uint8_t(c));
    font.push_back(0);
    Bytes text;
    vxtest::AppendU16LE(text, 20);  // y
    vxtest::AppendU16LE(text, 10);  // x
    vxtest::AppendU16LE(text, 6);   // length
    vxtest::AppendU16LE(text, 0);   // options
    for (char c : std::string("Caf\xE9 !")) text.push_back(std::uint8_t(c));
    const Bytes wmf = Wmf::Placeable(0, 0, 100, 100, 96).Rec(0x0102, {1}).Raw(0x02FB, font).Select(0)
                          .Raw(0x0A32, text).Build();
    const TBitmap b = Draw(wmf, 200, 200);
    vx::SetTextRenderer(nullptr);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].text, "Caf\xC3\xA9 !");
    EXPECT_EQ(rec.calls[0].x, 20);
    EXPECT_EQ(rec.calls[0].y, 40);
    EXPECT_EQ(rec.calls[0].size, 36);  // 48 pixels at 96 dpi

    // EMF, wide characters, centred on the reference point and standing on it
    // (TA_CENTER | TA_BOTTOM): the renderer measures 6 x 12 pixels a character.
    Bytes ext;
    for (int i = 0; i < 4; ++i) vxtest::AppendU32LE(ext, 0);          // bounds
    vxtest::AppendU32LE(ext, 1);                                       // graphics mode
    vxtest::AppendU32LE(ext, 0x3F800000);                              // scales 1.0
    vxtest::AppendU32LE(ext, 0x3F800000);
    vxtest::AppendU32LE(ext, 50);                                      // reference point
    vxtest::AppendU32LE(ext, 60);
    vxtest::AppendU32LE(ext, 3);                                       // characters
    vxtest::AppendU32LE(ext, 76);                                      // string offset in the record
    vxtest::AppendU32LE(ext, 0);                                       // options
    for (int i = 0; i < 4; ++i) vxtest::AppendU32LE(ext, 0);          // rectangle
    vxtest::AppendU32LE(ext, 0);                                       // no spacing array
    for (unsigned u : {0xC9u, 0x74u, 0xE9u}) vxtest::AppendU16LE(ext, u);  // "Été"
    rec.calls.clear();
    vx::SetTextRenderer(&rec);
    const Bytes emf = Emf(100, 100).Rec(18, {1}).Rec(22, {14}).Raw(84, ext).Build();
    Draw(emf, 100, 100);
    vx::SetTextRenderer(nullptr);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].text, "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(rec.calls[0].x, 50 - 9);
    EXPECT_EQ(rec.calls[0].y, 60 - 12);

    // With no renderer installed the program's own draws it: dark pixels
    // at the reference point (20, 40) and below, nothing above the text.
    const TBitmap drawn = Draw(wmf, 200, 200);
    EXPECT_GT(180 * 60 - Count(drawn, kWhite, TRect(20, 40, 200, 100)), 100);
    EXPECT_EQ(Count(drawn, kWhite, TRect(0, 0, 200, 38)), 200 * 38);
}

// ---------------------------------------------------------------------------
// Damaged and hostile files

TEST(MetafileHostile, DamagedRecordsEndCleanly) {
    auto base = [] { return Wmf::Placeable(0, 0, 100, 100, 96).NullPen().Select(0).Brush(0, kRed).Select(1); };
    Bytes pastEnd;
    vxtest::AppendU32LE(pastEnd, 0x7FFFFFFF);  // record size far past the end
    vxtest::AppendU16LE(pastEnd, 0x041B);
    Bytes zero;
    vxtest::AppendU32LE(zero, 0);
    vxtest::AppendU16LE(zero, 0x041B);
    Bytes hugeCount;  // polygon declaring 65535 points with 2 given
    vxtest::AppendU32LE(hugeCount, 3 + 1 + 4);
    vxtest::AppendU16LE(hugeCount, 0x0324);
    vxtest::AppendU16LE(hugeCount, 0xFFFF);
    for (int i = 0; i < 4; ++i) vxtest::AppendU16LE(hugeCount, 10);
    Bytes hugeDib = Dib24(2, 2, {kRed, kRed, kRed, kRed});
    hugeDib[4] = 0xFF;  // width 0x7FFF00FF... with 12 bytes of pixels
    hugeDib[7] = 0x7F;

    struct Case {
        const char* name;
        Bytes file;
        bool laterDrawn;  // the rectangle after the damage is drawn
    };
    const Case cases[] = {
        {"size past the end", base().Rectangle(0, 0, 50, 50).Append(pastEnd).Rectangle(50, 50, 100, 100).Build(),
         false},
        {"size zero", base().Rectangle(0, 0, 50, 50).Append(zero).Rectangle(50, 50, 100, 100).Build(), false},
        {"count past the record", base().Rectangle(0, 0, 50, 50).Append(hugeCount).Rectangle(50, 50, 100, 100).Build(),
         true},
        {"huge bitmap header",
         base().Rectangle(0, 0, 50, 50).StretchDib(0, 0, 100, 100, 0, 0, 2, 2, hugeDib).Rectangle(50, 50, 100, 100)
             .Build(),
         true},
        {"bad object indices",
         base().Rectangle(0, 0, 50, 50).Select(9999).Delete(9999).Select(-1).Rectangle(50, 50, 100, 100).Build(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBitmap b = Draw(c.file, 100, 100);
        EXPECT_EQ(b.GetPixelColor(25, 25), kRed);
        EXPECT_EQ(b.GetPixelColor(75, 75) == kRed, c.laterDrawn);
    }

    // Truncated anywhere: every prefix plays without harm.
    const Bytes whole = base().Rectangle(0, 0, 50, 50).Polygon({{0, 0}, {100, 0}, {50, 100}})
                            .StretchDib(0, 0, 100, 100, 0, 0, 2, 2, Dib24(2, 2, {kRed, kBlue, kBlue, kRed})).Build();
    for (std::size_t n = 40; n < whole.size(); ++n) {
        TBitmap b(20, 20);
        vx::PlayMetafile(b.Canvas(), TRect(0, 0, 20, 20), whole.data(), n, false);
    }
}

TEST(MetafileHostile, EmfDamageAndExtremes) {
    auto base = [] { return Emf(100, 100).NullPen().Brush(1, 0, kRed).Select(1); };
    Bytes hugePoly;  // polygon declaring 2^30 points in a 32-byte record
    vxtest::AppendU32LE(hugePoly, 3);
    vxtest::AppendU32LE(hugePoly, 32);
    for (int i = 0; i < 4; ++i) vxtest::AppendU32LE(hugePoly, 0);
    vxtest::AppendU32LE(hugePoly, 0x40000000);
    vxtest::AppendU32LE(hugePoly, 0);
    Bytes dibOffsets;  // STRETCHDIBITS whose bitmap offsets point outside the record
    vxtest::AppendU32LE(dibOffsets, 81);
    vxtest::AppendU32LE(dibOffsets, 80);
    for (int i = 0; i < 4; ++i) vxtest::AppendU32LE(dibOffsets, 0);
    for (std::uint32_t v : {0u, 0u, 0u, 0u, 2u, 2u, 0xFFFFFFF0u, 40u, 0xFFFFFFFFu, 100u, 0u, 0x00CC0020u, 100u, 100u})
        vxtest::AppendU32LE(dibOffsets, v);
    Bytes badSize;  // size not covering its own header
    vxtest::AppendU32LE(badSize, 43);
    vxtest::AppendU32LE(badSize, 4);

    struct Case {
        const char* name;
        Bytes file;
        bool laterDrawn;
    };
    const Case cases[] = {
        {"point count past the record", base().Rectangle(0, 0, 50, 50).Append(hugePoly).Rectangle(50, 50, 100, 100)
                                            .Build(), true},
        {"bitmap offsets outside", base().Rectangle(0, 0, 50, 50).Append(dibOffsets).Rectangle(50, 50, 100, 100)
                                       .Build(), true},
        {"bad object index", base().Rectangle(0, 0, 50, 50).Select(70000).Select(0x80000063).Rec(40, {0xFFFFFFFF})
                                 .Rectangle(50, 50, 100, 100).Build(), true},
        {"record smaller than its header", base().Rectangle(0, 0, 50, 50).Append(badSize).Rectangle(50, 50, 100, 100)
                                               .Build(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBitmap b = Draw(c.file, 100, 100);
        EXPECT_EQ(b.GetPixelColor(25, 25), kRed);
        EXPECT_EQ(b.GetPixelColor(75, 75) == kRed, c.laterDrawn);
    }

    // Extreme mappings stay inside the bitmap: a viewport of 2^31 over a
    // window of 1, a world transform of huge floats, coordinates at the
    // limits of 32 bits; the target rectangle is kept.
    Bytes xf;
    for (float v : {3e38f, 0.0f, 0.0f, -3e38f, 3e38f, 0.0f}) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        vxtest::AppendU32LE(xf, u);
    }
    const Bytes extreme = base().MapMode(8).WindowExt(1, 1).ViewportExt(0x7FFFFFFF, 0x7FFFFFFF)
                              .Rectangle(-5, -5, 5, 5).Polygon({{-0x7FFFFFFF, 0}, {0x7FFFFFFF, 1}, {0, 0x7FFFFFFF}})
                              .Raw(35, xf).Rectangle(-0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF)
                              .Rec(36, {0, 0, 0, 0, 0, 0, 2}).Rec(42, {0, 0, 10, 10}).Build();
    const TRect target(10, 10, 60, 60);
    const TBitmap b = Draw(extreme, 100, 100, &target);
    EXPECT_EQ(Count(b, kWhite, TRect(0, 0, 100, 10)), 100 * 10);  // nothing outside the target
    EXPECT_EQ(Count(b, kWhite, TRect(60, 0, 100, 100)), 40 * 100);
}

TEST(MetafileHostile, SaveStackAndManyRecordsAreBounded) {
    // 100000 SaveDC records, then as many RestoreDC, then whole-picture fills:
    // the playback ends (the fill budget stops the fills) without running away.
    Wmf w = Wmf::Placeable(0, 0, 100, 100, 96).NullPen().Select(0).Brush(0, kRed).Select(1);
    for (int i = 0; i < 100000; ++i) w.SaveDC();
    for (int i = 0; i < 100000; ++i) w.RestoreDC(-1);
    for (int i = 0; i < 200000; ++i) w.Rectangle(0, 0, 100, 100);
    const Bytes file = w.Build();
    const TBitmap b = Draw(file, 64, 64);
    EXPECT_EQ(b.GetPixelColor(32, 32), kRed);
}

// ---------------------------------------------------------------------------
// Through the metafile class and the command line

TEST(MetafileClass, LoadsAndDrawsAtItsOwnSize) {
    const Bytes wmf = Wmf::Placeable(0, 0, 1440, 720, 1440).NullPen().Select(0).Brush(0, kRed).Select(1)
                          .Rectangle(0, 0, 720, 720).Build();
    vx::TMetafile m;
    vx::TMemoryStream s(wmf);
    m.LoadFromStream(s);
    EXPECT_FALSE(m.Enhanced());
    EXPECT_EQ(m.Width(), 96);
    EXPECT_EQ(m.Height(), 48);
    TBitmap b(m.Width(), m.Height());
    b.Canvas().Draw(0, 0, m);
    EXPECT_EQ(Show(BoxOf(b, kRed)), Show(TRect(0, 0, 48, 48)));
}

TEST(MetafileClass, CliDecodesWmfAndEmf) {
    vxtest::TempDir dir;
    // Both 40 x 20 pixels at 96 dpi: the EMF's frame is 254 x 127 pixels of a
    // 254 dpi device.
    const Bytes wmf = Wmf::Placeable(0, 0, 40, 20, 96).NullPen().Select(0).Brush(0, kRed).Select(1)
                          .Rectangle(0, 0, 20, 20).Build();
    const Bytes emf = Emf(106, 53).NullPen().Brush(1, 0, kBlue).Select(1).Rectangle(53, 0, 106, 53).Build();
    vxtest::WriteFileBytes(dir.File("a.wmf"), wmf);
    vxtest::WriteFileBytes(dir.File("b.emf"), emf);
    struct Case {
        const char* name;
        TColor left, right;
    };
    for (Case c : {Case{"a.wmf", kRed, kWhite}, Case{"b.emf", kWhite, kBlue}}) {
        SCOPED_TRACE(c.name);
        std::string err;
        ASSERT_EQ(vxtest::RunProgram({VX_CLI_PATH, "decode", dir.File(c.name), dir.File("out.bmp")}, nullptr, &err),
                  0)
            << err;
        TBitmap out;
        vx::TMemoryStream s(vxtest::ReadFileBytes(dir.File("out.bmp")));
        out.LoadFromStream(s);
        ASSERT_EQ(out.Width(), 40);
        ASSERT_EQ(out.Height(), 20);
        EXPECT_EQ(out.GetPixelColor(10, 10), c.left);
        EXPECT_EQ(out.GetPixelColor(30, 10), c.right);
    }
}

}  // namespace
