#include "toolkit/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "toolkit/GraphicPainter.h"

namespace vx::ui {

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
    return mime && mime->hasImage();
}

bool LoadBitmapFromClipboard(TBitmap& bitmap) {
    if (!ClipboardHasBitmap()) return false;
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull()) return false;
    const TBitmap pasted = QImageToBitmap(image);
    TClipboardData data;
    data.Bytes = pasted.SaveDIB();
    bitmap.LoadFromClipboardFormat(CF_BITMAP, data, TPalette{});
    return true;
}

}  // namespace vx::ui
