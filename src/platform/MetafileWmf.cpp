// Windows metafiles (WMF): the optional placeable header, the standard
// header, and the playback of the records (16-bit coordinates, parameters
// stored in reverse order of the drawing call's arguments).
#include <algorithm>
#include <cmath>

#include "platform/MetafileDevice.h"
#include "platform/Streams.h"
#include "platform/Translation.h"

namespace vx::mf {

namespace {

enum : std::uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_REALIZEPALETTE = 0x0035,
    META_SETPALENTRIES = 0x0037,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETSTRETCHBLTMODE = 0x0107,
    META_RESTOREDC = 0x0127,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_SELECTPALETTE = 0x0234,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};

int S16(ByteReader& r) { return std::int16_t(r.ReadU16LE()); }

TColor ColorRef(ByteReader& r) { return r.ReadU32LE() & 0xFFFFFF; }

// Walks the records from the first one: f(function, words, body) for each,
// until the end-of-file record, a record of a size that cannot be (less than
// its own six bytes, or past the end of the data), or f returns false.
template <class F>
void WalkRecords(const std::uint8_t* data, std::size_t size, std::size_t first, F&& f) {
    ByteReader r(data, size);
    r.Seek(first);
    std::uint64_t count = 0;
    while (r.Remaining() >= 6 && count++ < kMaxRecords) {
        const std::uint32_t words = r.ReadU32LE();
        const std::uint16_t function = r.ReadU16LE();
        const std::uint64_t bytes = std::uint64_t(words) * 2;
        if (bytes < 6 || bytes - 6 > r.Remaining()) return;
        const auto body = r.ReadBytes(std::size_t(bytes - 6));
        if (function == META_EOF) return;
        if (!f(function, words, body)) return;
    }
}

bool IsDrawing(std::uint16_t f) {
    switch (f) {
        case META_LINETO: case META_POLYGON: case META_POLYLINE: case META_POLYPOLYGON: case META_RECTANGLE:
        case META_ELLIPSE: case META_ROUNDRECT: case META_ARC: case META_PIE: case META_CHORD: case META_PATBLT:
        case META_TEXTOUT: case META_EXTTEXTOUT: case META_STRETCHDIB: case META_DIBSTRETCHBLT:
        case META_DIBBITBLT: case META_SETPIXEL: case META_SETDIBTODEV:
            return true;
        default: return false;
    }
}

// Bounds of the coordinates the common drawing records use, for a plain
// metafile that never sets its window.
struct Bounds {
    bool Any = false;
    double L = 0, T = 0, R = 0, B = 0;
    void Add(double x, double y) {
        if (!Any) {
            L = R = x;
            T = B = y;
            Any = true;
        }
        L = std::min(L, x);
        R = std::max(R, x);
        T = std::min(T, y);
        B = std::max(B, y);
    }
};

void AddRecordBounds(std::uint16_t f, ByteReader r, Bounds& b) {
    try {
        switch (f) {
            case META_LINETO:
            case META_MOVETO: {
                const int y = S16(r), x = S16(r);
                b.Add(x, y);
                break;
            }
            case META_POLYGON:
            case META_POLYLINE: {
                const unsigned n = r.ReadU16LE();
                for (unsigned i = 0; i < n; ++i) {
                    const int x = S16(r), y = S16(r);
                    b.Add(x, y);
                }
                break;
            }
            case META_POLYPOLYGON: {
                const unsigned polys = r.ReadU16LE();
                std::size_t total = 0;
                for (unsigned i = 0; i < polys; ++i) total += r.ReadU16LE();
                for (std::size_t i = 0; i < total; ++i) {
                    const int x = S16(r), y = S16(r);
                    b.Add(x, y);
                }
                break;
            }
            case META_RECTANGLE:
            case META_ELLIPSE:
            case META_ROUNDRECT:
            case META_ARC:
            case META_PIE:
            case META_CHORD: {
                if (f == META_ROUNDRECT) r.Skip(4);
                if (f == META_ARC || f == META_PIE || f == META_CHORD) r.Skip(8);
                const int bottom = S16(r), right = S16(r), top = S16(r), left = S16(r);
                b.Add(left, top);
                b.Add(right, bottom);
                break;
            }
            default: break;
        }
    } catch (const EReadError&) {
    }
}

}  // namespace

MetafileLayout CheckWmfHeader(const WmfHeader& h) {
    if (h.Type != 1 && h.Type != 2) RefuseMetafile("type WMF " + std::to_string(h.Type));
    if (h.HeaderWords != 9) RefuseMetafile(TrFormat("en-tête WMF de %s mots", {std::to_string(h.HeaderWords)}));
    // A placeable header vouches for the file; a plain one needs a known version.
    if (!h.Placeable && h.Version != 0x0100 && h.Version != 0x0300)
        RefuseMetafile("version WMF " + std::to_string(h.Version));
    MetafileLayout out;
    out.Enhanced = false;
    out.FirstRecord = h.FirstRecord;
    out.Objects = h.Objects;
    if (!h.Placeable) return out;

    const int inch = h.Place.Inch ? h.Place.Inch : 1440;
    const double l = std::min(h.Place.Left, h.Place.Right), t = std::min(h.Place.Top, h.Place.Bottom);
    const double rr = std::max(h.Place.Left, h.Place.Right), b = std::max(h.Place.Top, h.Place.Bottom);
    if (rr <= l || b <= t) RefuseMetafile("cadre WMF vide");
    out.Frame = DeviceFrame{l, t, rr, b, inch / 25.4, inch / 25.4};
    out.Width = std::max(1, int((rr - l) * 96 / inch));
    out.Height = std::max(1, int((b - t) * 96 / inch));
    return out;
}

void FindWmfPicture(const std::uint8_t* data, std::size_t size, MetafileLayout& out) {
    // Plain metafile: the picture is the window the records set up, in
    // logical units taken as pixels at 96 dots per inch.
    bool orgSet = false, extSet = false, frozen = false;
    double ox = 0, oy = 0, ex = 0, ey = 0;
    Bounds bounds;
    WalkRecords(data, size, out.FirstRecord, [&](std::uint16_t f, std::uint32_t, std::span<const std::uint8_t> body) {
        ByteReader br(body);
        if (!frozen && body.size() >= 4 && (f == META_SETWINDOWORG || f == META_SETWINDOWEXT)) {
            const int y = S16(br), x = S16(br);
            if (f == META_SETWINDOWORG) {
                ox = x;
                oy = y;
                orgSet = true;
            } else if (x != 0 && y != 0) {
                ex = x;
                ey = y;
                extSet = true;
            }
        }
        if (IsDrawing(f) && extSet) frozen = true;
        if (!extSet) AddRecordBounds(f, br, bounds);
        return !(frozen && extSet);
    });
    double l, t, rr, b;
    if (extSet) {
        if (!orgSet) ox = oy = 0;
        l = std::min(ox, ox + ex);
        rr = std::max(ox, ox + ex);
        t = std::min(oy, oy + ey);
        b = std::max(oy, oy + ey);
    } else if (bounds.Any && bounds.R > bounds.L && bounds.B > bounds.T) {
        l = bounds.L;
        t = bounds.T;
        rr = bounds.R;
        b = bounds.B;
    } else {
        RefuseMetafile(VX_N("ni fenêtre ni dessin dans le WMF"));
    }
    out.Frame = DeviceFrame{l, t, rr, b, 96 / 25.4, 96 / 25.4};
    double w = rr - l, h = b - t;
    // A window of tens of thousands of units is a drawing in finer units
    // than pixels; keep such pictures to a size that can be shown.
    constexpr double kMaxSide = 4096;
    if (std::max(w, h) > kMaxSide) {
        const double k = kMaxSide / std::max(w, h);
        w *= k;
        h *= k;
    }
    out.Width = std::max(1, int(std::lround(w)));
    out.Height = std::max(1, int(std::lround(h)));
}

bool ParseWmf(const std::uint8_t* data, std::size_t size, MetafileLayout& out) {
    out = MetafileLayout{};
    try {
        ByteReader r(data, size);
        const WmfHeader h = ReadWmfHeader(r);
        out = CheckWmfHeader(h);
        if (!h.Placeable) FindWmfPicture(data, size, out);
        return true;
    } catch (const EReadError&) {
    } catch (const EInvalidGraphic&) {
    }
    out = MetafileLayout{};
    return false;
}

namespace {

struct WmfObject {
    enum Kind { Empty, Pen, Brush, Font, Palette, Region, Other } Type = Empty;
    MfPen PenValue;
    MfBrush BrushValue;
    MfFont FontValue;
    std::shared_ptr<const TPalette> PaletteValue;
    double Box[4] = {0, 0, 0, 0};  // region bounds, logical units
};

class WmfPlayer {
public:
    WmfPlayer(MfDevice& d, std::size_t objects) : d_(d) { objects_.resize(std::min(objects, kMaxObjects)); }

    void Record(std::uint16_t f, std::uint32_t words, ByteReader& r);

private:
    void Create(WmfObject obj);
    WmfObject* Object(unsigned index) {
        if (index >= objects_.size() || objects_[index].Type == WmfObject::Empty) return nullptr;
        return &objects_[index];
    }
    std::vector<DPoint> Points(ByteReader& r, std::size_t n) {
        if (n > r.Remaining() / 4) throw EReadError();
        std::vector<DPoint> pts(n);
        for (auto& p : pts) {
            p.X = S16(r);
            p.Y = S16(r);
        }
        return pts;
    }
    void Dib(ByteReader& r, std::uint32_t rop, unsigned usage, double sx, double sy, double sw, double sh,
             double x, double y, double w, double h, bool dibOrigin);

    MfDevice& d_;
    std::vector<WmfObject> objects_;
};

void WmfPlayer::Create(WmfObject obj) {
    for (auto& o : objects_)
        if (o.Type == WmfObject::Empty) {
            o = std::move(obj);
            return;
        }
    if (objects_.size() < kMaxObjects) objects_.push_back(std::move(obj));
}

// A DIB in the rest of the record drawn into the logical rectangle. For the
// device-independent calls the source y counts from the bitmap's bottom row
// (dibOrigin); for the blits it counts from the top as in a memory DC.
void WmfPlayer::Dib(ByteReader& r, std::uint32_t rop, unsigned usage, double sx, double sy, double sw, double sh,
                    double x, double y, double w, double h, bool dibOrigin) {
    const auto rest = r.ReadBytes(r.Remaining());
    const auto bmp = LoadPackedDib(rest, usage, d_.S.Palette.get());
    if (!bmp) return;
    if (dibOrigin && !DibTopDown(rest)) sy = bmp->Height() - (sy + sh);
    d_.Blit(*bmp, sx, sy, sw, sh, x, y, w, h, rop);
}

void WmfPlayer::Record(std::uint16_t f, std::uint32_t words, ByteReader& r) {
    DcState& s = d_.S;
    switch (f) {
        case META_SAVEDC: d_.Save(); break;
        case META_RESTOREDC: d_.Restore(S16(r)); break;
        case META_SETMAPMODE: {
            const int m = r.ReadU16LE();
            if (m >= MM_TEXT && m <= MM_ANISOTROPIC) {
                s.MapMode = m;
                d_.StateChanged();
            }
            break;
        }
        case META_SETWINDOWORG:
        case META_SETVIEWPORTORG:
        case META_OFFSETWINDOWORG:
        case META_OFFSETVIEWPORTORG: {
            const int y = S16(r), x = S16(r);
            DPoint& o = (f == META_SETWINDOWORG || f == META_OFFSETWINDOWORG) ? s.WinOrg : s.VpOrg;
            if (f == META_SETWINDOWORG || f == META_SETVIEWPORTORG) o = {double(x), double(y)};
            else o = {o.X + x, o.Y + y};
            d_.StateChanged();
            break;
        }
        case META_SETWINDOWEXT:
        case META_SETVIEWPORTEXT: {
            const int y = S16(r), x = S16(r);
            if (x == 0 || y == 0) break;
            (f == META_SETWINDOWEXT ? s.WinExt : s.VpExt) = {double(x), double(y)};
            d_.StateChanged();
            break;
        }
        case META_SCALEWINDOWEXT:
        case META_SCALEVIEWPORTEXT: {
            const int yDen = S16(r), yNum = S16(r), xDen = S16(r), xNum = S16(r);
            if (yDen == 0 || xDen == 0 || yNum == 0 || xNum == 0) break;
            DPoint& e = f == META_SCALEWINDOWEXT ? s.WinExt : s.VpExt;
            e = {e.X * xNum / xDen, e.Y * yNum / yDen};
            d_.StateChanged();
            break;
        }
        case META_SETBKCOLOR: s.BkColor = ColorRef(r); break;
        case META_SETBKMODE: s.BkOpaque = r.ReadU16LE() == 2; break;
        case META_SETTEXTCOLOR: s.TextColor = ColorRef(r); break;
        case META_SETTEXTALIGN: s.TextAlign = r.ReadU16LE(); break;
        case META_SETPOLYFILLMODE: s.Winding = r.ReadU16LE() == 2; break;

        case META_CREATEPENINDIRECT: {
            WmfObject o;
            o.Type = WmfObject::Pen;
            o.PenValue.Style = r.ReadU16LE() & 0x0F;
            o.PenValue.Width = std::abs(S16(r));
            S16(r);  // the y of the width point is not used
            o.PenValue.Color = ColorRef(r);
            Create(std::move(o));
            break;
        }
        case META_CREATEBRUSHINDIRECT: {
            WmfObject o;
            o.Type = WmfObject::Brush;
            const unsigned style = r.ReadU16LE();
            o.BrushValue.Color = ColorRef(r);
            o.BrushValue.Hatch = r.ReadU16LE();
            o.BrushValue.Kind = style == BS_NULL ? BrushKind::Null
                                : style == BS_HATCHED ? BrushKind::Hatched
                                                      : BrushKind::Solid;
            Create(std::move(o));
            break;
        }
        case META_DIBCREATEPATTERNBRUSH: {
            WmfObject o;
            o.Type = WmfObject::Brush;
            o.BrushValue.Kind = BrushKind::Null;
            try {
                const unsigned style = r.ReadU16LE(), usage = r.ReadU16LE();
                if (style != BS_PATTERN) {
                    auto tile = LoadPackedDib(r.ReadBytes(r.Remaining()), usage, s.Palette.get());
                    if (tile) {
                        o.BrushValue.Kind = BrushKind::Pattern;
                        o.BrushValue.Tile = std::move(tile);
                    }
                }
            } catch (const EReadError&) {
            }
            Create(std::move(o));  // the slot is taken even when the pattern cannot be read
            break;
        }
        case META_CREATEPATTERNBRUSH: {
            WmfObject o;
            o.Type = WmfObject::Brush;
            o.BrushValue.Kind = BrushKind::Null;  // device-dependent bitmap: not drawn
            Create(std::move(o));
            break;
        }
        case META_CREATEFONTINDIRECT: {
            WmfObject o;
            o.Type = WmfObject::Font;
            try {
                o.FontValue.Height = S16(r);
                r.Skip(6);  // width, escapement, orientation
                o.FontValue.Weight = S16(r);
                o.FontValue.Italic = r.ReadU8() != 0;
                r.Skip(7);
                o.FontValue.Face = AnsiToUtf8(r.ReadBytes(std::min<std::size_t>(32, r.Remaining())));
            } catch (const EReadError&) {
            }
            Create(std::move(o));
            break;
        }
        case META_CREATEPALETTE: {
            WmfObject o;
            o.Type = WmfObject::Palette;
            auto pal = std::make_shared<TPalette>();
            try {
                r.ReadU16LE();  // version
                const unsigned n = r.ReadU16LE();
                for (unsigned i = 0; i < n && r.Remaining() >= 4; ++i) {
                    TPaletteEntry e;
                    e.Red = r.ReadU8();
                    e.Green = r.ReadU8();
                    e.Blue = r.ReadU8();
                    r.ReadU8();
                    pal->push_back(e);
                }
            } catch (const EReadError&) {
            }
            o.PaletteValue = std::move(pal);
            Create(std::move(o));
            break;
        }
        case META_CREATEREGION: {
            WmfObject o;
            o.Type = WmfObject::Region;
            try {
                r.Skip(12);  // chain, type, count, size, scan count, largest scan
                for (double& v : o.Box) v = S16(r);
            } catch (const EReadError&) {
                o.Type = WmfObject::Other;
            }
            Create(std::move(o));
            break;
        }
        case META_SELECTOBJECT: {
            WmfObject* o = Object(r.ReadU16LE());
            if (!o) break;
            switch (o->Type) {
                case WmfObject::Pen: s.Pen = o->PenValue; break;
                case WmfObject::Brush: s.Brush = o->BrushValue; break;
                case WmfObject::Font: s.Font = o->FontValue; break;
                case WmfObject::Region:  // selecting a region sets the clip to it (its bounds)
                    d_.ResetClip();
                    d_.IntersectClip(o->Box[0], o->Box[1], o->Box[2], o->Box[3]);
                    break;
                default: break;
            }
            break;
        }
        case META_SELECTPALETTE: {
            WmfObject* o = Object(r.ReadU16LE());
            if (o && o->Type == WmfObject::Palette) s.Palette = o->PaletteValue;
            break;
        }
        case META_DELETEOBJECT: {
            const unsigned i = r.ReadU16LE();
            if (i < objects_.size()) objects_[i] = WmfObject{};
            break;
        }
        case META_SELECTCLIPREGION: {
            WmfObject* o = Object(r.ReadU16LE());
            if (o && o->Type == WmfObject::Region) {
                d_.ResetClip();
                d_.IntersectClip(o->Box[0], o->Box[1], o->Box[2], o->Box[3]);
            } else {
                d_.ResetClip();
            }
            break;
        }
        case META_INTERSECTCLIPRECT: {
            const int b = S16(r), rr = S16(r), t = S16(r), l = S16(r);
            d_.IntersectClip(l, t, rr, b);
            break;
        }

        case META_MOVETO: {
            const int y = S16(r), x = S16(r);
            d_.MoveTo(x, y);
            break;
        }
        case META_LINETO: {
            const int y = S16(r), x = S16(r);
            d_.LineTo(x, y);
            break;
        }
        case META_POLYLINE:
        case META_POLYGON: {
            const auto pts = Points(r, r.ReadU16LE());
            if (f == META_POLYLINE) d_.Polyline(pts);
            else d_.Polygons({pts});
            break;
        }
        case META_POLYPOLYGON: {
            const unsigned n = r.ReadU16LE();
            if (n > r.Remaining() / 2) throw EReadError();
            std::vector<unsigned> counts(n);
            std::size_t total = 0;
            for (auto& c : counts) total += (c = r.ReadU16LE());
            if (total > r.Remaining() / 4 || total > kMaxPoints) throw EReadError();
            std::vector<std::vector<DPoint>> polys;
            for (unsigned c : counts) polys.push_back(Points(r, c));
            d_.Polygons(polys);
            break;
        }
        case META_RECTANGLE:
        case META_ELLIPSE: {
            const int b = S16(r), rr = S16(r), t = S16(r), l = S16(r);
            if (f == META_RECTANGLE) d_.Rectangle(l, t, rr, b);
            else d_.Ellipse(l, t, rr, b);
            break;
        }
        case META_ROUNDRECT: {
            const int h = S16(r), w = S16(r), b = S16(r), rr = S16(r), t = S16(r), l = S16(r);
            d_.RoundRect(l, t, rr, b, w, h);
            break;
        }
        case META_ARC:
        case META_PIE:
        case META_CHORD: {
            const int ye = S16(r), xe = S16(r), ys = S16(r), xs = S16(r);
            const int b = S16(r), rr = S16(r), t = S16(r), l = S16(r);
            const ArcKind k = f == META_ARC ? ArcKind::Arc : f == META_PIE ? ArcKind::Pie : ArcKind::Chord;
            d_.ArcShape(k, l, t, rr, b, xs, ys, xe, ye);
            break;
        }
        case META_SETPIXEL: {
            const TColor c = ColorRef(r);
            const int y = S16(r), x = S16(r);
            d_.SetPixel(x, y, c);
            break;
        }
        case META_PATBLT: {
            const std::uint32_t rop = r.ReadU32LE();
            const int h = S16(r), w = S16(r), y = S16(r), x = S16(r);
            d_.PatBlt(x, y, w, h, rop);
            break;
        }

        case META_TEXTOUT: {
            const unsigned n = r.ReadU16LE();
            const auto text = r.ReadBytes(n);
            if (n & 1) r.Skip(1);
            const int y = S16(r), x = S16(r);
            d_.Text(x, y, AnsiToUtf8(text), 0, nullptr);
            break;
        }
        case META_EXTTEXTOUT: {
            const int y = S16(r), x = S16(r);
            const unsigned n = r.ReadU16LE();
            const unsigned options = r.ReadU16LE();
            double rect[4];
            bool hasRect = false;
            // The rectangle is present with these options; some writers leave it
            // out, which the remaining length shows.
            if ((options & (ETO_OPAQUE | ETO_CLIPPED)) && r.Remaining() >= 8 + std::size_t(n)) {
                for (double& v : rect) v = S16(r);
                hasRect = true;
            }
            const auto text = r.ReadBytes(n);
            d_.Text(x, y, AnsiToUtf8(text), options, hasRect ? rect : nullptr);
            break;
        }

        case META_STRETCHDIB: {
            const std::uint32_t rop = r.ReadU32LE();
            const unsigned usage = r.ReadU16LE();
            const int sh = S16(r), sw = S16(r), sy = S16(r), sx = S16(r);
            const int h = S16(r), w = S16(r), y = S16(r), x = S16(r);
            Dib(r, rop, usage, sx, sy, sw, sh, x, y, w, h, true);
            break;
        }
        case META_DIBSTRETCHBLT: {
            const std::uint32_t rop = r.ReadU32LE();
            const int sh = S16(r), sw = S16(r), sy = S16(r), sx = S16(r);
            if (words == (f >> 8) + 3u) {  // no bitmap: a pattern operation
                S16(r);
                const int h = S16(r), w = S16(r), y = S16(r), x = S16(r);
                d_.PatBlt(x, y, w, h, rop);
                break;
            }
            const int h = S16(r), w = S16(r), y = S16(r), x = S16(r);
            Dib(r, rop, 0, sx, sy, sw, sh, x, y, w, h, false);
            break;
        }
        case META_DIBBITBLT: {
            const std::uint32_t rop = r.ReadU32LE();
            const int sy = S16(r), sx = S16(r);
            if (words == (f >> 8) + 3u) {
                S16(r);
                const int h = S16(r), w = S16(r), y = S16(r), x = S16(r);
                d_.PatBlt(x, y, w, h, rop);
                break;
            }
            const int h = S16(r), w = S16(r), y = S16(r), x = S16(r);
            Dib(r, rop, 0, sx, sy, w, h, x, y, w, h, false);
            break;
        }
        case META_SETDIBTODEV: {
            const unsigned usage = r.ReadU16LE();
            const unsigned scans = r.ReadU16LE(), start = r.ReadU16LE();
            const int sy = S16(r), sx = S16(r), h = S16(r), w = S16(r), y = S16(r), x = S16(r);
            if (start != 0) break;  // bands of a larger bitmap are not assembled
            (void)scans;
            Dib(r, SRCCOPY, usage, sx, sy, w, h, x, y, w, h, true);
            break;
        }
        default: break;  // records without effect on a bitmap, or not supported
    }
}

}  // namespace

void PlayWmf(TCanvas& canvas, const TRect& rect, const std::uint8_t* data, std::size_t size,
             const MetafileLayout& layout) {
    MfDevice dev(canvas, rect, layout.Frame);
    // The picture is played as into a picture frame: anisotropic mapping with
    // the window and the viewport both on the frame, so the records' own
    // window settings map onto it.
    const DeviceFrame& fr = layout.Frame;
    dev.S.MapMode = MM_ANISOTROPIC;
    dev.S.WinOrg = dev.S.VpOrg = {fr.Left, fr.Top};
    dev.S.WinExt = dev.S.VpExt = {fr.Right - fr.Left, fr.Bottom - fr.Top};
    dev.StateChanged();
    WmfPlayer player(dev, layout.Objects);
    WalkRecords(data, size, layout.FirstRecord,
                [&](std::uint16_t f, std::uint32_t words, std::span<const std::uint8_t> body) {
                    dev.CountRecord();
                    ByteReader r(body);
                    try {
                        player.Record(f, words, r);
                    } catch (const EReadError&) {
                        // The record's content does not fit its declared size:
                        // this record is skipped, the next ones still play.
                    } catch (const EOutOfMemory&) {
                    } catch (const std::bad_alloc&) {
                    }
                    return true;
                });
}

}  // namespace vx::mf
