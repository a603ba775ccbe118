#include "platform/MetafileDevice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/SafeMath.h"
#include "platform/Streams.h"

namespace vx::mf {

namespace {

constexpr double kPi = std::numbers::pi;
// Mapped coordinates are kept within this range; everything drawn is clipped
// to the canvas long before, so the bound only keeps the arithmetic finite.
constexpr double kCoordLimit = 1e12;

double ClampCoord(double v) {
    if (!(v == v)) return 0;  // NaN
    return std::clamp(v, -kCoordLimit, kCoordLimit);
}

// Pixel index of a target coordinate: the pixel whose centre is the first at
// or after it, so a fill edge and a line on the same coordinate agree.
double PixelOf(double v) { return std::ceil(v - 0.5); }

TRect Intersect(const TRect& a, const TRect& b) {
    TRect r(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom));
    if (r.IsEmpty()) return TRect(0, 0, 0, 0);
    return r;
}

double SignedArea(const std::vector<DPoint>& p) {
    double a = 0;
    for (std::size_t i = 0, n = p.size(); i < n; ++i) {
        const DPoint& u = p[i];
        const DPoint& v = p[(i + 1) % n];
        a += u.X * v.Y - v.X * u.Y;
    }
    return a / 2;
}

// Cosmetic dash patterns in pixels: on, off, on, off...
const std::vector<int>& DashPattern(int style) {
    static const std::vector<int> none, dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6}, dashDotDot{9, 3, 3, 3, 3, 3};
    switch (style) {
        case PS_DASH: return dash;
        case PS_DOT: return dot;
        case PS_DASHDOT: return dashDot;
        case PS_DASHDOTDOT: return dashDotDot;
        default: return none;
    }
}

bool HatchOn(int hatch, int x, int y) {
    const bool h = (y & 7) == 0, v = (x & 7) == 0;
    const bool f = ((x - y) & 7) == 0, b = ((x + y) & 7) == 0;
    switch (hatch) {
        case 0: return h;
        case 1: return v;
        case 2: return f;
        case 3: return b;
        case 4: return h || v;
        case 5: return f || b;
        default: return h;
    }
}

}  // namespace

Xform Multiply(const Xform& f, const Xform& t) {
    Xform r;
    r.M11 = f.M11 * t.M11 + f.M12 * t.M21;
    r.M12 = f.M11 * t.M12 + f.M12 * t.M22;
    r.M21 = f.M21 * t.M11 + f.M22 * t.M21;
    r.M22 = f.M21 * t.M12 + f.M22 * t.M22;
    r.Dx = f.Dx * t.M11 + f.Dy * t.M21 + t.Dx;
    r.Dy = f.Dx * t.M12 + f.Dy * t.M22 + t.Dy;
    return r;
}

bool IsFinite(const Xform& x) {
    return std::isfinite(x.M11) && std::isfinite(x.M12) && std::isfinite(x.M21) && std::isfinite(x.M22) &&
           std::isfinite(x.Dx) && std::isfinite(x.Dy);
}

MfDevice::MfDevice(TCanvas& canvas, const TRect& target, const DeviceFrame& frame)
    : canvas_(canvas), savedBrush_(canvas.Brush), savedPen_(canvas.Pen), savedFont_(canvas.Font), target_(target),
      frame_(frame) {
    baseClip_ = Intersect(target, TRect(0, 0, canvas.Width(), canvas.Height()));
    S.Clip = baseClip_;
    const double fw = frame.Right - frame.Left, fh = frame.Bottom - frame.Top;
    if (fw > 0 && fh > 0 && std::isfinite(fw) && std::isfinite(fh)) {
        kx_ = target.Width() / fw;
        ky_ = target.Height() / fh;
        kcx_ = target.Left - kx_ * frame.Left;
        kcy_ = target.Top - ky_ * frame.Top;
    } else {
        kx_ = ky_ = 0;  // no usable frame: nothing is drawn
    }
    // Room for real pictures (dozens of layers over the whole picture), while
    // a hostile file cannot keep the playback busy for more than a few dozen
    // times the cost of painting the target once.
    const std::uint64_t area = std::uint64_t(baseClip_.Width()) * std::uint64_t(std::max(0, baseClip_.Height()));
    budget_ = 64 * area + (std::uint64_t(1) << 24);
    StateChanged();
}

MfDevice::~MfDevice() {
    canvas_.Brush = savedBrush_;
    canvas_.Pen = savedPen_;
    canvas_.Font = savedFont_;
}

void MfDevice::CountRecord() {
    if (++records_ > kMaxRecords) throw StopPlayback{};
    Spend(8);
}

void MfDevice::Spend(std::uint64_t units) {
    work_ += units;
    if (work_ > budget_) throw StopPlayback{};
}

void MfDevice::StateChanged() {
    double sx = 1, sy = 1;
    auto metric = [&](double mmPerUnit) {
        sx = frame_.PxPerMmX * mmPerUnit;
        sy = -frame_.PxPerMmY * mmPerUnit;
    };
    switch (S.MapMode) {
        case MM_LOMETRIC: metric(0.1); break;
        case MM_HIMETRIC: metric(0.01); break;
        case MM_LOENGLISH: metric(0.254); break;
        case MM_HIENGLISH: metric(0.0254); break;
        case MM_TWIPS: metric(25.4 / 1440); break;
        case MM_ISOTROPIC:
        case MM_ANISOTROPIC:
            sx = S.VpExt.X / S.WinExt.X;
            sy = S.VpExt.Y / S.WinExt.Y;
            if (S.MapMode == MM_ISOTROPIC) {
                const double m = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(m, sx);
                sy = std::copysign(m, sy);
            }
            break;
        default: break;
    }
    const Xform& w = S.World;
    a_ = kx_ * sx * w.M11;
    b_ = kx_ * sx * w.M21;
    c_ = kx_ * (sx * (w.Dx - S.WinOrg.X) + S.VpOrg.X) + kcx_;
    d_ = ky_ * sy * w.M12;
    e_ = ky_ * sy * w.M22;
    f_ = ky_ * (sy * (w.Dy - S.WinOrg.Y) + S.VpOrg.Y) + kcy_;
    valid_ = std::isfinite(a_) && std::isfinite(b_) && std::isfinite(c_) && std::isfinite(d_) && std::isfinite(e_) &&
             std::isfinite(f_) && kx_ != 0 && ky_ != 0;
}

DPoint MfDevice::Map(double x, double y) const {
    return {ClampCoord(a_ * x + b_ * y + c_), ClampCoord(d_ * x + e_ * y + f_)};
}

DPoint MfDevice::MapDevice(double x, double y) const {
    return {ClampCoord(kx_ * x + kcx_), ClampCoord(ky_ * y + kcy_)};
}

double MfDevice::ScaleLength() const { return std::sqrt(std::fabs(a_ * e_ - b_ * d_)); }

double MfDevice::PenPixels() const {
    if (S.Pen.Cosmetic || S.Pen.Width <= 0) return 1;
    return std::min(S.Pen.Width * ScaleLength(), 4.0 * kCoordLimit);
}

// ---------------------------------------------------------------------------
// Rasterising

void MfDevice::PutPixel(int x, int y, TColor c) { canvas_.SetPixel(x, y, c); }

// Work is counted in units of about one solid pixel; pixel-by-pixel paths
// (patterns, lines, raster operations) count several units a pixel.
void MfDevice::PaintSpan(int y, int x0, int x1, const MfBrush& brush) {
    Spend(std::uint64_t(x1 - x0) * (brush.Kind == BrushKind::Solid ? 1 : 4));
    switch (brush.Kind) {
        case BrushKind::Null: return;
        case BrushKind::Solid:
            canvas_.Brush.Color = brush.Color & 0xFFFFFF;
            canvas_.Brush.Style = TBrushStyle::bsSolid;
            canvas_.FillRect(TRect(x0, y, x1, y + 1));
            return;
        case BrushKind::Hatched:
            for (int x = x0; x < x1; ++x) {
                if (HatchOn(brush.Hatch, x, y)) PutPixel(x, y, brush.Color & 0xFFFFFF);
                else if (S.BkOpaque) PutPixel(x, y, S.BkColor & 0xFFFFFF);
            }
            return;
        case BrushKind::Pattern: {
            const TBitmap& t = *brush.Tile;
            const int tw = t.Width(), th = t.Height();
            if (tw <= 0 || th <= 0) return;
            for (int x = x0; x < x1; ++x) PutPixel(x, y, t.GetPixelColor(x % tw, y % th));
            return;
        }
    }
}

// Scanline polygon filler: a pixel is inside when its centre is, by the
// even-odd or the non-zero winding rule.
void MfDevice::FillTarget(const std::vector<std::vector<DPoint>>& polys, const MfBrush& brush, bool winding) {
    if (brush.Kind == BrushKind::Null || !valid_) return;
    if (brush.Kind == BrushKind::Pattern && !brush.Tile) return;
    const TRect clip = S.Clip;
    if (clip.IsEmpty()) return;

    struct Edge {
        double X0, Y0, Slope;
        int Top, End, Dir;
    };
    std::vector<Edge> edges;
    std::size_t total = 0;
    for (const auto& p : polys) total += p.size();
    Spend(std::uint64_t(total) * 4);
    edges.reserve(total);
    for (const auto& poly : polys) {
        const std::size_t n = poly.size();
        if (n < 3) continue;
        for (std::size_t i = 0; i < n; ++i) {
            DPoint p = poly[i], q = poly[(i + 1) % n];
            if (p.Y == q.Y) continue;
            int dir = 1;
            if (p.Y > q.Y) {
                std::swap(p, q);
                dir = -1;
            }
            const double top = std::clamp(PixelOf(p.Y), double(clip.Top), double(clip.Bottom));
            const double end = std::clamp(PixelOf(q.Y), double(clip.Top), double(clip.Bottom));
            if (top >= end) continue;
            edges.push_back({p.X, p.Y, (q.X - p.X) / (q.Y - p.Y), int(top), int(end), dir});
        }
    }
    if (edges.empty()) return;
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.Top < b.Top; });
    int last = 0;
    for (const Edge& e : edges) last = std::max(last, e.End);

    std::vector<const Edge*> active;
    std::vector<std::pair<double, int>> xs;
    std::size_t next = 0;
    for (int y = edges[0].Top; y < last; ++y) {
        while (next < edges.size() && edges[next].Top <= y) active.push_back(&edges[next++]);
        std::erase_if(active, [y](const Edge* e) { return e->End <= y; });
        if (active.empty()) {
            if (next >= edges.size()) break;
            y = edges[next].Top - 1;
            continue;
        }
        // Evaluating and sorting the crossings of the row.
        Spend(active.size() * (8 + std::bit_width(active.size())) + 1);
        xs.clear();
        const double yc = y + 0.5;
        for (const Edge* e : active) {
            double x = e->X0 + (yc - e->Y0) * e->Slope;
            if (!(x == x)) x = e->X0;  // keeps the ordering below well defined
            xs.emplace_back(std::clamp(x, -4 * kCoordLimit, 4 * kCoordLimit), e->Dir);
        }
        std::sort(xs.begin(), xs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        auto span = [&](double xa, double xb) {
            const double l = std::max(PixelOf(xa), double(clip.Left));
            const double r = std::min(PixelOf(xb), double(clip.Right));
            if (l < r) PaintSpan(y, int(l), int(r), brush);
        };
        if (!winding) {
            for (std::size_t k = 0; k + 1 < xs.size(); k += 2) span(xs[k].first, xs[k + 1].first);
        } else {
            int wind = 0;
            double start = 0;
            for (const auto& [x, dir] : xs) {
                const int before = wind;
                wind += dir;
                if (before == 0 && wind != 0) start = x;
                else if (before != 0 && wind == 0) span(start, x);
            }
        }
    }
}

// One-pixel line from a to b (target coordinates), clipped; the end pixel is
// drawn only when last is set, as the drawing system leaves it out.
void MfDevice::ThinLine(DPoint a, DPoint b, bool last) {
    const TRect& c = S.Clip;
    if (c.IsEmpty()) return;
    // Liang-Barsky against the clip widened by a pixel, so the integer line
    // below stays short whatever the coordinates were.
    const double xmin = c.Left - 1.0, xmax = c.Right + 1.0, ymin = c.Top - 1.0, ymax = c.Bottom + 1.0;
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    double t0 = 0, t1 = 1;
    auto clipT = [&](double p, double q) {
        if (p == 0) return q >= 0;
        const double r = q / p;
        if (p < 0) {
            if (r > t1) return false;
            if (r > t0) t0 = r;
        } else {
            if (r < t0) return false;
            if (r < t1) t1 = r;
        }
        return true;
    };
    if (!clipT(-dx, a.X - xmin) || !clipT(dx, xmax - a.X) || !clipT(-dy, a.Y - ymin) || !clipT(dy, ymax - a.Y))
        return;
    if (t1 < 1) last = true;  // the true end lies outside: draw up to the border
    int x0 = int(PixelOf(a.X + t0 * dx)), y0 = int(PixelOf(a.Y + t0 * dy));
    const int x1 = int(PixelOf(a.X + t1 * dx)), y1 = int(PixelOf(a.Y + t1 * dy));

    const std::vector<int>& dashes = DashPattern(S.Pen.Style);
    int dashTotal = 0;
    for (int d : dashes) dashTotal += d;
    const TColor pen = S.Pen.Color & 0xFFFFFF, bk = S.BkColor & 0xFFFFFF;
    auto plot = [&](int x, int y) {
        bool on = true;
        if (dashTotal > 0) {
            int pos = int(dashPhase_ % unsigned(dashTotal));
            std::size_t i = 0;
            while (pos >= dashes[i]) pos -= dashes[i++];
            on = (i % 2) == 0;
        }
        ++dashPhase_;
        if (x < c.Left || x >= c.Right || y < c.Top || y >= c.Bottom) return;
        if (on) PutPixel(x, y, pen);
        else if (S.BkOpaque) PutPixel(x, y, bk);
    };
    const int adx = std::abs(x1 - x0), ady = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    Spend(std::uint64_t(adx - ady + 1) * 4);
    int err = adx + ady;
    while (!(x0 == x1 && y0 == y1)) {
        plot(x0, y0);
        const int e2 = 2 * err;
        if (e2 >= ady) {
            err += ady;
            x0 += sx;
        }
        if (e2 <= adx) {
            err += adx;
            y0 += sy;
        }
    }
    if (last) plot(x1, y1);
}

void MfDevice::StrokeTarget(const std::vector<DPoint>& pts, bool closed) {
    if (S.Pen.Style == PS_NULL || pts.empty() || !valid_) return;
    const double w = PenPixels();
    const std::size_t n = pts.size();
    if (w < 1.5) {
        dashPhase_ = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) ThinLine(pts[i], pts[i + 1], false);
        if (closed && n > 2) ThinLine(pts[n - 1], pts[0], false);
        return;
    }
    // Wide pen: segment bands and round joins, filled together with the
    // non-zero rule (all pieces turn the same way, so overlaps never cancel).
    const double hw = w / 2;
    const int discPoints = int(std::clamp(w, 8.0, 32.0));
    const MfBrush ink{BrushKind::Solid, S.Pen.Color, 0, nullptr};
    std::vector<std::vector<DPoint>> pieces;
    auto flush = [&] {
        FillTarget(pieces, ink, true);
        pieces.clear();
    };
    auto disc = [&](DPoint c) {
        std::vector<DPoint> ring;
        ring.reserve(std::size_t(discPoints));
        for (int i = 0; i < discPoints; ++i) {
            const double t = 2 * kPi * i / discPoints;
            ring.push_back({c.X + hw * std::cos(t), c.Y + hw * std::sin(t)});
        }
        pieces.push_back(std::move(ring));
    };
    const std::size_t segs = closed && n > 2 ? n : n - 1;
    disc(pts[0]);
    for (std::size_t i = 0; i < segs; ++i) {
        const DPoint p = pts[i], q = pts[(i + 1) % n];
        const double len = std::hypot(q.X - p.X, q.Y - p.Y);
        if (len > 1e-9) {
            const double nx = -(q.Y - p.Y) / len * hw, ny = (q.X - p.X) / len * hw;
            std::vector<DPoint> band{{p.X + nx, p.Y + ny}, {q.X + nx, q.Y + ny}, {q.X - nx, q.Y - ny}, {p.X - nx, p.Y - ny}};
            if (SignedArea(band) < 0) std::reverse(band.begin(), band.end());
            pieces.push_back(std::move(band));
        }
        disc(q);
        if (pieces.size() >= 4096) flush();
    }
    flush();
}

// ---------------------------------------------------------------------------
// Paths

void MfDevice::AddToPath(std::vector<DPoint> pts, bool closed, bool continueFigure) {
    Spend(pts.size());
    if (pts.empty()) return;
    if (pts.size() > kMaxPoints - std::min(pathPoints_, kMaxPoints)) return;  // the path is full
    pathPoints_ += pts.size();
    if (continueFigure && figureOpen_ && !path_.empty()) {
        auto& f = path_.back().Pts;
        f.insert(f.end(), pts.begin() + 1, pts.end());
        if (closed) {
            path_.back().Closed = true;
            figureOpen_ = false;
        }
        return;
    }
    path_.push_back({std::move(pts), closed});
    figureOpen_ = !closed;
}

void MfDevice::BeginPath() {
    path_.clear();
    pathPoints_ = 0;
    inPath_ = true;
    figureOpen_ = false;
}

void MfDevice::AbortPath() {
    path_.clear();
    pathPoints_ = 0;
    inPath_ = false;
    figureOpen_ = false;
}

void MfDevice::CloseFigure() {
    if (figureOpen_ && !path_.empty()) path_.back().Closed = true;
    figureOpen_ = false;
}

void MfDevice::FillPath() {
    inPath_ = false;
    std::vector<std::vector<DPoint>> polys;
    for (auto& f : path_) polys.push_back(f.Pts);
    FillTarget(polys, S.Brush, S.Winding);
    path_.clear();
    pathPoints_ = 0;
    figureOpen_ = false;
}

void MfDevice::StrokePath() {
    inPath_ = false;
    for (auto& f : path_) StrokeTarget(f.Pts, f.Closed);
    path_.clear();
    pathPoints_ = 0;
    figureOpen_ = false;
}

void MfDevice::StrokeAndFillPath() {
    inPath_ = false;
    std::vector<std::vector<DPoint>> polys;
    for (auto& f : path_) polys.push_back(f.Pts);
    FillTarget(polys, S.Brush, S.Winding);
    for (auto& f : path_) StrokeTarget(f.Pts, true);
    path_.clear();
    pathPoints_ = 0;
    figureOpen_ = false;
}

// The clip keeps to rectangles: a clip path clips to its bounding box.
void MfDevice::SelectClipPath(int mode) {
    inPath_ = false;
    bool any = false;
    double l = 0, t = 0, r = 0, b = 0;
    for (auto& f : path_)
        for (const DPoint& p : f.Pts) {
            if (!any) {
                l = r = p.X;
                t = b = p.Y;
                any = true;
            }
            l = std::min(l, p.X);
            r = std::max(r, p.X);
            t = std::min(t, p.Y);
            b = std::max(b, p.Y);
        }
    path_.clear();
    pathPoints_ = 0;
    figureOpen_ = false;
    if (!any || (mode != 1 && mode != 5)) return;  // RGN_AND, RGN_COPY
    const TRect box(int(std::clamp(PixelOf(l), -1e9, 1e9)), int(std::clamp(PixelOf(t), -1e9, 1e9)),
                    int(std::clamp(PixelOf(r), -1e9, 1e9)), int(std::clamp(PixelOf(b), -1e9, 1e9)));
    ClipTarget(box, mode == 5);
}

// ---------------------------------------------------------------------------
// Lines and shapes

void MfDevice::MoveTo(double x, double y) {
    S.CurPos = {x, y};
    if (inPath_) figureOpen_ = false;
}

void MfDevice::LineTo(double x, double y) {
    std::vector<DPoint> seg{MapL(S.CurPos), Map(x, y)};
    S.CurPos = {x, y};
    if (inPath_) AddToPath(std::move(seg), false, true);
    else StrokeTarget(seg, false);
}

void MfDevice::Polyline(std::span<const DPoint> pts) {
    std::vector<DPoint> t;
    t.reserve(pts.size());
    for (const DPoint& p : pts) t.push_back(MapL(p));
    if (inPath_) AddToPath(std::move(t), false, false);
    else StrokeTarget(t, false);
}

void MfDevice::PolylineTo(std::span<const DPoint> pts) {
    if (pts.empty()) return;
    std::vector<DPoint> t{MapL(S.CurPos)};
    for (const DPoint& p : pts) t.push_back(MapL(p));
    S.CurPos = pts.back();
    if (inPath_) AddToPath(std::move(t), false, true);
    else StrokeTarget(t, false);
}

void MfDevice::BezierPoints(DPoint p0, DPoint p1, DPoint p2, DPoint p3, std::vector<DPoint>& out) const {
    const double len = std::hypot(p1.X - p0.X, p1.Y - p0.Y) + std::hypot(p2.X - p1.X, p2.Y - p1.Y) +
                       std::hypot(p3.X - p2.X, p3.Y - p2.Y);
    const int n = int(std::clamp(std::ceil(len / 4), 2.0, 64.0));
    for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n, u = 1 - t;
        const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
        out.push_back({w0 * p0.X + w1 * p1.X + w2 * p2.X + w3 * p3.X, w0 * p0.Y + w1 * p1.Y + w2 * p2.Y + w3 * p3.Y});
    }
}

void MfDevice::PolyBezier(std::span<const DPoint> pts) {
    if (pts.empty()) return;
    std::vector<DPoint> t{MapL(pts[0])};
    for (std::size_t i = 1; i + 3 <= pts.size(); i += 3)
        BezierPoints(t.back(), MapL(pts[i]), MapL(pts[i + 1]), MapL(pts[i + 2]), t);
    Spend(t.size());
    if (inPath_) AddToPath(std::move(t), false, false);
    else StrokeTarget(t, false);
}

void MfDevice::PolyBezierTo(std::span<const DPoint> pts) {
    std::vector<DPoint> t{MapL(S.CurPos)};
    std::size_t i = 0;
    for (; i + 3 <= pts.size(); i += 3) {
        BezierPoints(t.back(), MapL(pts[i]), MapL(pts[i + 1]), MapL(pts[i + 2]), t);
        S.CurPos = pts[i + 2];
    }
    Spend(t.size());
    if (inPath_) AddToPath(std::move(t), false, true);
    else StrokeTarget(t, false);
}

void MfDevice::PolyDraw(std::span<const DPoint> pts, std::span<const std::uint8_t> types) {
    const std::size_t n = std::min(pts.size(), types.size());
    DPoint start = S.CurPos;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned type = types[i] & ~1u;
        std::size_t used = 1;
        if (type == 6) {
            MoveTo(pts[i].X, pts[i].Y);
            start = pts[i];
        } else if (type == 2) {
            LineTo(pts[i].X, pts[i].Y);
        } else if (type == 4 && i + 3 <= n) {
            PolyBezierTo(pts.subspan(i, 3));
            used = 3;
        } else {
            return;  // malformed sequence
        }
        if (types[i + used - 1] & 1) {
            if (inPath_) {
                CloseFigure();
            } else {
                LineTo(start.X, start.Y);
            }
        }
        i += used - 1;
    }
}

void MfDevice::Shape(std::vector<DPoint> logicalPts) {
    std::vector<DPoint> t;
    t.reserve(logicalPts.size());
    for (const DPoint& p : logicalPts) t.push_back(MapL(p));
    if (inPath_) {
        AddToPath(std::move(t), true, false);
        return;
    }
    FillTarget({t}, S.Brush, S.Winding);
    StrokeTarget(t, true);
}

void MfDevice::Polygons(const std::vector<std::vector<DPoint>>& polys) {
    std::vector<std::vector<DPoint>> t;
    t.reserve(polys.size());
    for (const auto& p : polys) {
        std::vector<DPoint> q;
        q.reserve(p.size());
        for (const DPoint& v : p) q.push_back(MapL(v));
        t.push_back(std::move(q));
    }
    if (inPath_) {
        for (auto& q : t) AddToPath(std::move(q), true, false);
        return;
    }
    FillTarget(t, S.Brush, S.Winding);
    for (const auto& q : t) StrokeTarget(q, true);
}

void MfDevice::Rectangle(double l, double t, double r, double b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    if (inPath_ || b_ != 0 || d_ != 0) {
        Shape({{l, t}, {r, t}, {r, b}, {l, b}});
        return;
    }
    // Axis-aligned: the outline lies on the outermost pixels of the fill,
    // inside the rectangle as the drawing system draws it.
    const DPoint p = Map(l, t), q = Map(r, b);
    const double x0 = std::min(p.X, q.X), x1 = std::max(p.X, q.X);
    const double y0 = std::min(p.Y, q.Y), y1 = std::max(p.Y, q.Y);
    FillTarget({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}, S.Brush, false);
    if (S.Pen.Style == PS_NULL) return;
    const double pl = PixelOf(x0), pr = PixelOf(x1) - 1, pt = PixelOf(y0), pb = PixelOf(y1) - 1;
    if (pr < pl || pb < pt) return;
    const double w = PenPixels();
    if (w < 1.5) {
        StrokeTarget({{pl, pt}, {pr, pt}, {pr, pb}, {pl, pb}}, true);
    } else {
        StrokeTarget({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, true);
    }
}

int MfDevice::EllipseSegments(double rx, double ry) const {
    const double r = std::min((std::fabs(rx) + std::fabs(ry)) * ScaleLength(), 1e9);
    return int(std::clamp(std::sqrt(r) * 4 + 8, 12.0, 512.0));
}

// Points of an ellipse inscribed in the box, from angle a0 over sweep
// (radians, counterclockwise on a y-down page), n + 1 points.
void MfDevice::EllipsePoints(double l, double t, double r, double b, double a0, double sweep, int n,
                             std::vector<DPoint>& out) const {
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    for (int i = 0; i <= n; ++i) {
        const double a = a0 + sweep * i / n;
        out.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
    }
}

double MfDevice::ArcAngle(double l, double t, double r, double b, double x, double y) const {
    const double cx = (l + r) / 2, cy = (t + b) / 2;
    const double rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    const double dx = rx > 0 ? (x - cx) / rx : x - cx, dy = ry > 0 ? (y - cy) / ry : y - cy;
    if (dx == 0 && dy == 0) return 0;
    return std::atan2(-dy, dx);
}

void MfDevice::Ellipse(double l, double t, double r, double b) {
    const int n = EllipseSegments(r - l, b - t);
    std::vector<DPoint> pts;
    EllipsePoints(l, t, r, b, 0, 2 * kPi, n, pts);
    pts.pop_back();
    Shape(std::move(pts));
}

void MfDevice::RoundRect(double l, double t, double r, double b, double w, double h) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    const double rx = std::min(std::fabs(w) / 2, (r - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
    if (rx <= 0 || ry <= 0) {
        Rectangle(l, t, r, b);
        return;
    }
    const int n = std::max(2, EllipseSegments(rx, ry) / 4);
    std::vector<DPoint> pts;
    EllipsePoints(r - 2 * rx, t, r, t + 2 * ry, 0, kPi / 2, n, pts);
    EllipsePoints(l, t, l + 2 * rx, t + 2 * ry, kPi / 2, kPi / 2, n, pts);
    EllipsePoints(l, b - 2 * ry, l + 2 * rx, b, kPi, kPi / 2, n, pts);
    EllipsePoints(r - 2 * rx, b - 2 * ry, r, b, 3 * kPi / 2, kPi / 2, n, pts);
    Shape(std::move(pts));
}

void MfDevice::ArcShape(ArcKind kind, double l, double t, double r, double b, double xs, double ys, double xe,
                        double ye) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    const double a0 = ArcAngle(l, t, r, b, xs, ys), a1 = ArcAngle(l, t, r, b, xe, ye);
    // Arcs turn counterclockwise as seen on the device unless the arc
    // direction says otherwise; a mapping that flips the page reverses the
    // sense of the angles.
    const bool increasing = (a_ * e_ - b_ * d_ > 0) != S.ArcClockwise;
    double sweep = a1 - a0;
    if (increasing) {
        while (sweep <= 1e-12) sweep += 2 * kPi;
    } else {
        while (sweep >= -1e-12) sweep -= 2 * kPi;
    }
    const int n = std::max(2, int(EllipseSegments(r - l, b - t) * std::fabs(sweep) / (2 * kPi)));
    std::vector<DPoint> pts;
    EllipsePoints(l, t, r, b, a0, sweep, n, pts);
    switch (kind) {
        case ArcKind::Arc: Polyline(pts); break;
        case ArcKind::ArcTo: {
            // A line from the current position to the arc's start, then the arc.
            std::vector<DPoint> t{MapL(S.CurPos)};
            for (const DPoint& p : pts) t.push_back(MapL(p));
            S.CurPos = pts.back();
            if (inPath_) AddToPath(std::move(t), false, true);
            else StrokeTarget(t, false);
            break;
        }
        case ArcKind::Chord: Shape(std::move(pts)); break;
        case ArcKind::Pie:
            pts.push_back({(l + r) / 2, (t + b) / 2});
            Shape(std::move(pts));
            break;
    }
}

void MfDevice::AngleArc(double cx, double cy, double radius, double startDeg, double sweepDeg) {
    if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg) || !std::isfinite(radius)) return;
    sweepDeg = std::clamp(sweepDeg, -3600.0, 3600.0);
    const double a0 = std::fmod(startDeg, 360.0) * kPi / 180, sweep = sweepDeg * kPi / 180;
    const int n = std::max(2, int(EllipseSegments(2 * radius, 2 * radius) * std::min(std::fabs(sweep) / (2 * kPi), 10.0)));
    std::vector<DPoint> pts{S.CurPos};
    EllipsePoints(cx - radius, cy - radius, cx + radius, cy + radius, a0, sweep, n, pts);
    S.CurPos = pts.back();
    std::vector<DPoint> t;
    for (const DPoint& p : pts) t.push_back(MapL(p));
    if (inPath_) AddToPath(std::move(t), false, true);
    else StrokeTarget(t, false);
}

void MfDevice::SetPixel(double x, double y, TColor c) {
    const DPoint p = Map(x, y);
    const double px = PixelOf(p.X), py = PixelOf(p.Y);
    const TRect& k = S.Clip;
    if (px < k.Left || px >= k.Right || py < k.Top || py >= k.Bottom) return;
    PutPixel(int(px), int(py), c & 0xFFFFFF);
}

void MfDevice::FillRects(const std::vector<std::vector<DPoint>>& rects, const MfBrush& brush) {
    std::vector<std::vector<DPoint>> t;
    for (const auto& r : rects) {
        std::vector<DPoint> q;
        for (const DPoint& p : r) q.push_back(MapL(p));
        t.push_back(std::move(q));
    }
    FillTarget(t, brush, true);
}

// ---------------------------------------------------------------------------
// Bitmaps

TRect MfDevice::TargetBox(double l, double t, double r, double b) const {
    const DPoint p[4] = {Map(l, t), Map(r, t), Map(r, b), Map(l, b)};
    double x0 = p[0].X, x1 = p[0].X, y0 = p[0].Y, y1 = p[0].Y;
    for (const DPoint& q : p) {
        x0 = std::min(x0, q.X);
        x1 = std::max(x1, q.X);
        y0 = std::min(y0, q.Y);
        y1 = std::max(y1, q.Y);
    }
    auto px = [](double v) { return int(std::clamp(PixelOf(v), -1e9, 1e9)); };
    return TRect(px(x0), px(y0), px(x1), px(y1));
}

TRect MfDevice::DeviceBox(double l, double t, double r, double b) const {
    const DPoint p = MapDevice(l, t), q = MapDevice(r, b);
    auto px = [](double v) { return int(std::clamp(PixelOf(v), -1e9, 1e9)); };
    return TRect(px(std::min(p.X, q.X)), px(std::min(p.Y, q.Y)), px(std::max(p.X, q.X)), px(std::max(p.Y, q.Y)));
}

void MfDevice::PatBlt(double x, double y, double w, double h, std::uint32_t rop) {
    if (!valid_) return;
    const std::vector<std::vector<DPoint>> box{{Map(x, y), Map(x + w, y), Map(x + w, y + h), Map(x, y + h)}};
    switch (rop) {
        case PATCOPY: FillTarget(box, S.Brush, false); return;
        case BLACKNESS: FillTarget(box, MfBrush{BrushKind::Solid, clBlack, 0, nullptr}, false); return;
        case WHITENESS: FillTarget(box, MfBrush{BrushKind::Solid, clWhite, 0, nullptr}, false); return;
        case DSTINVERT:
        case PATINVERT: {
            const TRect r = Intersect(TargetBox(x, y, x + w, y + h), S.Clip);
            const TColor mask = rop == DSTINVERT ? 0xFFFFFF : (S.Brush.Color & 0xFFFFFF);
            if (rop == PATINVERT && S.Brush.Kind != BrushKind::Solid) return;
            Spend(std::uint64_t(r.Width()) * std::uint64_t(r.Height()) * 8);
            for (int py = r.Top; py < r.Bottom; ++py)
                for (int px = r.Left; px < r.Right; ++px) PutPixel(px, py, canvas_.Pixel(px, py) ^ mask);
            return;
        }
        default: return;
    }
}

void MfDevice::Blit(const TBitmap& src, double sx, double sy, double sw, double sh, double x, double y, double w,
                    double h, std::uint32_t rop, const TColor* transparent) {
    if (!valid_ || src.Empty() || S.Clip.IsEmpty()) return;
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sw) || !std::isfinite(sh)) return;
    bool mirrorX = Map(x + w, y).X < Map(x, y).X;
    bool mirrorY = Map(x, y + h).Y < Map(x, y).Y;
    if (sw < 0) {
        sx += sw;
        sw = -sw;
        mirrorX = !mirrorX;
    }
    if (sh < 0) {
        sy += sh;
        sh = -sh;
        mirrorY = !mirrorY;
    }
    sx = std::round(sx);
    sy = std::round(sy);
    sw = std::round(sw);
    sh = std::round(sh);
    if (sw < 1 || sh < 1 || sw > 1e9 || sh > 1e9 || std::fabs(sx) > 1e9 || std::fabs(sy) > 1e9) return;
    const TRect dest = TargetBox(x, y, x + w, y + h);
    if (dest.IsEmpty()) return;
    const TRect vis = Intersect(dest, S.Clip);
    if (vis.IsEmpty()) return;
    const std::uint64_t area = std::uint64_t(vis.Width()) * std::uint64_t(vis.Height());

    const bool srcInside = sx >= 0 && sy >= 0 && sx + sw <= src.Width() && sy + sh <= src.Height();
    if (rop == SRCCOPY && !mirrorX && !mirrorY && srcInside && vis == dest) {
        Spend(area * 2);
        canvas_.StretchBitmap(dest, src, TRect(int(sx), int(sy), int(sx + sw), int(sy + sh)), transparent);
        return;
    }
    // General case: the same one-source-pixel rule, with mirroring, the clip
    // and the raster operation.
    Spend(area * 8);
    const double dw = dest.Width(), dh = dest.Height();
    std::vector<long long> cols(std::size_t(vis.Width()));
    for (int px = vis.Left; px < vis.Right; ++px) {
        long long i = (long long)std::floor((px - dest.Left) * sw / dw);
        if (mirrorX) i = (long long)sw - 1 - i;
        cols[std::size_t(px - vis.Left)] = (long long)sx + i;
    }
    const TColor pat = S.Brush.Color & 0xFFFFFF;
    for (int py = vis.Top; py < vis.Bottom; ++py) {
        long long j = (long long)std::floor((py - dest.Top) * sh / dh);
        if (mirrorY) j = (long long)sh - 1 - j;
        const long long row = (long long)sy + j;
        if (row < 0 || row >= src.Height()) continue;
        for (int px = vis.Left; px < vis.Right; ++px) {
            const long long col = cols[std::size_t(px - vis.Left)];
            if (col < 0 || col >= src.Width()) continue;
            const TColor s = src.GetPixelColor(int(col), int(row)) & 0xFFFFFF;
            if (transparent && s == *transparent) continue;
            const TColor d = canvas_.Pixel(px, py) & 0xFFFFFF;
            TColor out;
            switch (rop) {
                case SRCPAINT: out = s | d; break;
                case SRCAND: out = s & d; break;
                case SRCINVERT: out = s ^ d; break;
                case SRCERASE: out = s & ~d; break;
                case NOTSRCCOPY: out = ~s; break;
                case NOTSRCERASE: out = ~(s | d); break;
                case MERGEPAINT: out = ~s | d; break;
                case 0x00C000CA: out = s & pat; break;  // MERGECOPY
                case DSTINVERT: out = ~d; break;
                case BLACKNESS: out = 0; break;
                case WHITENESS: out = 0xFFFFFF; break;
                case PATCOPY: out = pat; break;
                default: out = s; break;
            }
            PutPixel(px, py, out & 0xFFFFFF);
        }
    }
}

void MfDevice::AlphaBlit(const TBitmap& src, double sx, double sy, double sw, double sh, double x, double y,
                         double w, double h, int constantAlpha, bool srcAlpha) {
    if (!valid_ || src.Empty() || S.Clip.IsEmpty()) return;
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sw) || !std::isfinite(sh)) return;
    sx = std::round(sx);
    sy = std::round(sy);
    sw = std::round(sw);
    sh = std::round(sh);
    if (sw < 1 || sh < 1 || sw > 1e9 || sh > 1e9 || std::fabs(sx) > 1e9 || std::fabs(sy) > 1e9) return;
    const TRect dest = TargetBox(x, y, x + w, y + h);
    const TRect vis = Intersect(dest, S.Clip);
    if (vis.IsEmpty()) return;
    Spend(std::uint64_t(vis.Width()) * std::uint64_t(vis.Height()) * 8);
    const bool hasAlpha = srcAlpha && src.PixelFormat() == TPixelFormat::pf32bit;
    const unsigned ca = unsigned(std::clamp(constantAlpha, 0, 255));
    for (int py = vis.Top; py < vis.Bottom; ++py) {
        const long long row = (long long)sy + (long long)std::floor((py - dest.Top) * sh / dest.Height());
        if (row < 0 || row >= src.Height()) continue;
        const std::uint8_t* line = hasAlpha ? src.ScanLine(int(row)) : nullptr;
        for (int px = vis.Left; px < vis.Right; ++px) {
            const long long col = (long long)sx + (long long)std::floor((px - dest.Left) * sw / dest.Width());
            if (col < 0 || col >= src.Width()) continue;
            const TColor s = src.GetPixelColor(int(col), int(row));
            const TColor d = canvas_.Pixel(px, py);
            unsigned sr = GetRValue(s), sg = GetGValue(s), sb = GetBValue(s);
            TColor out;
            if (hasAlpha) {
                // Premultiplied source: out = src * ca + dst * (1 - alpha * ca).
                const unsigned a = line[std::size_t(col) * 4 + 3] * ca / 255;
                auto mix = [&](unsigned sc, unsigned dc) { return std::min(255u, (sc * ca + dc * (255 - a)) / 255); };
                out = RGBColor(std::uint8_t(mix(sr, GetRValue(d))), std::uint8_t(mix(sg, GetGValue(d))),
                               std::uint8_t(mix(sb, GetBValue(d))));
            } else {
                auto mix = [&](unsigned sc, unsigned dc) { return (sc * ca + dc * (255 - ca)) / 255; };
                out = RGBColor(std::uint8_t(mix(sr, GetRValue(d))), std::uint8_t(mix(sg, GetGValue(d))),
                               std::uint8_t(mix(sb, GetBValue(d))));
            }
            PutPixel(px, py, out);
        }
    }
}

// ---------------------------------------------------------------------------
// Text

void MfDevice::Text(double x, double y, const std::string& utf8, unsigned options, const double* rect) {
    if (!valid_) return;
    Spend(64 + utf8.size());
    if (rect && (options & ETO_OPAQUE))
        FillTarget({{Map(rect[0], rect[1]), Map(rect[2], rect[1]), Map(rect[2], rect[3]), Map(rect[0], rect[3])}},
                   MfBrush{BrushKind::Solid, S.BkColor, 0, nullptr}, false);
    if (!GetTextRenderer() || utf8.empty()) return;
    const DPoint ref = (S.TextAlign & TA_UPDATECP) ? S.CurPos : DPoint{x, y};
    const DPoint p = Map(ref.X, ref.Y);
    const double yScale = std::hypot(b_, e_);
    double px;
    if (S.Font.Height < 0) px = -S.Font.Height * yScale;
    else if (S.Font.Height > 0) px = S.Font.Height * yScale * 0.85;  // cell height less the internal leading
    else px = 12;
    px = std::min(px, 1e5);
    canvas_.Font.Name = S.Font.Face.empty() ? std::string("Arial") : S.Font.Face;
    canvas_.Font.Size = int(std::clamp(std::lround(px * 72 / 96), 1L, 2000L));
    canvas_.Font.Color = S.TextColor & 0xFFFFFF;
    canvas_.Font.Bold = S.Font.Weight >= 600;
    canvas_.Font.Italic = S.Font.Italic;
    const int tw = canvas_.TextWidth(utf8), th = canvas_.TextHeight(utf8);
    double left = p.X, top = p.Y;
    if ((S.TextAlign & TA_CENTER) == TA_CENTER) left -= tw / 2.0;
    else if (S.TextAlign & TA_RIGHT) left -= tw;
    if ((S.TextAlign & TA_BASELINE) == TA_BASELINE) top -= th * 0.8;
    else if (S.TextAlign & TA_BOTTOM) top -= th;
    const TRect box(int(PixelOf(std::clamp(left, -1e9, 1e9))), int(PixelOf(std::clamp(top, -1e9, 1e9))), 0, 0);
    const TRect full(box.Left, box.Top, int(std::min<long long>(1000000000LL, (long long)box.Left + tw)),
                     int(std::min<long long>(1000000000LL, (long long)box.Top + th)));
    if (Intersect(full, S.Clip).IsEmpty()) return;  // text outside the clip is left out
    if (S.BkOpaque && !(options & ETO_OPAQUE)) {
        const TRect bg = Intersect(full, S.Clip);
        canvas_.Brush.Color = S.BkColor & 0xFFFFFF;
        canvas_.Brush.Style = TBrushStyle::bsSolid;
        canvas_.FillRect(bg);
    }
    canvas_.TextOut(box.Left, box.Top, utf8);
}

// ---------------------------------------------------------------------------
// Clip and save stack

void MfDevice::IntersectClip(double l, double t, double r, double b) {
    if (!valid_) return;
    ClipTarget(TargetBox(l, t, r, b), false);
}

void MfDevice::ClipTarget(const TRect& box, bool replace) {
    S.Clip = Intersect(replace ? baseClip_ : S.Clip, box);
}

void MfDevice::Save() {
    if (stack_.size() >= kMaxSaveDepth) return;
    stack_.push_back(S);
}

void MfDevice::Restore(int which) {
    const std::size_t n = stack_.size();
    std::size_t keep;
    if (which < 0) {
        const std::size_t back = std::size_t(-(long long)which);
        if (back > n) return;
        keep = n - back;
    } else if (which > 0) {
        if (std::size_t(which) > n) return;
        keep = std::size_t(which) - 1;
    } else {
        return;
    }
    S = stack_[keep];
    stack_.resize(keep);
    StateChanged();
}

// ---------------------------------------------------------------------------
// Device-independent bitmaps

namespace {

struct DibInfo {
    std::uint32_t HeaderSize = 0;
    long long Width = 0, Height = 0;
    unsigned Bpp = 0;
    std::uint32_t Compression = 0;
    std::uint32_t ColorsUsed = 0;
};

bool ReadDibInfo(std::span<const std::uint8_t> info, DibInfo& d) {
    try {
        ByteReader r(info);
        d.HeaderSize = r.U32LE();
        if (d.HeaderSize == 12) {
            d.Width = r.U16LE();
            d.Height = std::int16_t(r.U16LE());
            r.U16LE();
            d.Bpp = r.U16LE();
            return true;
        }
        if (d.HeaderSize < 16 || d.HeaderSize > 4096) return false;
        d.Width = r.I32LE();
        d.Height = r.I32LE();
        r.U16LE();
        d.Bpp = r.U16LE();
        if (d.HeaderSize >= 20) d.Compression = r.U32LE();
        if (d.HeaderSize >= 36) {
            r.Skip(12);
            d.ColorsUsed = r.U32LE();
        }
        return true;
    } catch (const EReadError&) {
        return false;
    }
}

constexpr long long kMaxDibPixels = 1LL << 26;

}  // namespace

bool DibTopDown(std::span<const std::uint8_t> info) {
    DibInfo d;
    return ReadDibInfo(info, d) && d.Height < 0;
}

std::shared_ptr<TBitmap> LoadMetafileDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                                         unsigned usage, const TPalette* palette) {
    DibInfo d;
    if (!ReadDibInfo(info, d)) return nullptr;
    if (d.Width <= 0 || d.Height == 0 || d.Height < -0x7FFFFFFF) return nullptr;
    const long long pixels = d.Width * (d.Height < 0 ? -d.Height : d.Height);
    if (d.Width > kMaxDibPixels || pixels > kMaxDibPixels) return nullptr;
    // Run-length data can describe a large picture in few bytes; keep the
    // decoded size in proportion to what the record carries.
    if ((d.Compression == 1 || d.Compression == 2) && pixels > 1024 * ((long long)bits.size() + 64)) return nullptr;

    std::vector<std::uint8_t> dib;
    std::size_t bitsOffset;
    if (usage == 1 && d.Bpp <= 8 && d.HeaderSize != 12) {
        // Colour table of 16-bit indices into the selected palette.
        const std::size_t count = d.ColorsUsed ? std::min<std::size_t>(d.ColorsUsed, 256) : (std::size_t(1) << d.Bpp);
        if (d.HeaderSize > info.size()) return nullptr;
        const TPalette& pal = palette && !palette->empty() ? *palette : DefaultPalette(TPixelFormat::pf8bit);
        dib.assign(info.begin(), info.begin() + d.HeaderSize);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = d.HeaderSize + 2 * i;
            const std::size_t idx = at + 1 < info.size() ? std::size_t(info[at] | (info[at + 1] << 8)) : 0;
            const TPaletteEntry e = idx < pal.size() ? pal[idx] : TPaletteEntry{};
            dib.insert(dib.end(), {e.Blue, e.Green, e.Red, 0});
        }
        if (d.ColorsUsed > 256) return nullptr;
    } else {
        dib.assign(info.begin(), info.end());
    }
    bitsOffset = dib.size();
    dib.insert(dib.end(), bits.begin(), bits.end());
    try {
        auto bmp = std::make_shared<TBitmap>();
        ByteReader r(dib.data(), dib.size());
        bmp->LoadDIB(r, bitsOffset, true);
        if (bmp->Empty()) return nullptr;
        return bmp;
    } catch (const EInvalidGraphic&) {
    } catch (const EReadError&) {
    } catch (const EOutOfMemory&) {
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

std::shared_ptr<TBitmap> LoadPackedDib(std::span<const std::uint8_t> dib, unsigned usage, const TPalette* palette) {
    DibInfo d;
    if (!ReadDibInfo(dib, d)) return nullptr;
    std::size_t infoLen = d.HeaderSize;
    if (d.HeaderSize == 40 && d.Compression == 3) infoLen += 12;  // bit masks after the header
    if (d.HeaderSize == 40 && d.Compression == 6) infoLen += 16;
    std::size_t entries = d.ColorsUsed;
    if (d.Bpp <= 8 && entries == 0) entries = std::size_t(1) << d.Bpp;
    if (entries > 65536) return nullptr;
    const std::size_t entrySize = d.HeaderSize == 12 ? 3 : (usage == 1 && d.Bpp <= 8 ? 2 : 4);
    infoLen += entries * entrySize;
    if (infoLen > dib.size()) return nullptr;
    return LoadMetafileDib(dib.first(infoLen), dib.subspan(infoLen), usage, palette);
}

// ---------------------------------------------------------------------------
// Text encodings

namespace {

void PutUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string AnsiToUtf8(std::span<const std::uint8_t> text) {
    // Windows-1252 characters 0x80 to 0x9F; the rest matches Latin-1.
    static const std::uint16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                           0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    for (std::uint8_t c : text) {
        if (c == 0) break;
        PutUtf8(out, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
    }
    return out;
}

std::string Utf16ToUtf8(std::span<const std::uint8_t> text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        std::uint32_t u = std::uint32_t(text[i] | (text[i + 1] << 8));
        if (u == 0) break;
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < text.size()) {
            const std::uint32_t lo = std::uint32_t(text[i + 2] | (text[i + 3] << 8));
            if (lo >= 0xDC00 && lo < 0xE000) {
                PutUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
        PutUtf8(out, u);
    }
    return out;
}

}  // namespace vx::mf
