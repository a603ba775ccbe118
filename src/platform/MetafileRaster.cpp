// Rasterising for the metafile device: the scanline polygon filler, lines,
// wide pens, pattern operations, bitmaps and text.
#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/MetafileDevice.h"

namespace vx::mf {

namespace {

// Shoelace sum, where the sign tells which way the ring turns: (0,0), (1,0), (1,1), (0,1) gives +1
// and the reverse order -1. StrokeTarget relies on the sign to orient its bands.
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
    // Static, because callers keep a reference to the result. Each pattern has an even number of
    // entries, so even positions are always "on"; the empty one makes ThinLine draw without gaps.
    static const std::vector<int> none, dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6}, dashDotDot{9, 3, 3, 3, 3, 3};
    switch (style) {
        case PS_DASH: return dash;
        case PS_DOT: return dot;
        case PS_DASHDOT: return dashDot;
        case PS_DASHDOTDOT: return dashDotDot;
        default: return none;
    }
}

// Hatch styles on an 8-pixel grid: horizontal, vertical, down diagonal, up
// diagonal, cross, diagonal cross.
bool HatchOn(int hatch, int x, int y) {
    // The grid is anchored to the canvas origin and not to the shape, so hatches of neighbouring
    // spans and shapes line up.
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

void MfDevice::PutPixel(int x, int y, TColor c) { canvas_.SetPixel(x, y, c); }

// Work is counted in units of about one solid pixel; pixel-by-pixel paths
// (patterns, lines, raster operations) count several units a pixel.
void MfDevice::PaintSpan(int y, int x0, int x1, const MfBrush& brush) {
    // Charged before anything is painted. The difference is cast to unsigned, so x0 must not
    // exceed x1; FillTarget calls this only for non-empty spans.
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
            // The tile repeats from the canvas origin: with a tile 8 pixels wide, x = 19 reads
            // column 3.
            for (int x = x0; x < x1; ++x) PutPixel(x, y, t.GetPixelColor(x % tw, y % th));
            return;
        }
    }
}

// Scanline polygon filler: a pixel is inside when its centre is, by the
// even-odd or the non-zero winding rule.
void MfDevice::FillTarget(const std::vector<std::vector<DPoint>>& polys, const MfBrush& brush, bool winding) {
    if (brush.Kind == BrushKind::Null || !valid_) return;
    // PaintSpan dereferences the tile without a test, so a pattern brush lacking one has to stop
    // here.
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
            // A horizontal edge crosses no row centre and would divide by zero in the slope below;
            // the edges next to it bound the shape.
            if (p.Y == q.Y) continue;
            // Edges are stored running downwards; Dir remembers the original direction, which the
            // winding rule needs.
            int dir = 1;
            if (p.Y > q.Y) {
                std::swap(p, q);
                dir = -1;
            }
            // Rows are half-open, from Top up to but not including End. Clamping happens while the
            // values are still doubles, so huge coordinates fit an int afterwards. X0 and Y0 keep
            // the unclipped start, so cutting the rows does not move the crossings.
            const double top = std::clamp(PixelOf(p.Y), double(clip.Top), double(clip.Bottom));
            const double end = std::clamp(PixelOf(q.Y), double(clip.Top), double(clip.Bottom));
            if (top >= end) continue;
            edges.push_back({p.X, p.Y, (q.X - p.X) / (q.Y - p.Y), int(top), int(end), dir});
        }
    }
    if (edges.empty()) return;
    // With edges ordered by first row, next only ever moves forward and each edge enters the
    // active list once.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.Top < b.Top; });
    int last = 0;
    for (const Edge& e : edges) last = std::max(last, e.End);

    std::vector<const Edge*> active;
    std::vector<std::pair<double, int>> xs;
    std::size_t next = 0;
    for (int y = edges[0].Top; y < last; ++y) {
        while (next < edges.size() && edges[next].Top <= y) active.push_back(&edges[next++]);
        // Must run before the crossings are computed: an edge kept beyond its End would add a
        // false crossing and shift the pairing of the others.
        std::erase_if(active, [y](const Edge* e) { return e->End <= y; });
        if (active.empty()) {
            if (next >= edges.size()) break;
            // Skips the empty rows between separate shapes. One is subtracted because the loop
            // increments y again: for a next Top of 40, y becomes 39 and then 40.
            y = edges[next].Top - 1;
            continue;
        }
        // Evaluating and sorting the crossings of the row.
        Spend(active.size() * (8 + std::bit_width(active.size())) + 1);
        xs.clear();
        // Rows are sampled at the height of their pixel centres.
        const double yc = y + 0.5;
        for (const Edge* e : active) {
            double x = e->X0 + (yc - e->Y0) * e->Slope;
            if (!(x == x)) x = e->X0;  // keeps the ordering below well defined
            xs.emplace_back(std::clamp(x, -4 * kCoordLimit, 4 * kCoordLimit), e->Dir);
        }
        std::sort(xs.begin(), xs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        auto span = [&](double xa, double xb) {
            // The right end is exclusive, and both ends are limited to the clip before the
            // conversion to int.
            const double l = std::max(PixelOf(xa), double(clip.Left));
            const double r = std::min(PixelOf(xb), double(clip.Right));
            if (l < r) PaintSpan(y, int(l), int(r), brush);
        };
        if (!winding) {
            // Crossings are taken in pairs: 2, 5, 8, 11 fills 2 to 5 and 8 to 11. The k + 1 bound
            // drops an unpaired last crossing.
            for (std::size_t k = 0; k + 1 < xs.size(); k += 2) span(xs[k].first, xs[k + 1].first);
        } else {
            // A span opens when the count leaves zero and closes when it returns there. Crossings
            // at 2, 4, 6, 9 with directions +1, +1, -1, -1 give one span from 2 to 9, where
            // even-odd would leave 4 to 6 empty.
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
    // t0 and t1 bound the part of the line still visible, as fractions of the way from a to b.
    double t0 = 0, t1 = 1;
    auto clipT = [&](double p, double q) {
        // p is zero when the line runs parallel to this border, and then q alone tells which side
        // it is on. A negative p means the line enters here and may raise t0; a positive one means
        // it leaves and may lower t1. From X = -10 to 10 with xmin = -1, p = -20 and q = -9 give
        // t0 = 0.45, which is X = -1.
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
            // The phase is reduced to a place within the pattern, so the walk below ends before
            // the last entry. For the pattern 18, 6, phase 40 becomes 16, which is on; phase 20
            // becomes 2 in the second entry, which is off.
            int pos = int(dashPhase_ % unsigned(dashTotal));
            std::size_t i = 0;
            while (pos >= dashes[i]) pos -= dashes[i++];
            on = (i % 2) == 0;
        }
        // Advanced before the clip test, so pixels in the one-pixel margin count too. The phase
        // carries over between calls, which lets dashes continue around the corners of a polyline.
        ++dashPhase_;
        if (x < c.Left || x >= c.Right || y < c.Top || y >= c.Bottom) return;
        if (on) PutPixel(x, y, pen);
        else if (S.BkOpaque) PutPixel(x, y, bk);
    };
    const int adx = std::abs(x1 - x0), ady = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // The width plus the height plus one is an upper bound on the number of pixels plotted.
    Spend(std::uint64_t(adx - ady + 1) * 4);
    // Bresenham for all directions, with ady kept negative so that one error term serves both
    // axes.
    int err = adx + ady;
    // Stops before plotting the end: (0,0) to (3,1) plots (0,0), (1,0) and (2,1). A line whose
    // ends fall on the same pixel draws nothing here.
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
    // Thin strokes leave out each segment's end pixel; the next segment draws it as its start, so
    // joints are plotted once and an open line lacks its final pixel. A single point draws nothing
    // here but gives a disc with a wide pen.
    if (w < 1.5) {
        dashPhase_ = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) ThinLine(pts[i], pts[i + 1], false);
        if (closed && n > 2) ThinLine(pts[n - 1], pts[0], false);
        return;
    }
    // Wide pen: segment bands and round joins, filled together with the
    // non-zero rule (all pieces turn the same way, so overlaps never cancel).
    const double hw = w / 2;
    // Corners of the polygon standing in for a circle, growing with the pen: a width of 12.7 gives
    // 12.
    const int discPoints = int(std::clamp(w, 8.0, 32.0));
    // The pen's style is not carried over, so wide strokes come out without dashes.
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
            // Growing angles give the ring a positive SignedArea, the direction the bands are
            // turned to as well.
            const double t = 2 * kPi * i / discPoints;
            ring.push_back({c.X + hw * std::cos(t), c.Y + hw * std::sin(t)});
        }
        pieces.push_back(std::move(ring));
    };
    // Two points closed would retrace the same segment, so only longer lines get a closing one.
    // The test for empty pts above keeps n - 1 from wrapping.
    const std::size_t segs = closed && n > 2 ? n : n - 1;
    // With one disc here and one after each segment, open ends get round caps as well as the
    // joins.
    disc(pts[0]);
    for (std::size_t i = 0; i < segs; ++i) {
        const DPoint p = pts[i], q = pts[(i + 1) % n];
        const double len = std::hypot(q.X - p.X, q.Y - p.Y);
        // Repeated points have no direction to divide by; their disc alone is drawn.
        if (len > 1e-9) {
            const double nx = -(q.Y - p.Y) / len * hw, ny = (q.X - p.X) / len * hw;
            std::vector<DPoint> band{{p.X + nx, p.Y + ny}, {q.X + nx, q.Y + ny}, {q.X - nx, q.Y - ny}, {p.X - nx, p.Y - ny}};
            // For (0,0) to (10,0) with w = 4 the corners are (0,2), (10,2), (10,-2), (0,-2), whose
            // area is -40, so they are reversed. Left that way round, the band would cancel
            // against the discs it overlaps.
            if (SignedArea(band) < 0) std::reverse(band.begin(), band.end());
            pieces.push_back(std::move(band));
        }
        disc(q);
        // Limits how many pieces are held at once. Splitting a stroke is harmless because the ink
        // is one solid colour and overlaps repaint the same value.
        if (pieces.size() >= 4096) flush();
    }
    flush();
}

// ---------------------------------------------------------------------------
// Bitmaps

TRect MfDevice::TargetBox(double l, double t, double r, double b) const {
    // All four corners are mapped, since under a rotation any of them may be the extreme one.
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
    // Two opposite corners are enough here; min and max put them in order when the mapping flips
    // an axis.
    const DPoint p = MapDevice(l, t), q = MapDevice(r, b);
    auto px = [](double v) { return int(std::clamp(PixelOf(v), -1e9, 1e9)); };
    return TRect(px(std::min(p.X, q.X)), px(std::min(p.Y, q.Y)), px(std::max(p.X, q.X)), px(std::max(p.Y, q.Y)));
}

void MfDevice::PatBlt(double x, double y, double w, double h, std::uint32_t rop) {
    if (!valid_) return;
    // A polygon rather than a box, so that the fills below follow a rotated rectangle.
    const std::vector<std::vector<DPoint>> box{{Map(x, y), Map(x + w, y), Map(x + w, y + h), Map(x, y + h)}};
    switch (rop) {
        case PATCOPY: FillTarget(box, S.Brush, false); return;
        case BLACKNESS: FillTarget(box, MfBrush{BrushKind::Solid, clBlack, 0, nullptr}, false); return;
        case WHITENESS: FillTarget(box, MfBrush{BrushKind::Solid, clWhite, 0, nullptr}, false); return;
        case DSTINVERT:
        case PATINVERT: {
            // Unlike the fills, the inversions cover the upright bounding box of the mapped
            // rectangle.
            const TRect r = Intersect(TargetBox(x, y, x + w, y + h), S.Clip);
            // Both operations become an exclusive or: inverting uses all ones, so 0x123456 turns
            // into 0xEDCBA9, and repeating it restores the pixel.
            const TColor mask = rop == DSTINVERT ? 0xFFFFFF : (S.Brush.Color & 0xFFFFFF);
            if (rop == PATINVERT && S.Brush.Kind != BrushKind::Solid) return;
            Spend(std::uint64_t(r.Width()) * std::uint64_t(r.Height()) * 8);
            for (int py = r.Top; py < r.Bottom; ++py)
                for (int px = r.Left; px < r.Right; ++px) PutPixel(px, py, canvas_.Pixel(px, py) ^ mask);
            return;
        }
        // Other operation codes leave the canvas untouched.
        default: return;
    }
}

void MfDevice::Blit(const TBitmap& src, double sx, double sy, double sw, double sh, double x, double y, double w,
                    double h, std::uint32_t rop, const TColor* transparent) {
    if (!valid_ || src.Empty() || S.Clip.IsEmpty()) return;
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sw) || !std::isfinite(sh)) return;
    bool mirrorX = Map(x + w, y).X < Map(x, y).X;
    bool mirrorY = Map(x, y + h).Y < Map(x, y).Y;
    // A negative size names the same source area from its far end: sx = 10, sw = -4 becomes sx =
    // 6, sw = 4. The flag is toggled, not set, so a flip in the source and one in the mapping
    // cancel out.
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
    // Also keeps the integer casts below in range.
    if (sw < 1 || sh < 1 || sw > 1e9 || sh > 1e9 || std::fabs(sx) > 1e9 || std::fabs(sy) > 1e9) return;
    const TRect dest = TargetBox(x, y, x + w, y + h);
    if (dest.IsEmpty()) return;
    const TRect vis = Intersect(dest, S.Clip);
    if (vis.IsEmpty()) return;
    const std::uint64_t area = std::uint64_t(vis.Width()) * std::uint64_t(vis.Height());

    const bool srcInside = sx >= 0 && sy >= 0 && sx + sw <= src.Width() && sy + sh <= src.Height();
    // The direct stretch paints the whole destination by plain copying, so it is used only when
    // nothing is clipped, mirrored or read from outside the source.
    if (rop == SRCCOPY && !mirrorX && !mirrorY && srcInside && vis == dest) {
        Spend(area * 2);
        canvas_.StretchBitmap(dest, src, TRect(int(sx), int(sy), int(sx + sw), int(sy + sh)), transparent);
        return;
    }
    // General case: the same one-source-pixel rule, with mirroring, the clip
    // and the raster operation.
    Spend(area * 8);
    const double dw = dest.Width(), dh = dest.Height();
    // The source column depends on px alone, so it is worked out once and reused for each row.
    std::vector<long long> cols(std::size_t(vis.Width()));
    for (int px = vis.Left; px < vis.Right; ++px) {
        // Stretching 4 source columns over 8 pixels, offset 5 gives floor(2.5) = 2; mirrored, that
        // is 4 - 1 - 2 = 1.
        long long i = (long long)std::floor((px - dest.Left) * sw / dw);
        if (mirrorX) i = (long long)sw - 1 - i;
        cols[std::size_t(px - vis.Left)] = (long long)sx + i;
    }
    // Operations that involve the brush use its plain colour, whatever its kind.
    const TColor pat = S.Brush.Color & 0xFFFFFF;
    for (int py = vis.Top; py < vis.Bottom; ++py) {
        long long j = (long long)std::floor((py - dest.Top) * sh / dh);
        if (mirrorY) j = (long long)sh - 1 - j;
        const long long row = (long long)sy + j;
        // Rows and columns beyond the source leave the destination as it was.
        if (row < 0 || row >= src.Height()) continue;
        for (int px = vis.Left; px < vis.Right; ++px) {
            const long long col = cols[std::size_t(px - vis.Left)];
            if (col < 0 || col >= src.Width()) continue;
            const TColor s = src.GetPixelColor(int(col), int(row)) & 0xFFFFFF;
            // The key is matched against the source colour before the raster operation is applied.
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
                // Codes not listed above fall back to a plain copy of the source.
                default: out = s; break;
            }
            // The complements set the bits above the colour, which the mask clears again.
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
    // Negative sizes stop here too, as this method does not normalise them the way Blit does.
    if (sw < 1 || sh < 1 || sw > 1e9 || sh > 1e9 || std::fabs(sx) > 1e9 || std::fabs(sy) > 1e9) return;
    const TRect dest = TargetBox(x, y, x + w, y + h);
    const TRect vis = Intersect(dest, S.Clip);
    if (vis.IsEmpty()) return;
    Spend(std::uint64_t(vis.Width()) * std::uint64_t(vis.Height()) * 8);
    // The fourth byte of a pixel is read as its alpha, which needs the 32-bit format; other
    // sources blend by the constant alone.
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
                // Alpha 128 with ca = 255 gives a = 128; a source value of 100 over 200 is then
                // (100 * 255 + 200 * 127) / 255 = 199. The cap catches sources whose colour
                // exceeds their alpha, which would overflow a byte.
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
    // Comes before the test for empty text, so a call with a rectangle and no characters still
    // paints it.
    if (rect && (options & ETO_OPAQUE))
        FillTarget({{Map(rect[0], rect[1]), Map(rect[2], rect[1]), Map(rect[2], rect[3]), Map(rect[0], rect[3])}},
                   MfBrush{BrushKind::Solid, S.BkColor, 0, nullptr}, false);
    if (utf8.empty()) return;
    const DPoint ref = (S.TextAlign & TA_UPDATECP) ? S.CurPos : DPoint{x, y};
    const DPoint p = Map(ref.X, ref.Y);
    const double yScale = std::hypot(b_, e_);
    double px;
    // A negative height is the character height itself, a positive one the height of the whole
    // cell.
    if (S.Font.Height < 0) px = -S.Font.Height * yScale;
    else if (S.Font.Height > 0) px = S.Font.Height * yScale * 0.85;  // cell height less the internal leading
    else px = 12;
    // Bounds the value before it is rounded to an integer.
    px = std::min(px, 1e5);
    canvas_.Font.Name = S.Font.Face.empty() ? std::string("Arial") : S.Font.Face;
    // Pixels to points at 96 dots per inch: a height of 20 at scale 1 gives 17 pixels, 12.75
    // points, rounded to 13.
    canvas_.Font.Size = int(std::clamp(std::lround(px * 72 / 96), 1L, 2000L));
    canvas_.Font.Color = S.TextColor & 0xFFFFFF;
    canvas_.Font.Bold = S.Font.Weight >= 600;
    canvas_.Font.Italic = S.Font.Italic;
    // Measured only after the font is set up, since the alignment below depends on these sizes.
    const int tw = canvas_.TextWidth(utf8), th = canvas_.TextHeight(utf8);
    double left = p.X, top = p.Y;
    // TA_CENTER contains the bit of TA_RIGHT, so the full value is compared first; a plain bit
    // test would take right-aligned text for centred. TA_BASELINE and TA_BOTTOM overlap in the
    // same way.
    if ((S.TextAlign & TA_CENTER) == TA_CENTER) left -= tw / 2.0;
    else if (S.TextAlign & TA_RIGHT) left -= tw;
    if ((S.TextAlign & TA_BASELINE) == TA_BASELINE) top -= GetTextRenderer()->TextAscent(canvas_, utf8);
    else if (S.TextAlign & TA_BOTTOM) top -= th;
    const TRect box(int(PixelOf(std::clamp(left, -1e9, 1e9))), int(PixelOf(std::clamp(top, -1e9, 1e9))), 0, 0);
    // Added as long long and capped, so a position near the limit cannot overflow an int.
    const TRect full(box.Left, box.Top, int(std::min<long long>(1000000000LL, (long long)box.Left + tw)),
                     int(std::min<long long>(1000000000LL, (long long)box.Top + th)));
    if (Intersect(full, S.Clip).IsEmpty()) return;  // text outside the clip is left out
    // With ETO_OPAQUE the background is left to the caller's rectangle, filled above.
    if (S.BkOpaque && !(options & ETO_OPAQUE)) {
        const TRect bg = Intersect(full, S.Clip);
        canvas_.Brush.Color = S.BkColor & 0xFFFFFF;
        canvas_.Brush.Style = TBrushStyle::bsSolid;
        canvas_.FillRect(bg);
    }
    canvas_.TextOut(box.Left, box.Top, utf8);
}

}  // namespace vx::mf
