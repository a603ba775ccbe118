// The metafile device: transform, save stack, paths, shapes and the clip.
// The rasterising is in MetafileRaster.cpp.
#include "platform/MetafileDevice.h"

#include <algorithm>
#include <cmath>

namespace vx::mf {

namespace {

// Turns drawing calls in logical units into points in target pixels and sends them either to the
// current path or on to FillTarget and StrokeTarget. StateChanged folds the world transform,
// mapping mode and picture frame held in S and frame_ into six coefficients, which Map applies to
// each point, clamping the result so later arithmetic stays finite. While inPath_ is set, lines
// and shapes collect as figures already in target pixels, and a later fill, stroke or clip call
// consumes them. Save and Restore copy S alone, so the coefficients are rebuilt after a restore.
// Work is charged through Spend, which ends playback by throwing.
double ClampCoord(double v) {
    if (!(v == v)) return 0;  // NaN
    return std::clamp(v, -kCoordLimit, kCoordLimit);
}

}  // namespace

// Row-vector order: f is applied first, then t, and swapping them changes the result. Scaling by 2
// and then moving by 10 gives Dx = 10; moving by 10 and then scaling by 2 gives Dx = 20.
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

// The canvas brush, pen and font are copied here and put back by the destructor, which also runs
// when StopPlayback unwinds the stack.
MfDevice::MfDevice(TCanvas& canvas, const TRect& target, const DeviceFrame& frame)
    : canvas_(canvas), savedBrush_(canvas.Brush), savedPen_(canvas.Pen), savedFont_(canvas.Font), target_(target),
      frame_(frame) {
    baseClip_ = Intersect(target, TRect(0, 0, canvas.Width(), canvas.Height()));
    S.Clip = baseClip_;
    const double fw = frame.Right - frame.Left, fh = frame.Bottom - frame.Top;
    if (fw > 0 && fh > 0 && std::isfinite(fw) && std::isfinite(fh)) {
        // Device units stretch linearly so that the frame's edges land on the target's edges. A
        // frame from 100 to 300 on a target from 0 to 400 gives kx_ = 2 and kcx_ = -200, so device
        // x 150 maps to 100.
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
    // The constant part gives small targets room too: a 100 by 100 clip yields 640,000 +
    // 16,777,216 units.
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
    // The charge per record means a small target can run out of work before it reaches
    // kMaxRecords: 17,417,216 units cover at most 2,177,152 records.
    Spend(8);
}

void MfDevice::Spend(std::uint64_t units) {
    work_ += units;
    if (work_ > budget_) throw StopPlayback{};
}

void MfDevice::StateChanged() {
    double sx = 1, sy = 1;
    // The metric modes have y pointing up, hence the negative sy. At 4 pixels per mm, 100 units of
    // MM_LOMETRIC are 10 mm, or 40 device pixels.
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
            // In MM_ANISOTROPIC a zero window extent makes the scale infinite or NaN, which the
            // valid_ test below catches.
            sx = S.VpExt.X / S.WinExt.X;
            sy = S.VpExt.Y / S.WinExt.Y;
            if (S.MapMode == MM_ISOTROPIC) {
                // Both axes take the smaller scale, but each keeps its own sign so that a flipped
                // axis stays flipped: 2 and -3 become 2 and -2.
                const double m = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(m, sx);
                sy = std::copysign(m, sy);
            }
            break;
        default: break;
    }
    const Xform& w = S.World;
    // Order of composition: world transform, minus window origin, times scale, plus viewport
    // origin, then the frame mapping. With an identity world and frame mapping, WinOrg.X = 10, sx
    // = 2 and VpOrg.X = 5, a_ is 2 and c_ is -15, so x = 30 maps to 45.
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

// Square root of the area scale, so one length factor serves unequal axes: scales of 2 and 8 give
// 4.
double MfDevice::ScaleLength() const { return std::sqrt(std::fabs(a_ * e_ - b_ * d_)); }

double MfDevice::PenPixels() const {
    if (S.Pen.Cosmetic || S.Pen.Width <= 0) return 1;
    return std::min(S.Pen.Width * ScaleLength(), 4.0 * kCoordLimit);
}

// ---------------------------------------------------------------------------
// Paths

void MfDevice::AddToPath(std::vector<DPoint> pts, bool closed, bool continueFigure) {
    Spend(pts.size());
    if (pts.empty()) return;
    // The inner min keeps the unsigned subtraction from wrapping. An addition that does not fit is
    // dropped whole, leaving the figure as it was.
    if (pts.size() > kMaxPoints - std::min(pathPoints_, kMaxPoints)) return;  // the path is full
    pathPoints_ += pts.size();
    if (continueFigure && figureOpen_ && !path_.empty()) {
        auto& f = path_.back().Pts;
        // Callers that continue a figure pass the current position as their first point; it is
        // already the figure's last point, so it is skipped.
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
    // Outlines each figure as closed, even one left open, whereas StrokePath follows the figure's
    // own Closed flag. The fill comes first so that it does not cover the outline.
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
    // The path is used up by now whatever the mode. An empty path or another mode leaves the clip
    // unchanged.
    if (!any || (mode != 1 && mode != 5)) return;  // RGN_AND, RGN_COPY
    // Coordinates may reach 1e12, so they are clamped before the conversion to int, which would
    // otherwise be undefined. A span from 0.4 to 10.6 becomes 0 to 11, that is columns 0 to 10.
    const TRect box(int(std::clamp(PixelOf(l), -1e9, 1e9)), int(std::clamp(PixelOf(t), -1e9, 1e9)),
                    int(std::clamp(PixelOf(r), -1e9, 1e9)), int(std::clamp(PixelOf(b), -1e9, 1e9)));
    ClipTarget(box, mode == 5);
}

// ---------------------------------------------------------------------------
// Lines and shapes

void MfDevice::MoveTo(double x, double y) {
    S.CurPos = {x, y};
    // Ends the figure without closing it, so the next line starts a new one instead of being
    // joined to the old.
    if (inPath_) figureOpen_ = false;
}

void MfDevice::LineTo(double x, double y) {
    // The old current position must be mapped before the next statement overwrites it.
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

// Appends the curve without p0, which the callers already have as the last point of out. The
// points are passed by value because p0 comes from out.back(), and a reference would dangle once
// push_back reallocates.
void MfDevice::BezierPoints(DPoint p0, DPoint p1, DPoint p2, DPoint p3, std::vector<DPoint>& out) const {
    const double len = std::hypot(p1.X - p0.X, p1.Y - p0.Y) + std::hypot(p2.X - p1.X, p2.Y - p1.Y) +
                       std::hypot(p3.X - p2.X, p3.Y - p2.Y);
    // The control polygon is at least as long as the curve, so this gives steps of about 4 pixels
    // or less until the cap of 64: a length of 100 gives 25 steps.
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
    // After the start point each curve takes three more, and an incomplete group at the end is
    // ignored: 7 points make two curves. The current position is neither used nor moved.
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
        // The low bit is the close flag, so 5 is a curve point that also closes the figure.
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
        // The flag is read from the last point used, which for a curve is the third. In a path,
        // closing leaves the current position alone; outside one, the closing line moves it to
        // start.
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
    // The polygons are filled in one call so that the fill mode works across them: under even-odd
    // filling, a polygon inside another leaves a hole.
    FillTarget(t, S.Brush, S.Winding);
    for (const auto& q : t) StrokeTarget(q, true);
}

void MfDevice::Rectangle(double l, double t, double r, double b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    // A rotated or sheared rectangle is no longer axis-aligned on the target, and a path needs its
    // corners as a figure, so both go through Shape.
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
    // The right and bottom fill edges are exclusive, hence the minus 1: edges at 10 and 20 put the
    // outline on pixels 10 and 19.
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
    // Segments grow with the square root of the size, so large curves stay smooth at modest cost.
    // A 100 by 100 ellipse at scale 1 gives sqrt(200) * 4 + 8, cut to 64.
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
    // Dividing by the radii turns the ellipse into a unit circle, so the result is the angle
    // EllipsePoints expects, not the geometric angle. A flat box skips the division by zero.
    const double dx = rx > 0 ? (x - cx) / rx : x - cx, dy = ry > 0 ? (y - cy) / ry : y - cy;
    if (dx == 0 && dy == 0) return 0;
    return std::atan2(-dy, dx);
}

void MfDevice::Ellipse(double l, double t, double r, double b) {
    const int n = EllipseSegments(r - l, b - t);
    std::vector<DPoint> pts;
    EllipsePoints(l, t, r, b, 0, 2 * kPi, n, pts);
    // The last point repeats the first after a full turn, and Shape closes the figure itself.
    pts.pop_back();
    Shape(std::move(pts));
}

void MfDevice::RoundRect(double l, double t, double r, double b, double w, double h) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    // Corner radii are capped at half the side, so a corner width of 50 on a rectangle 30 wide
    // gives rx = 15.
    const double rx = std::min(std::fabs(w) / 2, (r - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
    if (rx <= 0 || ry <= 0) {
        Rectangle(l, t, r, b);
        return;
    }
    const int n = std::max(2, EllipseSegments(rx, ry) / 4);
    std::vector<DPoint> pts;
    // The four quarter arcs run counterclockwise from the right side, and joining one arc's end to
    // the next one's start draws the straight sides. Reordering them would cross the outline.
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
    // Brings the sweep to the wanted sign: from pi/2 to 0 it is 3*pi/2 when increasing and -pi/2
    // otherwise. Equal angles give a full turn, not an empty arc.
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
            // The centre joins both ends of the arc once Shape closes the figure.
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
    // Starting from the current position adds the line that leads to the arc. The direction comes
    // from the sign of sweepDeg; S.ArcClockwise plays no part.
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
    // Compared as doubles, since a mapped coordinate can be too large for int until it is known to
    // lie inside the clip.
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
    // Non-zero winding keeps overlapping rectangles of the same direction filled; even-odd would
    // leave holes where two overlap.
    FillTarget(t, brush, true);
}

// ---------------------------------------------------------------------------
// Clip and save stack

void MfDevice::IntersectClip(double l, double t, double r, double b) {
    if (!valid_) return;
    ClipTarget(TargetBox(l, t, r, b), false);
}

void MfDevice::ClipTarget(const TRect& box, bool replace) {
    // Replacing starts again from baseClip_, so even a new clip cannot reach outside the target or
    // the canvas.
    S.Clip = Intersect(replace ? baseClip_ : S.Clip, box);
}

void MfDevice::Save() {
    if (stack_.size() >= kMaxSaveDepth) return;
    stack_.push_back(S);
}

// Negative values count back from the newest save, positive ones number saves from 1, and zero or
// an unknown level does nothing. With three saves, -1 restores the third and 2 restores the
// second, leaving one on the stack.
void MfDevice::Restore(int which) {
    const std::size_t n = stack_.size();
    std::size_t keep;
    if (which < 0) {
        // Widened before negation because the smallest int has no positive counterpart.
        const std::size_t back = std::size_t(-(long long)which);
        if (back > n) return;
        keep = n - back;
    } else if (which > 0) {
        if (std::size_t(which) > n) return;
        keep = std::size_t(which) - 1;
    } else {
        return;
    }
    // The copy must come before the resize, which discards the restored entry along with the later
    // ones.
    S = stack_[keep];
    stack_.resize(keep);
    StateChanged();
}

}  // namespace vx::mf
