// TGraphic, the interface of every picture kind, its class references, and
// TPicture, the container that owns one graphic and notifies its owner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/Streams.h"
#include "platform/Types.h"

namespace vx {

class TCanvas;
class TGraphic;
class TBitmap;

using TPalette = std::vector<TPaletteEntry>;

// A class reference as the format registry holds it: a name, the parent class
// (for "is this class or derived from it") and a factory for an empty instance.
struct TGraphicClass {
    const char* Name;
    const TGraphicClass* Parent;
    std::unique_ptr<TGraphic> (*Create)();

    bool InheritsFrom(const TGraphicClass* other) const {
        for (const TGraphicClass* c = this; c; c = c->Parent)
            if (c == other) return true;
        return false;
    }
};

enum class TProgressStage { psStarting, psRunning, psEnding };

// Metadata blocks a reader found in its file, kept as the file holds them so
// that a conversion can copy them: the EXIF block (a TIFF structure, without
// the "Exif\0\0" prefix of a JPEG APP1 segment), the XMP packet and the ICC
// profile. Empty when the file has none.
struct TPictureMetadata {
    std::vector<std::uint8_t> Exif;
    std::vector<std::uint8_t> Xmp;
    std::vector<std::uint8_t> Icc;
    // IPTC records: Photoshop image resources ("8BIM" blocks, a JPEG's APP13
    // after its identifier) or bare IPTC-NAA records.
    std::vector<std::uint8_t> Iptc;
    // EXIF orientation (1-8) the file declares, 0 when it declares none.
    int Orientation = 0;
    // The reader has shown the picture upright: it turned the pixels by
    // Orientation (or the format's own transformations), so a copy of the
    // EXIF block must say 1. False where the pixels are as stored (the
    // orientation was not applied, or the reader does not apply it).
    bool OrientationApplied = false;
    // The file ends inside its picture data: the reader shows the part that
    // decoded, the rest filled as its format's decoder fills it.
    bool Truncated = false;
    bool Empty() const { return Exif.empty() && Xmp.empty() && Icc.empty() && Iptc.empty(); }
};

// What a picture file's header tells without decoding its pixels: the size
// and depth its reader's load would give.
struct TPictureInfo {
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 0;  // 1, 4, 8, 15, 16, 24 or 32; 0 when the kind has none (a metafile)
    bool HasAlpha = false;  // the file declares transparency
    TPictureMetadata Metadata;  // blocks the header walk met (may be partial)
};

using TNotifyEvent = std::function<void(void* sender)>;
using TProgressEvent = std::function<void(void* sender, TProgressStage stage, int percentDone, bool redrawNow,
                                          const TRect& rect, const std::string& message)>;

// Clipboard data as the system hands it over: the bytes of one format.
struct TClipboardData {
    std::vector<std::uint8_t> Bytes;
};

// Standard clipboard format numbers.
constexpr std::uint16_t CF_BITMAP = 2;
constexpr std::uint16_t CF_METAFILEPICT = 3;
constexpr std::uint16_t CF_DIB = 8;
constexpr std::uint16_t CF_ENHMETAFILE = 14;

// Registers a named clipboard format and returns its number (0xC000 and up);
// the same name always returns the same number.
std::uint16_t RegisterClipboardFormat(const std::string& name);
// The name of a registered format, empty for an unknown number.
std::string ClipboardFormatName(std::uint16_t format);

class TGraphic {
public:
    virtual ~TGraphic() = default;

    virtual const TGraphicClass& ClassType() const = 0;
    const char* ClassName() const { return ClassType().Name; }

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetWidth(int w);
    virtual void SetHeight(int h);
    virtual bool Empty() const = 0;

    virtual bool Transparent() const { return transparent_; }
    virtual void SetTransparent(bool value);

    // Colour table of the graphic; empty when it has none.
    virtual TPalette Palette() const { return {}; }
    virtual void SetPalette(const TPalette&) {}
    bool PaletteModified = false;
    bool Modified = false;

    // Stretch-draws the graphic into rect on the canvas.
    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;

    virtual void LoadFromStream(TStream& stream) = 0;
    // Reads only the header from the stream's position and fills info with
    // what LoadFromStream would give, raising the errors a load raises for
    // the same header. False when this class cannot tell without decoding
    // (the caller then loads the picture).
    virtual bool ReadInfo(TStream& stream, TPictureInfo& info);
    virtual void SaveToStream(TStream& stream);
    // Opens the file for reading (denying other writers) and loads it.
    virtual void LoadFromFile(const std::string& fileName);
    virtual void SaveToFile(const std::string& fileName);

    virtual void LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette& palette);
    virtual void SaveToClipboardFormat(std::uint16_t& format, TClipboardData& data, TPalette& palette);

    // Copies source into this graphic. The default asks source to assign
    // itself (AssignTo) and raises EConvertError when neither knows how.
    virtual void Assign(const TGraphic* source);
    // Copies this graphic into dest; false when this class cannot.
    virtual bool AssignTo(TGraphic& dest) const;

    // Metadata of the file the graphic was loaded from (readers that know
    // their format's blocks fill it); never drawn.
    TPictureMetadata Metadata;

    // Notifications. OnChange fires after every change of the content.
    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

    void Changed();
    void Progress(TProgressStage stage, int percentDone, bool redrawNow, const TRect& rect,
                  const std::string& message);

    // A new graphic of the same class holding a copy of this one.
    std::unique_ptr<TGraphic> Clone() const;

protected:
    [[noreturn]] void AssignError(const TGraphic* source) const;

private:
    bool transparent_ = false;
};

// Defines ClassType() and the static class reference of a graphic class.
#define VX_GRAPHIC_CLASS(Cls)                                 \
public:                                                       \
    static const ::vx::TGraphicClass& StaticClass();          \
    const ::vx::TGraphicClass& ClassType() const override { return StaticClass(); }

#define VX_DEFINE_GRAPHIC_CLASS(Cls, ParentExpr)                                              \
    const ::vx::TGraphicClass& Cls::StaticClass() {                                           \
        static const ::vx::TGraphicClass cls{                                                 \
            #Cls, ParentExpr, []() -> std::unique_ptr<::vx::TGraphic> { return std::make_unique<Cls>(); }}; \
        return cls;                                                                           \
    }

// The picture container. Owns at most one graphic, forwards its change and
// progress notifications, and loads files through the format registry.
class TPicture {
public:
    TPicture() = default;
    ~TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TGraphic* Graphic() const { return graphic_.get(); }
    // Replaces the graphic by a copy of g (a new instance of g's class,
    // assigned from g); null empties the picture.
    void SetGraphic(const TGraphic* g);
    // Takes ownership of g without copying.
    void TakeGraphic(std::unique_ptr<TGraphic> g);

    void Assign(const TPicture* source);
    void Assign(const TGraphic* source) { SetGraphic(source); }

    // The graphic as a bitmap: a graphic of another class is replaced by a new
    // empty bitmap first.
    TBitmap& Bitmap();

    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }
    bool Empty() const { return !graphic_; }

    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

    // Signals one change to the owner.
    void Changed();

private:
    void Wire();
    std::unique_ptr<TGraphic> graphic_;
};

}  // namespace vx
