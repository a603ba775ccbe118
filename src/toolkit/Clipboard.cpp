#include "toolkit/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>

#include "platform/Canvas.h"
#include "platform/PictureFormats.h"
#include "platform/SafeMath.h"
#include "toolkit/GraphicPainter.h"

namespace vx::ui {

const char* const ClipboardTooLarge =
    "L'image du presse-papiers est trop grande : une image peut occuper au plus %s Mo.";
const char* const ClipboardUnreadable = "L'image du presse-papiers n'a pas pu être lue.";

namespace {

// Qt decodes pictures other programs offer in formats the program has no
// reader for; its own limit (256 MB) would refuse pictures the program takes.
void UseTheProgramsLimitForQt() {
    static const bool done = [] {
        QImageReader::setAllocationLimit(int(std::min<std::size_t>(MaxPictureBytes() >> 20, 1 << 20)));
        return true;
    }();
    (void)done;
}

// The formats another program offers that the program's own readers decode,
// best first, with the extension that names the reader.
struct TOffered {
    const char* mime;
    const char* extension;
};
constexpr TOffered kOwnReaders[] = {
    {"image/png", "png"}, {"image/bmp", "bmp"}, {"image/x-bmp", "bmp"}, {"image/jpeg", "jpg"},
};

[[noreturn]] void TooLarge() {
    throw EInvalidGraphic(FormatMessage(ClipboardTooLarge, std::to_string(MaxPictureBytes() >> 20)));
}

// Decodes the bytes of one offered format with the program's reader into a
// 24-bit bitmap (transparent parts white).
TBitmap DecodeOffered(const QByteArray& bytes, const char* extension) {
    const TGraphicClass* cls = FindReaderByExtension(extension);
    if (!cls) throw EInvalidGraphic(ClipboardUnreadable);
    std::unique_ptr<TGraphic> g = cls->Create();
    TMemoryStream stream(bytes.constData(), std::size_t(bytes.size()));
    try {
        g->LoadFromStream(stream);
    } catch (const EOutOfMemory&) {
        TooLarge();
    } catch (const std::bad_alloc&) {
        TooLarge();
    } catch (const std::exception&) {
        // Damaged data: the readers' own texts are English and technical.
        throw EInvalidGraphic(ClipboardUnreadable);
    }
    if (auto* b = dynamic_cast<TBitmap*>(g.get())) return To24Bit(*b);
    CheckPictureBytes(CheckedMul(AlignedRowBytes(std::size_t(g->Width()), 24), std::size_t(g->Height())));
    TBitmap out(g->Width(), g->Height(), TPixelFormat::pf24bit);
    out.Canvas().Draw(0, 0, *g);
    return out;
}

}  // namespace

void CopyGraphicToClipboard(TGraphic* graphic) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    if (!graphic || graphic->Empty()) return;
    std::uint16_t format = 0;
    TClipboardData data;
    TPalette palette;
    TBitmap bitmap;
    try {
        graphic->SaveToClipboardFormat(format, data, palette);
    } catch (const EInvalidGraphic&) {
        format = 0;  // no clipboard form of its own: the picture goes as drawn
    }
    if (format == CF_BITMAP || format == CF_DIB) {
        bitmap.LoadFromClipboardFormat(format, data, palette);
    } else {
        bitmap.SetSize(graphic->Width(), graphic->Height());
        bitmap.Canvas().Draw(0, 0, *graphic);
    }
    clipboard->setImage(BitmapToQImage(bitmap));
}

bool ClipboardHasBitmap() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime) return false;
    if (mime->hasImage()) return true;
    for (const TOffered& o : kOwnReaders)
        if (mime->hasFormat(QString::fromLatin1(o.mime))) return true;
    return false;
}

TBitmap ClipboardPicture() {
    UseTheProgramsLimitForQt();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime) throw EInvalidGraphic(ClipboardUnreadable);
    // The encoded picture another program offers goes through the program's
    // own reader and its limit.
    for (const TOffered& o : kOwnReaders) {
        const QString type = QString::fromLatin1(o.mime);
        if (!mime->hasFormat(type)) continue;
        const QByteArray bytes = mime->data(type);
        if (!bytes.isEmpty()) return DecodeOffered(bytes, o.extension);
    }
    // Otherwise the picture as Qt has it (put there by this program, or
    // decoded by Qt from another format).
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull()) throw EInvalidGraphic(ClipboardUnreadable);
    CheckPictureBytes(CheckedMul(AlignedRowBytes(std::size_t(image.width()), 24), std::size_t(image.height())));
    return QImageToBitmap(image);
}

void LoadPastedBitmap(TBitmap& bitmap, const TBitmap& pasted) {
    TClipboardData data;
    data.Bytes = pasted.SaveDIB();
    bitmap.LoadFromClipboardFormat(CF_BITMAP, data, TPalette{});
}

}  // namespace vx::ui
