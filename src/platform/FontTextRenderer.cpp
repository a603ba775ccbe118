#include "platform/FontTextRenderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PictureFormats.h"

namespace vx {

namespace {

// Past this a glyph's bitmap alone would be tens of megabytes; metafiles
// ask for at most 2000 points (2667 pixels).
constexpr int kMaxPixelSize = 4096;
// Fonts consulted, in fontconfig's order, for characters the font lacks.
constexpr std::size_t kMaxFallbackFonts = 24;
constexpr char32_t kReplacement = 0xFFFD;

// UTF-8 to code points; each byte of a malformed or overlong sequence, a
// surrogate or a value past U+10FFFF becomes one U+FFFD.
std::u32string DecodeUtf8(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        char32_t cp = 0, min = 0;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        if (s.size() - i <= std::size_t(extra)) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += std::size_t(extra) + 1;
    }
    return out;
}

// A face as drawn: the font file's face, and what the font lacks of the
// style asked (a bold or italic drawn by FreeType from the regular outline).
struct TStyledFace {
    FT_Face Face = nullptr;
    bool Embolden = false;
    bool Oblique = false;
};

struct TFaceKey {
    std::string Family;
    bool Bold;
    bool Italic;
    auto operator<=>(const TFaceKey&) const = default;
};

// One glyph of a laid-out line: which face, which glyph, and where its
// origin lies on the line (whole pixels from the line's start).
struct TPlacedGlyph {
    const TStyledFace* Face;
    FT_UInt Index;
    int X;
};

struct TLine {
    bool HasFont = false;
    int Width = 0;
    int Ascent = 0;
    int Descent = 0;
    std::vector<TPlacedGlyph> Glyphs;
};

// FreeType and fontconfig behind one lock: faces are opened once and kept
// for the life of the process.
class TFontEngine {
public:
    // Never destroyed: a thread may still draw while the process exits.
    static TFontEngine& Get() {
        static TFontEngine* engine = new TFontEngine;
        return *engine;
    }

    std::mutex Mutex;

    // Lays the text out in the canvas font (the lock held).
    TLine Layout(const TFont& font, const std::u32string& text) {
        TLine line;
        const int px = std::clamp(FontPixelSize(font.Name, font.Size), 1, kMaxPixelSize);
        const TStyledFace* primary = Styled(font);
        if (!primary || !SetSize(primary->Face, px)) return line;
        line.HasFont = true;
        const FT_Size_Metrics& m = primary->Face->size->metrics;
        line.Ascent = int(std::ceil(double(m.ascender) / 64.0));
        line.Descent = int(std::ceil(double(-m.descender) / 64.0));
        long pen = 0;  // 26.6 fixed point
        for (const char32_t cp : text) {
            // Control characters take no room, as on the screen.
            if (cp < 0x20 || cp == 0x7F) continue;
            const TStyledFace* face = primary;
            FT_UInt index = FT_Get_Char_Index(primary->Face, cp);
            if (index == 0) {
                if (const TStyledFace* other = Fallback(font, cp, index)) face = other;
            }
            if (!SetSize(face->Face, px) || !LoadGlyph(*face, index)) continue;
            line.Glyphs.push_back({face, index, int((pen + 32) >> 6)});
            pen += face->Face->glyph->advance.x;
        }
        line.Width = int((pen + 32) >> 6);
        return line;
    }

    // Rasterises glyph g at size px with its origin at (originX, baseline)
    // and blends it onto the canvas (the lock held).
    void Draw(TCanvas& canvas, const TPlacedGlyph& g, int px, int originX, int baseline, TColor colour) {
        if (!SetSize(g.Face->Face, px) || !LoadGlyph(*g.Face, g.Index)) return;
        FT_GlyphSlot slot = g.Face->Face->glyph;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            // Glyphs wholly outside the canvas are not rasterised.
            FT_BBox box;
            FT_Outline_Get_CBox(&slot->outline, &box);
            const long left = originX + (box.xMin >> 6), right = originX + ((box.xMax + 63) >> 6);
            const long top = baseline - ((box.yMax + 63) >> 6), bottom = baseline - (box.yMin >> 6);
            if (right < 0 || bottom < 0 || left >= canvas.Width() || top >= canvas.Height()) return;
        }
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
        const FT_Bitmap& bm = slot->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.num_grays != 256) return;
        const int x0 = originX + slot->bitmap_left;
        const int y0 = baseline - slot->bitmap_top;
        const int rows = int(bm.rows), cols = int(bm.width);
        const int fr = GetRValue(colour), fg = GetGValue(colour), fb = GetBValue(colour);
        for (int j = std::max(0, -y0); j < rows; ++j) {
            const int ty = y0 + j;
            if (ty >= canvas.Height()) break;
            const unsigned char* cov = bm.buffer + std::ptrdiff_t(j) * bm.pitch;
            for (int i = std::max(0, -x0); i < cols; ++i) {
                const int tx = x0 + i;
                if (tx >= canvas.Width()) break;
                const int a = cov[i];
                if (a == 0) continue;
                const TColor under = canvas.Pixel(tx, ty);
                auto mix = [a](int f, int b) { return std::uint8_t((f * a + b * (255 - a) + 127) / 255); };
                canvas.SetPixel(tx, ty, RGBColor(mix(fr, GetRValue(under)), mix(fg, GetGValue(under)),
                                                 mix(fb, GetBValue(under))));
            }
        }
    }

private:
    TFontEngine() { ok_ = FcInit() && FT_Init_FreeType(&library_) == 0; }

    // The matching font for the family and style, opened once.
    const TStyledFace* Styled(const TFont& font) {
        if (!ok_) return nullptr;
        const TFaceKey key{FontFamilyFor(font.Name), font.Bold, font.Italic};
        auto it = styled_.find(key);
        if (it != styled_.end()) return it->second.Face ? &it->second : nullptr;
        TStyledFace styled;
        FcPattern* pattern = Pattern(key);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
            styled = FromPattern(match, key);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        auto& slot = styled_[key];
        slot = styled;
        return slot.Face ? &slot : nullptr;
    }

    // A font of fontconfig's list for the family that has the character;
    // index receives the glyph. Null when none has it (the primary font's
    // missing-glyph box is drawn then).
    const TStyledFace* Fallback(const TFont& font, char32_t cp, FT_UInt& index) {
        const TFaceKey key{FontFamilyFor(font.Name), font.Bold, font.Italic};
        auto it = fallbacks_.find(key);
        if (it == fallbacks_.end()) it = fallbacks_.emplace(key, BuildFallbacks(key)).first;
        for (TFallback& f : it->second) {
            if (!FcCharSetHasChar(f.Chars.get(), FcChar32(cp))) continue;
            if (!f.Opened) {
                f.Opened = true;
                f.Face = Open(f.File, f.Index);
                f.Face.Embolden = key.Bold && f.Weight < FC_WEIGHT_DEMIBOLD;
                f.Face.Oblique = key.Italic && f.Slant == FC_SLANT_ROMAN;
            }
            if (!f.Face.Face) continue;
            const FT_UInt i = FT_Get_Char_Index(f.Face.Face, cp);
            if (i == 0) continue;
            index = i;
            return &f.Face;
        }
        return nullptr;
    }

    struct TCharSetDeleter {
        void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
    };
    struct TFallback {
        std::string File;
        int Index = 0;
        int Weight = FC_WEIGHT_REGULAR;
        int Slant = FC_SLANT_ROMAN;
        std::unique_ptr<FcCharSet, TCharSetDeleter> Chars;
        bool Opened = false;
        TStyledFace Face;
    };

    std::vector<TFallback> BuildFallbacks(const TFaceKey& key) {
        std::vector<TFallback> list;
        FcPattern* pattern = Pattern(key);
        FcResult result = FcResultNoMatch;
        if (FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result)) {
            for (int i = 0; i < set->nfont && list.size() < kMaxFallbackFonts; ++i) {
                FcPattern* p = set->fonts[i];
                FcChar8* file = nullptr;
                FcCharSet* chars = nullptr;
                if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
                    FcPatternGetCharSet(p, FC_CHARSET, 0, &chars) != FcResultMatch)
                    continue;
                TFallback f;
                f.File = reinterpret_cast<const char*>(file);
                FcPatternGetInteger(p, FC_INDEX, 0, &f.Index);
                FcPatternGetInteger(p, FC_WEIGHT, 0, &f.Weight);
                FcPatternGetInteger(p, FC_SLANT, 0, &f.Slant);
                f.Chars.reset(FcCharSetCopy(chars));
                list.push_back(std::move(f));
            }
            FcFontSetDestroy(set);
        }
        FcPatternDestroy(pattern);
        return list;
    }

    static FcPattern* Pattern(const TFaceKey& key) {
        FcPattern* p = FcPatternCreate();
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(key.Family.c_str()));
        FcPatternAddInteger(p, FC_WEIGHT, key.Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(p, FC_SLANT, key.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(p, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        return p;
    }

    TStyledFace FromPattern(FcPattern* match, const TFaceKey& key) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) return {};
        int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(match, FC_SLANT, 0, &slant);
        TStyledFace f = Open(reinterpret_cast<const char*>(file), index);
        // The style the file lacks is drawn from its regular outlines, as the
        // screen's font system does.
        f.Embolden = key.Bold && weight < FC_WEIGHT_DEMIBOLD;
        f.Oblique = key.Italic && slant == FC_SLANT_ROMAN;
        return f;
    }

    TStyledFace Open(const std::string& file, int index) {
        TStyledFace f;
        const auto key = std::make_pair(file, index);
        auto it = files_.find(key);
        if (it != files_.end()) {
            f.Face = it->second;
            return f;
        }
        FT_Face face = nullptr;
        if (FT_New_Face(library_, file.c_str(), index, &face) != 0 || !FT_IS_SCALABLE(face)) {
            if (face) FT_Done_Face(face);
            face = nullptr;
        }
        files_[key] = face;
        f.Face = face;
        return f;
    }

    static bool SetSize(FT_Face face, int px) {
        if (!face) return false;
        if (face->size && face->size->metrics.y_ppem == FT_UShort(px) && face->size->metrics.x_ppem == FT_UShort(px))
            return true;
        return FT_Set_Pixel_Sizes(face, 0, FT_UInt(px)) == 0;
    }

    // Light hinting (vertical only) keeps the glyphs' shapes and widths
    // close to their design at small sizes; the choice is fixed here, not
    // taken from the user's font settings, so every program draws alike.
    static bool LoadGlyph(const TStyledFace& f, FT_UInt index) {
        if (FT_Load_Glyph(f.Face, index, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0) return false;
        if (f.Oblique) FT_GlyphSlot_Oblique(f.Face->glyph);
        if (f.Embolden) FT_GlyphSlot_Embolden(f.Face->glyph);
        return true;
    }

    bool ok_ = false;
    FT_Library library_ = nullptr;
    std::map<std::pair<std::string, int>, FT_Face> files_;
    std::map<TFaceKey, TStyledFace> styled_;
    std::map<TFaceKey, std::vector<TFallback>> fallbacks_;
};

// Without any font on the system: about 0.55 em a character, the line a
// little taller than the font.
TSize EstimatedExtent(const TFont& font, const std::u32string& text) {
    const int px = std::clamp(FontPixelSize(font.Name, font.Size), 1, kMaxPixelSize);
    int chars = 0;
    for (const char32_t cp : text) chars += cp >= 0x20 && cp != 0x7F;
    return TSize{int(std::int64_t(chars) * px * 55 / 100), px + 2};
}

}  // namespace

std::string FontFamilyFor(const std::string& face) {
    const std::string f = LowerCase(face);
    if (f == "ms sans serif" || f == "microsoft sans serif" || f == "arial") return "Liberation Sans";
    if (f == "times new roman") return "Liberation Serif";
    if (f == "courier new") return "Liberation Mono";
    return face;
}

int FontPixelSize(const std::string& face, int points) {
    const long long p = std::clamp(points, -100000, 100000);
    int pixels = int((p * 96 + 36) / 72);
    if (LowerCase(face) == "ms sans serif") pixels = (pixels * 9 + 5) / 10;
    return pixels;
}

int FontAscent(const TFont& font) {
    TFontEngine& e = TFontEngine::Get();
    std::lock_guard<std::mutex> lock(e.Mutex);
    return e.Layout(font, {}).Ascent;
}

TSize TFontTextRenderer::TextExtent(const TCanvas& canvas, const std::string& utf8) {
    const std::u32string text = DecodeUtf8(utf8);
    TFontEngine& e = TFontEngine::Get();
    std::lock_guard<std::mutex> lock(e.Mutex);
    const TLine line = e.Layout(canvas.Font, text);
    if (!line.HasFont) return EstimatedExtent(canvas.Font, text);
    return TSize{line.Width, line.Ascent + line.Descent};
}

int TFontTextRenderer::TextAscent(const TCanvas& canvas, const std::string& utf8) {
    TFontEngine& e = TFontEngine::Get();
    std::lock_guard<std::mutex> lock(e.Mutex);
    const TLine line = e.Layout(canvas.Font, {});
    if (!line.HasFont) return EstimatedExtent(canvas.Font, {}).cy * 4 / 5;
    return line.Ascent;
}

void TFontTextRenderer::TextOut(TCanvas& canvas, int x, int y, const std::string& utf8) {
    const std::u32string text = DecodeUtf8(utf8);
    TFontEngine& e = TFontEngine::Get();
    std::lock_guard<std::mutex> lock(e.Mutex);
    const TLine line = e.Layout(canvas.Font, text);
    if (!line.HasFont) return;
    const int h = line.Ascent + line.Descent;
    if (line.Width <= 0 || h <= 0) return;
    if (canvas.Brush.Style == TBrushStyle::bsSolid)
        canvas.FillRect(TRect(x, y, int(std::min<long long>(0x3FFFFFFF, (long long)x + line.Width)),
                              int(std::min<long long>(0x3FFFFFFF, (long long)y + h))));
    const int px = std::clamp(FontPixelSize(canvas.Font.Name, canvas.Font.Size), 1, kMaxPixelSize);
    const long long baseline = (long long)y + line.Ascent;
    if (baseline < -kMaxPixelSize * 2LL || baseline > 0x3FFFFFFFLL) return;
    for (const TPlacedGlyph& g : line.Glyphs) {
        const long long originX = (long long)x + g.X;
        if (originX < -0x3FFFFFFFLL || originX > 0x3FFFFFFFLL) continue;
        e.Draw(canvas, g, px, int(originX), int(baseline), canvas.Font.Color);
    }
}

ITextRenderer& CoreTextRenderer() {
    static TFontTextRenderer renderer;
    return renderer;
}

}  // namespace vx
