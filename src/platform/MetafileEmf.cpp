// Enhanced metafiles (EMF): the header record and the playback of the
// records (32-bit records, explicit object indices, world transform, paths).
#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/MetafileDevice.h"
#include "platform/Streams.h"
#include "platform/Translation.h"

namespace vx::mf {

namespace {

// The numbers are the type values stored in the file. EmfPlayer::Record also computes with them:
// the 16-bit forms 85 to 89 stand in the same order as the 32-bit forms 2 to 6, so neither group
// may be reordered.
enum : std::uint32_t {
    EMR_HEADER = 1,
    EMR_POLYBEZIER = 2,
    EMR_POLYGON = 3,
    EMR_POLYLINE = 4,
    EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6,
    EMR_POLYPOLYLINE = 7,
    EMR_POLYPOLYGON = 8,
    EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11,
    EMR_SETVIEWPORTORGEX = 12,
    EMR_EOF = 14,
    EMR_SETPIXELV = 15,
    EMR_SETMAPMODE = 17,
    EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19,
    EMR_SETTEXTALIGN = 22,
    EMR_SETTEXTCOLOR = 24,
    EMR_SETBKCOLOR = 25,
    EMR_MOVETOEX = 27,
    EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31,
    EMR_SCALEWINDOWEXTEX = 32,
    EMR_SAVEDC = 33,
    EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35,
    EMR_MODIFYWORLDTRANSFORM = 36,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40,
    EMR_ANGLEARC = 41,
    EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43,
    EMR_ROUNDRECT = 44,
    EMR_ARC = 45,
    EMR_CHORD = 46,
    EMR_PIE = 47,
    EMR_SELECTPALETTE = 48,
    EMR_CREATEPALETTE = 49,
    EMR_LINETO = 54,
    EMR_ARCTO = 55,
    EMR_POLYDRAW = 56,
    EMR_SETARCDIRECTION = 57,
    EMR_BEGINPATH = 59,
    EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61,
    EMR_FILLPATH = 62,
    EMR_STROKEANDFILLPATH = 63,
    EMR_STROKEPATH = 64,
    EMR_SELECTCLIPPATH = 67,
    EMR_ABORTPATH = 68,
    EMR_FILLRGN = 71,
    EMR_PAINTRGN = 74,
    EMR_EXTSELECTCLIPRGN = 75,
    EMR_BITBLT = 76,
    EMR_STRETCHBLT = 77,
    EMR_SETDIBITSTODEVICE = 80,
    EMR_STRETCHDIBITS = 81,
    EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83,
    EMR_EXTTEXTOUTW = 84,
    EMR_POLYBEZIER16 = 85,
    EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87,
    EMR_POLYBEZIERTO16 = 88,
    EMR_POLYLINETO16 = 89,
    EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91,
    EMR_POLYDRAW16 = 92,
    EMR_CREATEMONOBRUSH = 93,
    EMR_CREATEDIBPATTERNBRUSHPT = 94,
    EMR_EXTCREATEPEN = 95,
    EMR_ALPHABLEND = 114,
    EMR_TRANSPARENTBLT = 116,
};

double F32(ByteReader& r) { return double(std::bit_cast<float>(r.ReadU32LE())); }
// The top byte of the stored value is not part of the colour and is masked off, so results compare
// equal whatever it held.
TColor ColorRef(ByteReader& r) { return r.ReadU32LE() & 0xFFFFFF; }

// Takes 24 bytes in file order. NaN and infinity can come out of the raw bits, so the callers test
// the result with IsFinite before they use it.
Xform ReadXform(ByteReader& r) {
    Xform x;
    x.M11 = F32(r);
    x.M12 = F32(r);
    x.M21 = F32(r);
    x.M22 = F32(r);
    x.Dx = F32(r);
    x.Dy = F32(r);
    return x;
}

// The bytes [offset, offset + length) of the record, or a read error when
// they are not all inside it.
std::span<const std::uint8_t> Part(std::span<const std::uint8_t> rec, std::uint32_t offset, std::uint32_t length) {
    // Subtracting instead of adding keeps the test free of 32-bit wraparound: offset 90 with
    // length 0xFFFFFFF0 would add up to 74 and seem to fit a record of 100 bytes.
    if (offset > rec.size() || length > rec.size() - offset) throw EReadError();
    return rec.subspan(offset, length);
}

// Hands each record, with its 8-byte prefix of type and size, to f as a view into data; nothing is
// copied, so data must outlive the walk. It ends at EMR_EOF, at a size that does not fit, after
// kMaxRecords records or when f returns false.
template <class F>
void WalkRecords(const std::uint8_t* data, std::size_t size, F&& f) {
    ByteReader r(data, size);
    std::uint64_t count = 0;
    while (r.Remaining() >= 8 && count++ < kMaxRecords) {
        const std::size_t start = r.Position();
        const std::uint32_t type = r.ReadU32LE();
        const std::uint32_t bytes = r.ReadU32LE();
        // The size counts the prefix itself. Testing for less than 8 first keeps bytes - 8 from
        // wrapping to a huge number. After a bad size the start of the next record is unknown, so
        // the walk stops instead of skipping ahead.
        if (bytes < 8 || bytes - 8 > r.Remaining()) return;
        // The reader moves on before f is called, so the walk stays in step however much of the
        // record f reads, or if it fails.
        r.Skip(bytes - 8);
        if (type == EMR_EOF) return;
        if (!f(type, std::span<const std::uint8_t>(data + start, bytes))) return;
    }
}

}  // namespace

MetafileLayout CheckEmfHeader(const EmfHeader& h, std::uint64_t fileSize) {
    if (h.Type != kEmrHeader)
        RefuseMetafile(TrFormat("premier enregistrement EMF de type %s", {std::to_string(h.Type)}));
    if (h.Size < 88 || h.Size > fileSize)
        RefuseMetafile(TrFormat("en-tête EMF de %s octets", {std::to_string(h.Size)}));
    if (h.Signature != kEmfSignature) RefuseMetafile("signature EMF absente");
    const double bl = h.Bounds[0], bt = h.Bounds[1], br = h.Bounds[2], bb = h.Bounds[3];
    const double fl = h.Frame[0], ft = h.Frame[1], fr = h.Frame[2], fb = h.Frame[3];
    const double devX = h.DevicePixels[0], devY = h.DevicePixels[1];
    const double mmX = h.DeviceMillimetres[0], mmY = h.DeviceMillimetres[1];
    const double umX = h.Size >= 108 ? h.DeviceMicrometres[0] : 0, umY = h.Size >= 108 ? h.DeviceMicrometres[1] : 0;
    // Pixels per millimetre of the reference device.
    auto density = [](double px, double mm, double um) {
        if (px > 0 && um > 0) return px / (um / 1000);
        if (px > 0 && mm > 0) return px / mm;
        return 96 / 25.4;
    };
    const double pxX = density(devX, mmX, umX), pxY = density(devY, mmY, umY);

    DeviceFrame frame;
    frame.PxPerMmX = pxX;
    frame.PxPerMmY = pxY;
    long long width, height;
    if (fr > fl && fb > ft) {
        frame.Left = fl / 100 * pxX;
        frame.Top = ft / 100 * pxY;
        frame.Right = fr / 100 * pxX;
        frame.Bottom = fb / 100 * pxY;
        // Hundredths of a millimetre to pixels at 96 dots per inch, rounded.
        width = ((long long)(fr - fl) * 96 + 1270) / 2540;
        height = ((long long)(fb - ft) * 96 + 1270) / 2540;
    } else if (br >= bl && bb >= bt) {
        // No usable frame: the bounds of what was drawn, in device pixels.
        frame.Left = bl;
        frame.Top = bt;
        frame.Right = br + 1;
        frame.Bottom = bb + 1;
        width = std::llround(std::min((br + 1 - bl) / pxX * 96 / 25.4, 2e9));
        height = std::llround(std::min((bb + 1 - bt) / pxY * 96 / 25.4, 2e9));
    } else {
        RefuseMetafile("cadre et limites EMF vides");
    }
    MetafileLayout out;
    out.Enhanced = true;
    out.Frame = frame;
    out.FirstRecord = 0;
    out.Objects = h.Handles;
    out.Width = int(width);
    out.Height = int(height);
    if (out.Width <= 0 || out.Height <= 0)
        RefuseMetafile("taille " + std::to_string(out.Width) + " x " + std::to_string(out.Height));
    return out;
}

// Reads and checks the header alone; no other record is looked at. A short or refused header gives
// false and leaves out in its default state, so a caller never sees half-filled values from it.
bool ParseEmf(const std::uint8_t* data, std::size_t size, MetafileLayout& out) {
    out = MetafileLayout{};
    try {
        ByteReader r(data, size);
        out = CheckEmfHeader(ReadEmfHeader(r), size);
        return true;
    } catch (const EReadError&) {
    } catch (const EInvalidGraphic&) {
    }
    out = MetafileLayout{};
    return false;
}

namespace {

// Type says which one of the value members counts; the others keep their defaults. Resetting a
// slot to EmfObject{} makes it Empty, which Select ignores.
struct EmfObject {
    enum Kind { Empty, Pen, Brush, Font, Palette, Other } Type = Empty;
    MfPen PenValue;
    MfBrush BrushValue;
    MfFont FontValue;
    std::shared_ptr<const TPalette> PaletteValue;
};

// Turns single records into calls on the device. The drawing state lives in d_.S and the created
// objects live here; selecting one copies its value from the table into that state. The device is
// held by reference and must outlive the player.
class EmfPlayer {
public:
    // The table grows to the indices the records use (up to a limit): some
    // writers declare fewer handles than they use.
    EmfPlayer(MfDevice& d, std::size_t handles) : d_(d) { objects_.resize(std::min(handles, kMaxObjects)); }

    void Record(std::uint32_t type, std::span<const std::uint8_t> rec);

private:
    // Gives the slot that a create record may fill, or null for index 0 and for indices at the
    // limit or above. Growing the table can move it, so the pointer is good only until the next
    // call; the create cases use it at once and do not keep it.
    EmfObject* Slot(std::uint32_t index) {
        if (index == 0 || index >= kMaxObjects) return nullptr;
        if (index >= objects_.size()) objects_.resize(index + 1);
        return &objects_[index];
    }
    void Select(std::uint32_t index);
    std::vector<DPoint> Points(ByteReader& r, std::size_t n, bool small) {
        const std::size_t each = small ? 4 : 8;
        // Dividing the remaining bytes avoids overflow in n * each and rejects a false count
        // before the vector is allocated. With 40 bytes left, at most 10 small points or 5 large
        // ones pass.
        if (n > r.Remaining() / each || n > kMaxPoints) throw EReadError();
        std::vector<DPoint> pts(n);
        for (auto& p : pts) {
            if (small) {
                // The cast restores the sign: 0xFFFF must become -1, not 65535.
                p.X = std::int16_t(r.ReadU16LE());
                p.Y = std::int16_t(r.ReadU16LE());
            } else {
                p.X = r.ReadI32LE();
                p.Y = r.ReadI32LE();
            }
        }
        return pts;
    }
    std::vector<std::vector<DPoint>> RegionRects(ByteReader& r, std::uint32_t bytes);
    // A range outside the record throws EReadError, while data that cannot be decoded gives null,
    // so callers have to test the result. The palette selected at this moment is the one that
    // resolves index tables.
    std::shared_ptr<TBitmap> Bitmap(std::span<const std::uint8_t> rec, std::uint32_t offBmi, std::uint32_t cbBmi,
                                    std::uint32_t offBits, std::uint32_t cbBits, unsigned usage) {
        return LoadMetafileDib(Part(rec, offBmi, cbBmi), Part(rec, offBits, cbBits), usage, d_.S.Palette.get());
    }

    MfDevice& d_;
    std::vector<EmfObject> objects_;
};

// Copies the object's value into the drawing state, so deleting or replacing the slot later does
// not change what is selected. Unknown stock numbers, empty slots and indices outside the table
// leave the state as it was.
void EmfPlayer::Select(std::uint32_t index) {
    DcState& s = d_.S;
    // The high bit marks an object that exists without a create record; the low bits are its
    // number. 0x80000005, for example, selects the null brush and never touches the table.
    if (index & 0x80000000u) {  // stock object
        switch (index & 0x7FFFFFFFu) {
            case 0: s.Brush = MfBrush{BrushKind::Solid, clWhite, 0, nullptr}; break;
            case 1: s.Brush = MfBrush{BrushKind::Solid, 0xC0C0C0, 0, nullptr}; break;
            case 2: s.Brush = MfBrush{BrushKind::Solid, 0x808080, 0, nullptr}; break;
            case 3: s.Brush = MfBrush{BrushKind::Solid, 0x404040, 0, nullptr}; break;
            case 4: s.Brush = MfBrush{BrushKind::Solid, clBlack, 0, nullptr}; break;
            case 5: s.Brush = MfBrush{BrushKind::Null, clWhite, 0, nullptr}; break;
            case 6: s.Pen = MfPen{PS_SOLID, 0, true, clWhite}; break;
            case 7: s.Pen = MfPen{PS_SOLID, 0, true, clBlack}; break;
            case 8: s.Pen = MfPen{PS_NULL, 0, true, clBlack}; break;
            // The stock fonts are not told apart; each of them selects a default-constructed
            // MfFont.
            case 10: case 11: case 12: case 13: case 14: case 16: case 17: s.Font = MfFont{}; break;
            // Without a palette, LoadMetafileDib resolves indices through the default 8-bit
            // palette.
            case 15: s.Palette.reset(); break;
            case 18: s.Brush = MfBrush{BrushKind::Solid, clWhite, 0, nullptr}; break;
            case 19: s.Pen = MfPen{PS_SOLID, 0, true, clBlack}; break;
            default: break;
        }
        return;
    }
    if (index == 0 || index >= objects_.size()) return;
    const EmfObject& o = objects_[index];
    switch (o.Type) {
        case EmfObject::Pen: s.Pen = o.PenValue; break;
        case EmfObject::Brush: s.Brush = o.BrushValue; break;
        case EmfObject::Font: s.Font = o.FontValue; break;
        // A palette is not selected this way; it has its own record, EMR_SELECTPALETTE.
        default: break;
    }
}

// Gives each rectangle of the region data as four corners: top left, top right, bottom right,
// bottom left. EMR_EXTSELECTCLIPRGN relies on that order when it takes corners 0 and 2 as the
// extremes.
std::vector<std::vector<DPoint>> EmfPlayer::RegionRects(ByteReader& r, std::uint32_t bytes) {
    std::vector<std::vector<DPoint>> rects;
    // The region header alone takes 32 bytes, so less than that means no rectangles. Returning
    // here also keeps bytes - 32 below from wrapping.
    if (bytes < 32) return rects;
    r.ReadU32LE();  // header size
    r.ReadU32LE();  // type
    const std::uint32_t count = r.ReadU32LE();
    r.Skip(20);  // size, bounds
    // The count has to fit both the rest of the record and the region's own declared size: with
    // bytes = 64 at most (64 - 32) / 16 = 2 rectangles are accepted.
    if (count > r.Remaining() / 16 || count > (bytes - 32) / 16) throw EReadError();
    d_.Spend(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const double l = r.ReadI32LE(), t = r.ReadI32LE(), rr = r.ReadI32LE(), b = r.ReadI32LE();
        rects.push_back({{l, t}, {rr, t}, {rr, b}, {l, b}});
    }
    return rects;
}

// Runs one record against the device. Reading past the end throws EReadError, which PlayEmf
// catches, so cases read their fields first and act afterwards. The reader starts behind the type
// and size, but offsets stored in records count from the start of rec, which is why Part and
// Bitmap get the whole span.
void EmfPlayer::Record(std::uint32_t type, std::span<const std::uint8_t> rec) {
    ByteReader r(rec);
    r.Skip(8);
    DcState& s = d_.S;
    switch (type) {
        case EMR_SAVEDC: d_.Save(); break;
        // Signed on purpose: a restore record uses negative numbers for levels counted back from
        // the latest save.
        case EMR_RESTOREDC: d_.Restore(r.ReadI32LE()); break;
        case EMR_SETMAPMODE: {
            const std::uint32_t m = r.ReadU32LE();
            if (m >= MM_TEXT && m <= MM_ANISOTROPIC) {
                s.MapMode = int(m);
                // Map mode, origins, extents and world transform are each followed by StateChanged
                // when set here; colours, text alignment and fill mode are not. A new case that
                // writes one of the mapping fields needs the same call.
                d_.StateChanged();
            }
            break;
        }
        case EMR_SETWINDOWORGEX:
        case EMR_SETVIEWPORTORGEX: {
            // Read into named values first: the two declarations run in order, so x is surely
            // taken before y. Call arguments have no such guarantee in C++, and the drawing cases
            // below follow the same pattern.
            const double x = r.ReadI32LE(), y = r.ReadI32LE();
            (type == EMR_SETWINDOWORGEX ? s.WinOrg : s.VpOrg) = {x, y};
            d_.StateChanged();
            break;
        }
        case EMR_SETWINDOWEXTEX:
        case EMR_SETVIEWPORTEXTEX: {
            const double x = r.ReadI32LE(), y = r.ReadI32LE();
            // A zero extent would leave the axis without a scale, so the record is ignored and the
            // old extent stays.
            if (x == 0 || y == 0) break;
            (type == EMR_SETWINDOWEXTEX ? s.WinExt : s.VpExt) = {x, y};
            d_.StateChanged();
            break;
        }
        case EMR_SCALEWINDOWEXTEX:
        case EMR_SCALEVIEWPORTEXTEX: {
            const double xNum = r.ReadI32LE(), xDen = r.ReadI32LE(), yNum = r.ReadI32LE(), yDen = r.ReadI32LE();
            // Zero denominators cannot be divided by, and a zero numerator would produce the zero
            // extent that the case above keeps out.
            if (xNum == 0 || xDen == 0 || yNum == 0 || yDen == 0) break;
            DPoint& e = type == EMR_SCALEWINDOWEXTEX ? s.WinExt : s.VpExt;
            // An extent of 200 scaled by 3 / 4 becomes 150. The result stays a double, so repeated
            // scaling does not add up rounding errors of whole units.
            e = {e.X * xNum / xDen, e.Y * yNum / yDen};
            d_.StateChanged();
            break;
        }
        case EMR_SETWORLDTRANSFORM: {
            const Xform x = ReadXform(r);
            // One NaN or infinity would spread to later coordinates, so the previous transform is
            // kept instead.
            if (!IsFinite(x)) break;
            s.World = x;
            d_.StateChanged();
            break;
        }
        case EMR_MODIFYWORLDTRANSFORM: {
            const Xform x = ReadXform(r);
            const std::uint32_t mode = r.ReadU32LE();
            Xform w = s.World;
            // Mode 1 resets to identity, 2 puts the record's matrix to the left of the current
            // one, 3 to the right, and 4 replaces it. The order of the factors matters as soon as
            // scaling and translation are mixed.
            if (mode == 1) w = Xform{};
            else if (mode == 2) w = Multiply(x, s.World);
            else if (mode == 3) w = Multiply(s.World, x);
            else if (mode == 4) w = x;
            else break;
            // The product is tested rather than the input, because two finite matrices can still
            // overflow when multiplied.
            if (!IsFinite(w)) break;
            s.World = w;
            d_.StateChanged();
            break;
        }
        // Only the value 2 means opaque; anything else counts as transparent. The fill mode and
        // the arc direction below treat 2 in the same way, as winding and as clockwise.
        case EMR_SETBKMODE: s.BkOpaque = r.ReadU32LE() == 2; break;
        case EMR_SETBKCOLOR: s.BkColor = ColorRef(r); break;
        case EMR_SETTEXTCOLOR: s.TextColor = ColorRef(r); break;
        case EMR_SETTEXTALIGN: s.TextAlign = r.ReadU32LE(); break;
        case EMR_SETPOLYFILLMODE: s.Winding = r.ReadU32LE() == 2; break;
        case EMR_SETARCDIRECTION: s.ArcClockwise = r.ReadU32LE() == 2; break;

        case EMR_CREATEPEN: {
            EmfObject* o = Slot(r.ReadU32LE());
            if (!o) break;
            // Filled completely before it is moved into the slot, so a record that ends too early
            // throws first and the slot keeps the object it had. The other create cases do the
            // same, apart from the pattern brushes.
            EmfObject n;
            n.Type = EmfObject::Pen;
            n.PenValue.Style = int(r.ReadU32LE() & 0x0F);
            n.PenValue.Width = std::fabs(double(r.ReadI32LE()));
            // The width is stored as a point, and only its x counts; y is read just to reach the
            // colour.
            r.ReadI32LE();
            n.PenValue.Color = ColorRef(r);
            *o = std::move(n);
            break;
        }
        case EMR_EXTCREATEPEN: {
            EmfObject* o = Slot(r.ReadU32LE());
            if (!o) break;
            r.Skip(16);  // pattern bitmap of the pen, not used
            EmfObject n;
            n.Type = EmfObject::Pen;
            const std::uint32_t style = r.ReadU32LE();
            n.PenValue.Width = r.ReadU32LE();
            const std::uint32_t brushStyle = r.ReadU32LE();
            n.PenValue.Color = ColorRef(r);
            n.PenValue.Style = int(style & 0x0F);
            if (n.PenValue.Style > PS_INSIDEFRAME) n.PenValue.Style = PS_SOLID;  // user and alternate styles
            // This bit marks a geometric pen, whose width follows the transform. Without it the
            // pen is cosmetic.
            n.PenValue.Cosmetic = (style & 0x00010000u) == 0;
            // Has to come after the style has been normalised, since a pen with a null brush draws
            // nothing whatever its line style is.
            if (brushStyle == BS_NULL) n.PenValue.Style = PS_NULL;
            *o = std::move(n);
            break;
        }
        case EMR_CREATEBRUSHINDIRECT: {
            EmfObject* o = Slot(r.ReadU32LE());
            if (!o) break;
            EmfObject n;
            n.Type = EmfObject::Brush;
            const std::uint32_t style = r.ReadU32LE();
            n.BrushValue.Color = ColorRef(r);
            n.BrushValue.Hatch = int(r.ReadU32LE() & 7);
            // Styles other than null and hatched end up as a solid brush of the record's colour.
            n.BrushValue.Kind = style == BS_NULL      ? BrushKind::Null
                                : style == BS_HATCHED ? BrushKind::Hatched
                                                      : BrushKind::Solid;
            *o = std::move(n);
            break;
        }
        case EMR_CREATEMONOBRUSH:
        case EMR_CREATEDIBPATTERNBRUSHPT: {
            EmfObject* o = Slot(r.ReadU32LE());
            if (!o) break;
            const std::uint32_t usage = r.ReadU32LE(), offBmi = r.ReadU32LE(), cbBmi = r.ReadU32LE(), offBits = r.ReadU32LE(),
                                cbBits = r.ReadU32LE();
            EmfObject n;
            n.Type = EmfObject::Brush;
            n.BrushValue.Kind = BrushKind::Null;
            *o = n;  // the slot is taken even when the pattern cannot be read
            // The slot pointer is still good here because Bitmap does not touch the object table.
            // If Bitmap throws, the null brush stored above stays in the slot.
            if (auto tile = Bitmap(rec, offBmi, cbBmi, offBits, cbBits, usage)) {
                n.BrushValue.Kind = BrushKind::Pattern;
                n.BrushValue.Tile = std::move(tile);
                *o = std::move(n);
            }
            break;
        }
        case EMR_EXTCREATEFONTINDIRECTW: {
            EmfObject* o = Slot(r.ReadU32LE());
            if (!o) break;
            EmfObject n;
            n.Type = EmfObject::Font;
            n.FontValue.Height = r.ReadI32LE();
            r.Skip(12);  // width, escapement, orientation
            n.FontValue.Weight = r.ReadI32LE();
            n.FontValue.Italic = r.ReadU8() != 0;
            // Seven one-byte font attributes lie between the italic flag and the face name.
            r.Skip(7);
            // The name field has room for 32 UTF-16 units, or 64 bytes. A shorter record is
            // accepted with what it has, and the conversion stops at the terminating zero.
            n.FontValue.Face = Utf16ToUtf8(r.ReadBytes(std::min<std::size_t>(64, r.Remaining())));
            *o = std::move(n);
            break;
        }
        case EMR_CREATEPALETTE: {
            EmfObject* o = Slot(r.ReadU32LE());
            if (!o) break;
            r.ReadU16LE();  // version
            const unsigned count = r.ReadU16LE();
            auto pal = std::make_shared<TPalette>();
            // A count larger than the data is not an error: the entries that fit are kept, and the
            // palette is just shorter.
            for (unsigned i = 0; i < count && r.Remaining() >= 4; ++i) {
                TPaletteEntry e;
                e.Red = r.ReadU8();
                e.Green = r.ReadU8();
                e.Blue = r.ReadU8();
                r.ReadU8();
                pal->push_back(e);
            }
            EmfObject n;
            n.Type = EmfObject::Palette;
            n.PaletteValue = std::move(pal);
            *o = std::move(n);
            break;
        }
        case EMR_SELECTOBJECT: Select(r.ReadU32LE()); break;
        case EMR_SELECTPALETTE: {
            const std::uint32_t i = r.ReadU32LE();
            // Any index with the high bit set drops the palette. Otherwise the state shares
            // ownership of the table's palette, so deleting the object later does not free it
            // while it is selected.
            if (i & 0x80000000u) s.Palette.reset();
            else if (i < objects_.size() && objects_[i].Type == EmfObject::Palette) s.Palette = objects_[i].PaletteValue;
            break;
        }
        case EMR_DELETEOBJECT: {
            const std::uint32_t i = r.ReadU32LE();
            // Slot 0 is never cleared, and the table is not grown for a deletion. A pen, brush or
            // font that is still selected goes on working, as the state has its own copy.
            if (i != 0 && i < objects_.size()) objects_[i] = EmfObject{};
            break;
        }

        case EMR_MOVETOEX: {
            const double x = r.ReadI32LE(), y = r.ReadI32LE();
            d_.MoveTo(x, y);
            break;
        }
        case EMR_LINETO: {
            const double x = r.ReadI32LE(), y = r.ReadI32LE();
            d_.LineTo(x, y);
            break;
        }
        case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
        case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16:
        case EMR_POLYLINETO16: {
            // Works because the 32-bit types in this case are 2 to 6 and the 16-bit ones start at
            // 85.
            const bool small = type >= EMR_POLYBEZIER16;
            r.Skip(16);  // bounds
            // The reader is passed by reference and the count is an argument, so the count is
            // consumed before Points reads the first coordinate.
            const auto pts = Points(r, r.ReadU32LE(), small);
            // Maps a 16-bit type to its 32-bit twin: EMR_POLYGON16 gives 86 - 85 + 2 = 3,
            // EMR_POLYGON. What remains for the default is EMR_POLYLINETO.
            switch (small ? type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : type) {
                case EMR_POLYBEZIER: d_.PolyBezier(pts); break;
                case EMR_POLYGON: d_.Polygons({pts}); break;
                case EMR_POLYLINE: d_.Polyline(pts); break;
                case EMR_POLYBEZIERTO: d_.PolyBezierTo(pts); break;
                default: d_.PolylineTo(pts); break;
            }
            break;
        }
        case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON: case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16: {
            const bool small = type == EMR_POLYPOLYLINE16 || type == EMR_POLYPOLYGON16;
            r.Skip(16);
            const std::uint32_t n = r.ReadU32LE(), total = r.ReadU32LE();
            // Each polygon needs a 4-byte count, so a number that cannot fit is refused before the
            // vector is allocated.
            if (n > r.Remaining() / 4) throw EReadError();
            std::vector<std::uint32_t> counts(n);
            std::uint64_t sum = 0;
            // Stores each count and adds it in one step. The sum has 64 bits because 32-bit counts
            // could wrap around and pass the test against total.
            for (auto& c : counts) sum += (c = r.ReadU32LE());
            // The sum may be smaller than the declared total; the points left over are then not
            // read. Together the tests limit the points of the whole record, and Points tests each
            // polygon again.
            if (sum > total || total > r.Remaining() / (small ? 4 : 8) || total > kMaxPoints) throw EReadError();
            std::vector<std::vector<DPoint>> polys;
            polys.reserve(n);
            for (std::uint32_t c : counts) polys.push_back(Points(r, c, small));
            if (type == EMR_POLYPOLYGON || type == EMR_POLYPOLYGON16) {
                // Polygons of one record go to the device in a single call, because under the fill
                // mode an inner outline can cut a hole into an outer one. Polylines have no
                // interior and are drawn one by one.
                d_.Polygons(polys);
            } else {
                for (const auto& p : polys) d_.Polyline(p);
            }
            break;
        }
        case EMR_POLYDRAW:
        case EMR_POLYDRAW16: {
            r.Skip(16);
            const std::uint32_t n = r.ReadU32LE();
            const auto pts = Points(r, n, type == EMR_POLYDRAW16);
            // The point types follow all the points, one byte for each, so Points has to run
            // first. It has also bounded n by then.
            d_.PolyDraw(pts, r.ReadBytes(n));
            break;
        }
        case EMR_RECTANGLE:
        case EMR_ELLIPSE: {
            const double l = r.ReadI32LE(), t = r.ReadI32LE(), rr = r.ReadI32LE(), b = r.ReadI32LE();
            if (type == EMR_RECTANGLE) d_.Rectangle(l, t, rr, b);
            else d_.Ellipse(l, t, rr, b);
            break;
        }
        case EMR_ROUNDRECT: {
            const double l = r.ReadI32LE(), t = r.ReadI32LE(), rr = r.ReadI32LE(), b = r.ReadI32LE();
            const double w = r.ReadI32LE(), h = r.ReadI32LE();
            d_.RoundRect(l, t, rr, b, w, h);
            break;
        }
        case EMR_ARC: case EMR_ARCTO: case EMR_CHORD: case EMR_PIE: {
            const double l = r.ReadI32LE(), t = r.ReadI32LE(), rr = r.ReadI32LE(), b = r.ReadI32LE();
            // The last four values are two points that give the directions from the centre at
            // which the arc starts and ends; they need not lie on the ellipse.
            const double xs = r.ReadI32LE(), ys = r.ReadI32LE(), xe = r.ReadI32LE(), ye = r.ReadI32LE();
            const ArcKind k = type == EMR_ARC     ? ArcKind::Arc
                              : type == EMR_ARCTO ? ArcKind::ArcTo
                              : type == EMR_CHORD ? ArcKind::Chord
                                                  : ArcKind::Pie;
            d_.ArcShape(k, l, t, rr, b, xs, ys, xe, ye);
            break;
        }
        case EMR_ANGLEARC: {
            const double x = r.ReadI32LE(), y = r.ReadI32LE();
            // Unlike the coordinates, the radius is unsigned; both angles are stored as floats.
            const double radius = r.ReadU32LE();
            const double start = F32(r), sweep = F32(r);
            d_.AngleArc(x, y, radius, start, sweep);
            break;
        }
        case EMR_SETPIXELV: {
            const double x = r.ReadI32LE(), y = r.ReadI32LE();
            d_.SetPixel(x, y, ColorRef(r));
            break;
        }

        case EMR_BEGINPATH: d_.BeginPath(); break;
        case EMR_ENDPATH: d_.EndPath(); break;
        case EMR_CLOSEFIGURE: d_.CloseFigure(); break;
        case EMR_ABORTPATH: d_.AbortPath(); break;
        case EMR_FILLPATH: d_.FillPath(); break;
        case EMR_STROKEPATH: d_.StrokePath(); break;
        case EMR_STROKEANDFILLPATH: d_.StrokeAndFillPath(); break;
        case EMR_SELECTCLIPPATH: d_.SelectClipPath(int(r.ReadU32LE())); break;

        case EMR_INTERSECTCLIPRECT: {
            const double l = r.ReadI32LE(), t = r.ReadI32LE(), rr = r.ReadI32LE(), b = r.ReadI32LE();
            d_.IntersectClip(l, t, rr, b);
            break;
        }
        case EMR_EXTSELECTCLIPRGN: {
            const std::uint32_t bytes = r.ReadU32LE(), mode = r.ReadU32LE();
            if (mode == 5 && bytes == 0) {  // RGN_COPY without a region: the default clip
                d_.ResetClip();
                break;
            }
            if (mode != 1 && mode != 5) break;  // only intersections and copies are kept
            const auto rects = RegionRects(r, bytes);  // device units
            if (rects.empty()) break;
            // The clip becomes one box around all rectangles, so gaps between them are lost: (0,
            // 0, 10, 10) and (20, 5, 30, 15) give (0, 0, 30, 15). Starting from the first
            // rectangle needs the test for an empty list above.
            double l = rects[0][0].X, t = rects[0][0].Y, rr = rects[0][2].X, b = rects[0][2].Y;
            for (const auto& q : rects) {
                l = std::min(l, q[0].X);
                t = std::min(t, q[0].Y);
                rr = std::max(rr, q[2].X);
                b = std::max(b, q[2].Y);
            }
            // The flag is true for a copy and false for an intersection, the two modes that get
            // this far. The box is in device units, so it goes through DeviceBox and not through
            // the mapping of the drawing calls.
            d_.ClipTarget(d_.DeviceBox(l, t, rr, b), mode == 5);
            break;
        }
        case EMR_FILLRGN: {
            r.Skip(16);
            const std::uint32_t bytes = r.ReadU32LE(), brush = r.ReadU32LE();
            // The region is filled with the given brush; the selected one stays.
            const DcState saved = s;
            // Select does nothing for an index without a usable object and sets another field for
            // a pen or font. Starting from a null brush makes such a record fill nothing, instead
            // of using the selected brush by accident.
            s.Brush = MfBrush{BrushKind::Null, clWhite, 0, nullptr};
            Select(brush);
            const MfBrush fill = s.Brush;
            // The index might have named a pen, font or palette, so all four selections are put
            // back. This happens before RegionRects, which can throw, so a bad region cannot leave
            // the state changed.
            s.Brush = saved.Brush;
            s.Pen = saved.Pen;
            s.Font = saved.Font;
            s.Palette = saved.Palette;
            d_.FillRects(RegionRects(r, bytes), fill);
            break;
        }
        case EMR_PAINTRGN: {
            r.Skip(16);
            const std::uint32_t bytes = r.ReadU32LE();
            d_.FillRects(RegionRects(r, bytes), s.Brush);
            break;
        }

        case EMR_BITBLT:
        case EMR_STRETCHBLT:
        case EMR_ALPHABLEND:
        case EMR_TRANSPARENTBLT: {
            r.Skip(16);
            const double x = r.ReadI32LE(), y = r.ReadI32LE(), w = r.ReadI32LE(), h = r.ReadI32LE();
            // In the two plain copies this is a raster operation. For EMR_ALPHABLEND the same four
            // bytes hold the blend parameters, and for EMR_TRANSPARENTBLT the transparent colour.
            const std::uint32_t rop = r.ReadU32LE();
            const double xs = r.ReadI32LE(), ys = r.ReadI32LE();
            const Xform xf = ReadXform(r);
            r.ReadU32LE();  // background colour of the source
            const std::uint32_t usage = r.ReadU32LE(), offBmi = r.ReadU32LE(), cbBmi = r.ReadU32LE(), offBits = r.ReadU32LE(),
                                cbBits = r.ReadU32LE();
            // EMR_BITBLT has no source size of its own and copies without scaling, so the
            // destination size serves for both; the other three types store it after the common
            // fields.
            double ws = w, hs = h;
            if (type != EMR_BITBLT) {
                ws = r.ReadI32LE();
                hs = r.ReadI32LE();
            }
            if (cbBmi == 0) {  // no source: a pattern operation
                // Blending and transparent copies mean nothing without a source, so for them the
                // record draws nothing.
                if (type == EMR_BITBLT || type == EMR_STRETCHBLT) d_.PatBlt(x, y, w, h, rop);
                break;
            }
            const auto bmp = Bitmap(rec, offBmi, cbBmi, offBits, cbBits, usage);
            if (!bmp) break;
            // The source rectangle through the source's transform (its scale
            // and offset; a rotated source is not supported).
            double sx = xs, sy = ys, sw = ws, sh = hs;
            // Offsets move the origin only, while the scale also applies to the size: xs = 10 and
            // ws = 20 with M11 = 2 and Dx = 5 give sx = 25 and sw = 40. With any other matrix the
            // source rectangle is used as stored.
            if (IsFinite(xf) && xf.M12 == 0 && xf.M21 == 0 && xf.M11 != 0 && xf.M22 != 0) {
                sx = xs * xf.M11 + xf.Dx;
                sy = ys * xf.M22 + xf.Dy;
                sw = ws * xf.M11;
                sh = hs * xf.M22;
            }
            if (type == EMR_ALPHABLEND) {
                // A value of 0x01800000 means a constant opacity of 0x80 = 128 out of 255,
                // combined with the alpha of the single pixels.
                const int constant = int((rop >> 16) & 0xFF);
                const bool perPixel = ((rop >> 24) & 0xFF) == 1;  // AC_SRC_ALPHA
                d_.AlphaBlit(*bmp, sx, sy, sw, sh, x, y, w, h, constant, perPixel);
            } else if (type == EMR_TRANSPARENTBLT) {
                const TColor key = rop & 0xFFFFFF;
                d_.Blit(*bmp, sx, sy, sw, sh, x, y, w, h, SRCCOPY, &key);
            } else {
                d_.Blit(*bmp, sx, sy, sw, sh, x, y, w, h, rop);
            }
            break;
        }
        case EMR_STRETCHDIBITS:
        case EMR_SETDIBITSTODEVICE: {
            r.Skip(16);
            // These records store the destination corner, then the source corner, then the source
            // size; the destination size comes last, and only in EMR_STRETCHDIBITS.
            const double x = r.ReadI32LE(), y = r.ReadI32LE(), xs = r.ReadI32LE(), ys = r.ReadI32LE();
            const double ws = r.ReadI32LE(), hs = r.ReadI32LE();
            const std::uint32_t offBmi = r.ReadU32LE(), cbBmi = r.ReadU32LE(), offBits = r.ReadU32LE(), cbBits = r.ReadU32LE();
            const std::uint32_t usage = r.ReadU32LE();
            std::uint32_t rop = SRCCOPY;
            // EMR_SETDIBITSTODEVICE copies unscaled with SRCCOPY, so these defaults hold for it.
            double w = ws, h = hs;
            if (type == EMR_STRETCHDIBITS) {
                rop = r.ReadU32LE();
                w = r.ReadI32LE();
                h = r.ReadI32LE();
            } else {
                const std::uint32_t startScan = r.ReadU32LE();
                if (startScan != 0) break;  // bands of a larger bitmap are not assembled
            }
            // Kept apart from the bitmap because the row order is read from the sign of the height
            // in the record's header.
            const auto info = Part(rec, offBmi, cbBmi);
            const auto bmp = Bitmap(rec, offBmi, cbBmi, offBits, cbBits, usage);
            if (!bmp) break;
            // The source y counts from the bottom row of a bottom-up bitmap.
            const double sy = DibTopDown(info) ? ys : bmp->Height() - (ys + hs);
            d_.Blit(*bmp, xs, sy, ws, hs, x, y, w, h, rop);
            break;
        }

        case EMR_EXTTEXTOUTA:
        case EMR_EXTTEXTOUTW: {
            r.Skip(16);  // bounds
            r.Skip(12);  // graphics mode, scales
            const double x = r.ReadI32LE(), y = r.ReadI32LE();
            const std::uint32_t chars = r.ReadU32LE(), offString = r.ReadU32LE(), options = r.ReadU32LE();
            double rect[4];
            for (double& v : rect) v = r.ReadI32LE();
            const bool wide = type == EMR_EXTTEXTOUTW;
            // Limits the count before it is doubled: 0x80000001 characters of two bytes would wrap
            // to a length of 2 and pass the range test.
            if (chars > rec.size()) throw EReadError();
            const auto text = Part(rec, offString, chars * (wide ? 2u : 1u));
            // An empty or reversed rectangle is passed on as null, so the device does not get one
            // without an area.
            const bool hasRect = rect[2] > rect[0] && rect[3] > rect[1];
            // With ETO_GLYPH_INDEX the string holds font glyph numbers, not
            // characters: only the opaque rectangle is drawn.
            const std::string utf8 = (options & 0x10) ? std::string() : wide ? Utf16ToUtf8(text) : AnsiToUtf8(text);
            // Called even when the string is empty, since the options and the rectangle can still
            // ask for a background.
            d_.Text(x, y, utf8, options, hasRect ? rect : nullptr);
            break;
        }
        default: break;  // records without effect on a bitmap, or not supported
    }
}

}  // namespace

// The layout has to come from the same data, as its frame sets the mapping onto rect. The walk
// starts at the first byte, so the header record also reaches the player, where it falls into the
// default case.
void PlayEmf(TCanvas& canvas, const TRect& rect, const std::uint8_t* data, std::size_t size,
             const MetafileLayout& layout) {
    MfDevice dev(canvas, rect, layout.Frame);
    EmfPlayer player(dev, layout.Objects);
    WalkRecords(data, size, [&](std::uint32_t type, std::span<const std::uint8_t> rec) {
        // Stands outside the try block, so an exception from it would end the whole playback and
        // not just one record.
        dev.CountRecord();
        try {
            // State that a record changed before it failed is not rolled back; the following
            // records play on top of it.
            player.Record(type, rec);
        } catch (const EReadError&) {
            // The record's content does not fit its declared size: this record
            // is skipped, the next ones still play.
        } catch (const EOutOfMemory&) {
        } catch (const std::bad_alloc&) {
        }
        // Always true, so a failed record does not end the walk; only the stop conditions of
        // WalkRecords do.
        return true;
    });
}

}  // namespace vx::mf
