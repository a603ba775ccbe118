// The drawing device shared by the WMF and EMF players: the device context
// state (mapping mode, window and viewport, world transform, pen, brush, font,
// colours, clip), the save stack, the current path, and the rasterising of
// shapes, lines, bitmaps and text onto a bitmap canvas.
//
// Coordinates go from logical units through the world transform (EMF only)
// and the mapping mode to device units, then from the picture's frame in
// device units to the target rectangle. All of it is done in double precision;
// drawing is clipped to the clip rectangle, which never leaves the target
// rectangle and the canvas. Every operation spends from a work budget so a
// small hostile file cannot make the playback run for long.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/MetafileHeader.h"

namespace vx::mf {

struct DPoint {
    double X = 0;
    double Y = 0;
};

// Thrown when the budget of records or work is spent; ends the playback.
struct StopPlayback {};

enum : int {
    MM_TEXT = 1,
    MM_LOMETRIC = 2,
    MM_HIMETRIC = 3,
    MM_LOENGLISH = 4,
    MM_HIENGLISH = 5,
    MM_TWIPS = 6,
    MM_ISOTROPIC = 7,
    MM_ANISOTROPIC = 8,
};

enum : int {
    PS_SOLID = 0,
    PS_DASH = 1,
    PS_DOT = 2,
    PS_DASHDOT = 3,
    PS_DASHDOTDOT = 4,
    PS_NULL = 5,
    PS_INSIDEFRAME = 6,
};

// Brush styles as the files store them.
enum : unsigned { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3, BS_DIBPATTERN = 5, BS_DIBPATTERNPT = 6 };

// Raster operations the players understand.
constexpr std::uint32_t SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046,
                        SRCERASE = 0x00440328, NOTSRCCOPY = 0x00330008, NOTSRCERASE = 0x001100A6,
                        MERGEPAINT = 0x00BB0226, PATCOPY = 0x00F00021, PATINVERT = 0x005A0049,
                        DSTINVERT = 0x00550009, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;

// Text alignment and output options.
constexpr unsigned TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24;
constexpr unsigned ETO_OPAQUE = 2, ETO_CLIPPED = 4;

enum class BrushKind { Solid, Null, Hatched, Pattern };

struct MfBrush {
    BrushKind Kind = BrushKind::Solid;
    TColor Color = clWhite;
    int Hatch = 0;                          // HS_HORIZONTAL .. HS_DIAGCROSS
    std::shared_ptr<const TBitmap> Tile;    // pattern brushes, repeated in device pixels
};

struct MfPen {
    int Style = PS_SOLID;
    double Width = 0;       // logical units; 0 draws one pixel wide
    bool Cosmetic = false;  // one pixel wide whatever the mapping
    TColor Color = clBlack;
};

struct MfFont {
    double Height = 0;  // logical units; negative: character height, positive: cell height
    int Weight = 400;
    bool Italic = false;
    std::string Face;
};

// Affine world transform of an EMF: x' = x*M11 + y*M21 + Dx, y' = x*M12 + y*M22 + Dy.
struct Xform {
    double M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
};
Xform Multiply(const Xform& first, const Xform& then);
bool IsFinite(const Xform& x);

struct DcState {
    int MapMode = MM_TEXT;
    DPoint WinOrg{0, 0}, WinExt{1, 1}, VpOrg{0, 0}, VpExt{1, 1};
    Xform World;
    MfPen Pen;
    MfBrush Brush;
    MfFont Font;
    TColor TextColor = clBlack;
    TColor BkColor = clWhite;
    bool BkOpaque = true;
    bool Winding = false;  // polygon fill mode: false alternate (even-odd), true winding (non-zero)
    unsigned TextAlign = 0;
    bool ArcClockwise = false;
    DPoint CurPos;  // logical units
    TRect Clip;     // target pixels, right and bottom exclusive
    std::shared_ptr<const TPalette> Palette;  // selected logical palette
};

enum class ArcKind { Arc, ArcTo, Chord, Pie };

class MfDevice {
public:
    MfDevice(TCanvas& canvas, const TRect& target, const DeviceFrame& frame);
    ~MfDevice();
    MfDevice(const MfDevice&) = delete;
    MfDevice& operator=(const MfDevice&) = delete;

    DcState S;

    // Recomputes the transform after a change of mapping mode, window,
    // viewport or world transform.
    void StateChanged();
    bool Valid() const { return valid_; }

    // One record played: counts against the record limit.
    void CountRecord();
    // Spends units of work; raises StopPlayback when the budget is spent.
    void Spend(std::uint64_t units);

    DPoint Map(double x, double y) const;      // logical -> target
    DPoint MapDevice(double x, double y) const;  // device -> target

    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void Polyline(std::span<const DPoint> pts);
    void PolylineTo(std::span<const DPoint> pts);
    void PolyBezier(std::span<const DPoint> pts);
    void PolyBezierTo(std::span<const DPoint> pts);
    // types: PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, with PT_CLOSEFIGURE 1.
    void PolyDraw(std::span<const DPoint> pts, std::span<const std::uint8_t> types);
    void Polygons(const std::vector<std::vector<DPoint>>& polys);
    void Rectangle(double l, double t, double r, double b);
    void RoundRect(double l, double t, double r, double b, double w, double h);
    void Ellipse(double l, double t, double r, double b);
    void ArcShape(ArcKind kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye);
    void AngleArc(double cx, double cy, double radius, double startDeg, double sweepDeg);
    void SetPixel(double x, double y, TColor c);
    // Fills rectangles given in logical units with a brush (regions).
    void FillRects(const std::vector<std::vector<DPoint>>& rects, const MfBrush& brush);

    // Pattern fill of a logical rectangle with a raster operation.
    void PatBlt(double x, double y, double w, double h, std::uint32_t rop);
    // Copies srcRect of src (pixels, top row first; negative sizes mirror)
    // into the logical rectangle (x, y, w, h) with a raster operation.
    void Blit(const TBitmap& src, double sx, double sy, double sw, double sh, double x, double y, double w,
              double h, std::uint32_t rop, const TColor* transparent = nullptr);
    // Blends a 32-bit source with its opacity (premultiplied when srcAlpha).
    void AlphaBlit(const TBitmap& src, double sx, double sy, double sw, double sh, double x, double y, double w,
                   double h, int constantAlpha, bool srcAlpha);

    void Text(double x, double y, const std::string& utf8, unsigned options, const double* rect);

    void IntersectClip(double l, double t, double r, double b);
    // Intersects with (or replaces, when replace) a rectangle in target pixels.
    void ClipTarget(const TRect& box, bool replace);
    void ResetClip() { S.Clip = baseClip_; }
    TRect DeviceBox(double l, double t, double r, double b) const;  // device rectangle -> target pixels

    void BeginPath();
    void EndPath() { inPath_ = false; }
    void AbortPath();
    void CloseFigure();
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();
    void SelectClipPath(int mode);

    void Save();
    void Restore(int which);

private:
    struct Figure {
        std::vector<DPoint> Pts;  // target coordinates
        bool Closed = false;
    };

    DPoint MapL(DPoint p) const { return Map(p.X, p.Y); }
    double PenPixels() const;
    double ScaleLength() const;
    int EllipseSegments(double rx, double ry) const;
    void EllipsePoints(double l, double t, double r, double b, double a0, double sweep, int n,
                       std::vector<DPoint>& out) const;
    double ArcAngle(double l, double t, double r, double b, double x, double y) const;

    void AddToPath(std::vector<DPoint> targetPts, bool closed, bool continueFigure);
    void StrokeTarget(const std::vector<DPoint>& pts, bool closed);
    void FillTarget(const std::vector<std::vector<DPoint>>& polys, const MfBrush& brush, bool winding);
    void ThinLine(DPoint a, DPoint b, bool last);
    void Shape(std::vector<DPoint> logicalPts);  // closed figure: fill and outline
    void BezierPoints(DPoint p0, DPoint p1, DPoint p2, DPoint p3, std::vector<DPoint>& out) const;
    void PaintSpan(int y, int x0, int x1, const MfBrush& brush);
    void PutPixel(int x, int y, TColor c);
    TRect TargetBox(double l, double t, double r, double b) const;

    TCanvas& canvas_;
    TBrush savedBrush_;
    TPen savedPen_;
    TFont savedFont_;
    TRect target_;
    TRect baseClip_;
    DeviceFrame frame_;
    // logical -> target: X = a*x + b*y + c, Y = d*x + e*y + f
    double a_ = 1, b_ = 0, c_ = 0, d_ = 0, e_ = 1, f_ = 0;
    // device -> target
    double kx_ = 1, ky_ = 1, kcx_ = 0, kcy_ = 0;
    bool valid_ = false;

    std::vector<DcState> stack_;
    std::vector<Figure> path_;
    std::size_t pathPoints_ = 0;
    bool inPath_ = false;
    bool figureOpen_ = false;

    std::uint64_t records_ = 0;
    std::uint64_t work_ = 0;
    std::uint64_t budget_ = 0;
    unsigned dashPhase_ = 0;
};

// Loads a device-independent bitmap whose header and colour table are in
// info and whose pixels are in bits. usage 1 means the colour table holds
// 16-bit indices into the selected palette. Returns null for data that cannot
// be read or would be too large for the record that carries it.
std::shared_ptr<TBitmap> LoadMetafileDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                                         unsigned usage, const TPalette* palette);
// The same for a packed DIB (header, table and pixels in one block).
std::shared_ptr<TBitmap> LoadPackedDib(std::span<const std::uint8_t> dib, unsigned usage, const TPalette* palette);
// True when the DIB header stores its rows top-down.
bool DibTopDown(std::span<const std::uint8_t> info);

// 8-bit text in the Windows Western code page to UTF-8.
std::string AnsiToUtf8(std::span<const std::uint8_t> text);
// UTF-16 little endian to UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16ToUtf8(std::span<const std::uint8_t> text);

// Pieces shared by the device's source files.
constexpr double kPi = 3.14159265358979323846;
// Mapped coordinates are kept within this range; everything drawn is clipped
// to the canvas long before, so the bound only keeps the arithmetic finite.
constexpr double kCoordLimit = 1e12;

// Pixel index of a target coordinate: the pixel whose centre is the first at
// or after it, so a fill edge and a line on the same coordinate agree.
inline double PixelOf(double v) { return std::ceil(v - 0.5); }

inline TRect Intersect(const TRect& a, const TRect& b) {
    const TRect r(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                  std::min(a.Bottom, b.Bottom));
    return r.IsEmpty() ? TRect(0, 0, 0, 0) : r;
}

// Limits of one playback.
constexpr std::uint64_t kMaxRecords = std::uint64_t(1) << 22;
constexpr std::size_t kMaxObjects = 65536;
constexpr std::size_t kMaxSaveDepth = 1024;
// Points of one drawing call and of the current path; far above real
// pictures, it keeps the memory of a playback in proportion.
constexpr std::size_t kMaxPoints = std::size_t(1) << 22;

// Header and picture of a file (MetafileHeader.h); false when it is not a
// metafile of that kind.
bool ParseWmf(const std::uint8_t* data, std::size_t size, MetafileLayout& out);
bool ParseEmf(const std::uint8_t* data, std::size_t size, MetafileLayout& out);
void PlayWmf(TCanvas& canvas, const TRect& rect, const std::uint8_t* data, std::size_t size,
             const MetafileLayout& layout);
void PlayEmf(TCanvas& canvas, const TRect& rect, const std::uint8_t* data, std::size_t size,
             const MetafileLayout& layout);

}  // namespace vx::mf
