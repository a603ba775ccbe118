// The print report printed through a virtual printer: a PDF device at a
// chosen resolution. Positions are checked in printer pixels, and the page is
// rasterised (pdftoppm) to see where the picture really lands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <memory>
#include <string>

#include "common/TestUtil.h"
#include "gui/GuiFixture.h"
#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "print/ImpressionImage.h"

namespace {

using vx::TRect;

void EnsureApplication() { vxtest::App(); }

std::string Str(const TRect& r) {
    return "(" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " + std::to_string(r.Right) + ", " +
           std::to_string(r.Bottom) + ")";
}

// A picture in four coloured quadrants: red top left, green top right, blue
// bottom left, yellow bottom right (so a flipped or mirrored print shows).
std::unique_ptr<vx::TPicture> QuadrantPicture(int w, int h) {
    vx::TBitmap b(w, h, vx::TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            b.SetPixelColor(x, y, bottom ? (right ? vx::clYellow : vx::clBlue) : (right ? vx::clLime : vx::clRed));
        }
    auto p = std::make_unique<vx::TPicture>();
    p->Assign(&b);
    return p;
}

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        form_.ReportImage1.SetScreenDpi(96);
    }

    // Prints the report into a PDF at dpi and returns the printer's resolution.
    int PrintPdf(const std::string& path, int dpi = 600) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(path));
        printer.setResolution(dpi);
        form_.PrintTo(printer);
        lastDocName_ = printer.docName().toStdString();
        lastLayout_ = printer.pageLayout();
        lastCopies_ = printer.copyCount();
        return printer.logicalDpiX();
    }

    // The page rasterised at 50 dots per inch.
    QImage Rasterise(const std::string& pdf) {
        const std::string prefix = dir_.File("page");
        std::string err;
        EXPECT_EQ(vxtest::RunProgram({"/usr/bin/pdftoppm", "-r", "50", "-png", "-singlefile", pdf, prefix}, nullptr,
                                     &err),
                  0)
            << err;
        QImage image(QString::fromStdString(prefix + ".png"));
        return image.convertToFormat(QImage::Format_RGB32);
    }

    vxtest::TempDir dir_;
    vx::TReportImageForm form_;
    std::string lastDocName_;
    QPageLayout lastLayout_;
    int lastCopies_ = 0;
};

// Bounding box of the pixels that are not white.
TRect InkBounds(const QImage& image) {
    TRect r(image.width(), image.height(), 0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240) continue;
            r.Left = std::min(r.Left, x);
            r.Top = std::min(r.Top, y);
            r.Right = std::max(r.Right, x + 1);
            r.Bottom = std::max(r.Bottom, y + 1);
        }
    return r;
}

bool Near(QRgb p, vx::TColor c) {
    return std::abs(qRed(p) - vx::GetRValue(c)) < 40 && std::abs(qGreen(p) - vx::GetGValue(c)) < 40 &&
           std::abs(qBlue(p) - vx::GetBValue(c)) < 40;
}

TEST_F(PrintTest, ReportSettingsReachThePrintJob) {
    auto picture = QuadrantPicture(320, 240);
    form_.SetPicture(picture.get());
    const std::string pdf = dir_.File("settings.pdf");
    EXPECT_EQ(PrintPdf(pdf), 600);
    EXPECT_EQ(form_.PageCount(), 1);
    EXPECT_EQ(lastDocName_, " Aperçu avant impression");
    EXPECT_EQ(lastLayout_.pageSize().id(), QPageSize::A4);
    EXPECT_EQ(lastLayout_.orientation(), QPageLayout::Portrait);
    EXPECT_EQ(lastLayout_.margins(QPageLayout::Millimeter), QMarginsF(10, 10, 10, 10));
    EXPECT_EQ(lastCopies_, 1);

    std::string info;
    ASSERT_EQ(vxtest::RunProgram({"/usr/bin/pdfinfo", pdf}, &info), 0);
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Title:            Aperçu avant impression\n"), std::string::npos) << info;
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
}

// The element's examples, printed at 600 dpi.
TEST_F(PrintTest, PicturePlacementInPrinterPixels) {
    const struct {
        int w, h;
        double screenDpi;
        TRect draw;
        bool fitted;
    } cases[] = {
        {320, 240, 96, TRect(1481, 2744, 3481, 4244), false},   // 84.67 x 63.50 mm, centred
        {1280, 960, 96, TRect(481, 1994, 4481, 4994), true},    // full width, centred vertically
        {640, 960, 96, TRect(481, 494, 4481, 6494), false},     // not stretched: exactly the rectangle
        {700, 100, 96, TRect(481, 3208, 4481, 3779), true},     // fitted by width
        {100, 1000, 96, TRect(2181, 494, 2781, 6494), true},    // fitted by height
        {320, 240, 120, TRect(1681, 2894, 3281, 4094), false},  // smaller from a 120 dpi screen
    };
    int width96 = 0, width120 = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " @" + std::to_string(int(c.screenDpi)));
        auto picture = QuadrantPicture(c.w, c.h);
        form_.SetPicture(picture.get());
        form_.ReportImage1.SetScreenDpi(c.screenDpi);
        ASSERT_EQ(PrintPdf(dir_.File("placement.pdf")), 600);
        const vx::TPrintPlacement& p = form_.ReportImage1.LastPlacement();
        EXPECT_EQ(Str(p.Printed), Str(TRect(481, 494, 4481, 6494)));
        EXPECT_EQ(Str(p.Draw), Str(c.draw));
        EXPECT_EQ(p.Fitted, c.fitted);
        if (c.w == 320) {
            (c.screenDpi == 96 ? width96 : width120) = p.Draw.Width();
            if (c.screenDpi == 96) {
                EXPECT_NEAR(p.Draw.Width() * 25.4 / 600, 84.67, 0.005);
                EXPECT_NEAR(p.Draw.Height() * 25.4 / 600, 63.50, 0.005);
            }
        }
    }
    EXPECT_LT(width120, width96);
}

TEST_F(PrintTest, PrintedPageShowsThePictureWhereItBelongs) {
    // At 50 dpi one raster pixel is 12 printer pixels at 600 dpi.
    const struct {
        const char* name;
        int w, h;
        bool stretch;
        TRect area;  // printer pixels covered by the picture after clipping
    } cases[] = {
        {"320x240 centred", 320, 240, true, TRect(1481, 2744, 3481, 4244)},
        {"1280x960 fitted", 1280, 960, true, TRect(481, 1994, 4481, 4994)},
        {"100x1000 fitted", 100, 1000, true, TRect(2181, 494, 2781, 6494)},
        // Without stretching the picture keeps its 8000 px on-screen width
        // and is clipped to the element's rectangle.
        {"1280x960 clipped", 1280, 960, false, TRect(481, 494, 4481, 6494)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = QuadrantPicture(c.w, c.h);
        form_.SetPicture(picture.get());
        form_.ReportImage1.SetStretch(c.stretch);
        const std::string pdf = dir_.File("page.pdf");
        ASSERT_EQ(PrintPdf(pdf), 600);
        const QImage page = Rasterise(pdf);
        ASSERT_FALSE(page.isNull());
        // A4 at 50 dpi.
        EXPECT_NEAR(page.width(), 413, 1);
        EXPECT_NEAR(page.height(), 585, 1);

        const TRect ink = InkBounds(page);
        EXPECT_NEAR(ink.Left, c.area.Left / 12.0, 1.5);
        EXPECT_NEAR(ink.Top, c.area.Top / 12.0, 1.5);
        EXPECT_NEAR(ink.Right, c.area.Right / 12.0, 1.5);
        EXPECT_NEAR(ink.Bottom, c.area.Bottom / 12.0, 1.5);

        // The quadrants, sampled a quarter of the way in from each corner of
        // the drawn picture (for the clipped case, of the visible part).
        const vx::TPrintPlacement& p = form_.ReportImage1.LastPlacement();
        const TRect d = p.Draw;
        const auto sample = [&](double fx, double fy) {
            return page.pixel(int((d.Left + fx * d.Width()) / 12.0), int((d.Top + fy * d.Height()) / 12.0));
        };
        if (c.stretch) {
            EXPECT_TRUE(Near(sample(0.25, 0.25), vx::clRed));
            EXPECT_TRUE(Near(sample(0.75, 0.25), vx::clLime));
            EXPECT_TRUE(Near(sample(0.25, 0.75), vx::clBlue));
            EXPECT_TRUE(Near(sample(0.75, 0.75), vx::clYellow));
        } else {
            // Visible: the middle 4000 of 8000 columns, all rows.
            EXPECT_TRUE(Near(sample(0.3, 0.25), vx::clRed));
            EXPECT_TRUE(Near(sample(0.7, 0.75), vx::clYellow));
            // Left of the element's rectangle, where the unclipped picture would be.
            EXPECT_TRUE(Near(page.pixel(20, 300), vx::clWhite));
        }
        // Outside the picture the page is white.
        EXPECT_TRUE(Near(page.pixel(5, 5), vx::clWhite));
        EXPECT_TRUE(Near(page.pixel(page.width() - 5, page.height() - 5), vx::clWhite));
    }
}

TEST_F(PrintTest, TransparentPixelsLeaveThePageWhiteInEveryStrip) {
    // 4000 x 3000 printer pixels of picture are rendered in more than one
    // strip; the last strip must not show what the first one held.
    auto picture = QuadrantPicture(1280, 960);
    auto& bitmap = static_cast<vx::TBitmap&>(*picture->Graphic());
    bitmap.SetTransparentColor(vx::clYellow);
    bitmap.SetTransparent(true);
    form_.SetPicture(picture.get());
    const std::string pdf = dir_.File("transparent.pdf");
    ASSERT_EQ(PrintPdf(pdf), 600);
    const QImage page = Rasterise(pdf);
    ASSERT_FALSE(page.isNull());
    const TRect d = form_.ReportImage1.LastPlacement().Draw;
    ASSERT_EQ(Str(d), Str(TRect(481, 1994, 4481, 4994)));
    const auto at = [&](double fx, double fy) {
        return page.pixel(int((d.Left + fx * d.Width()) / 12.0), int((d.Top + fy * d.Height()) / 12.0));
    };
    EXPECT_TRUE(Near(at(0.25, 0.97), vx::clBlue));
    EXPECT_TRUE(Near(at(0.75, 0.97), vx::clWhite));
    EXPECT_TRUE(Near(at(0.75, 0.6), vx::clWhite));
    EXPECT_TRUE(Near(at(0.75, 0.03), vx::clLime));
}

TEST_F(PrintTest, EmptyPicturePrintsAWhitePage) {
    form_.SetPicture(nullptr);
    const std::string pdf = dir_.File("empty.pdf");
    ASSERT_EQ(PrintPdf(pdf), 600);
    EXPECT_EQ(form_.PageCount(), 1);
    const vx::TPrintPlacement& p = form_.ReportImage1.LastPlacement();
    EXPECT_EQ(Str(p.Printed), Str(TRect(481, 494, 4481, 6494)));
    EXPECT_TRUE(p.Draw.IsEmpty());
    const QImage page = Rasterise(pdf);
    ASSERT_FALSE(page.isNull());
    EXPECT_TRUE(InkBounds(page).IsEmpty());
}

TEST_F(PrintTest, OtherPictureKindsAndResolutions) {
    // A JPEG holding a 300 x 200 bitmap (the right pane after a conversion)
    // prints 79.38 mm wide.
    vx::TJPEGImage jpeg;
    auto quad = QuadrantPicture(300, 200);
    jpeg.Assign(quad->Graphic());
    vx::TPicture picture;
    picture.Assign(&jpeg);
    form_.SetPicture(&picture);
    ASSERT_EQ(PrintPdf(dir_.File("jpeg.pdf")), 600);
    const TRect jpegRect = form_.ReportImage1.LastPlacement().Draw;
    EXPECT_EQ(Str(jpegRect), Str(TRect(1543, 2869, 3418, 4119)));
    EXPECT_NEAR(jpegRect.Width() * 25.4 / 600, 79.38, 0.005);

    // At 300 dpi the same layout covers half as many printer pixels.
    auto small = QuadrantPicture(320, 240);
    form_.SetPicture(small.get());
    ASSERT_EQ(PrintPdf(dir_.File("low.pdf"), 300), 300);
    const vx::TPrintPlacement& p = form_.ReportImage1.LastPlacement();
    EXPECT_EQ(Str(p.Printed), Str(TRect(241, 247, 2241, 3247)));
    EXPECT_EQ(Str(p.Draw), Str(TRect(741, 1372, 1741, 2122)));
}

TEST_F(PrintTest, APrinterThatRefusesTheJobRaises) {
    auto picture = QuadrantPicture(32, 24);
    form_.SetPicture(picture.get());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir_.File("missing/folder/page.pdf")));
    EXPECT_THROW(form_.PrintTo(printer), vx::Exception);
}

TEST_F(PrintTest, WithoutAnyPrinterNothingIsPrinted) {
    vxtest::PrinterOverride none([] { return std::unique_ptr<QPrinter>(); });
    auto picture = QuadrantPicture(32, 24);
    form_.SetPicture(picture.get());
    EXPECT_NO_THROW(form_.Print());
    EXPECT_EQ(form_.PageCount(), 0);
}

TEST_F(PrintTest, PrintGoesToTheDefaultPrinterItIsGiven) {
    // The test program's default printer is a PDF file (never a real one).
    const std::string pdf = dir_.File("default.pdf");
    vxtest::PrinterOverride toPdf([pdf] { return vxtest::PdfPrinter(pdf); });
    auto picture = QuadrantPicture(32, 24);
    form_.SetPicture(picture.get());
    form_.Print();
    EXPECT_EQ(form_.PageCount(), 1);
    ASSERT_TRUE(vxtest::FileExists(pdf));
    std::string info;
    ASSERT_EQ(vxtest::RunProgram({"/usr/bin/pdfinfo", pdf}, &info), 0);
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
}

TEST_F(PrintTest, BandsThatDoNotFitStartANewPage) {
    // Two 150 mm bands: the second no longer fits under the first. A band
    // taller than the page (the report's own) stays on the current page.
    vx::TReportForm report;
    report.ReportTitle = "bands";
    vx::TReportBand first, second;
    first.SetBounds(0, 0, 718, 567);
    second.SetBounds(0, 0, 718, 567);
    first.Color = vx::clSilver;
    first.Frame.DrawLeft = true;
    report.AddBand(&first);
    report.AddBand(&second);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string pdf = dir_.File("bands.pdf");
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setResolution(600);
    report.PrintTo(printer);
    EXPECT_EQ(report.PageCount(), 2);
    std::string info;
    ASSERT_EQ(vxtest::RunProgram({"/usr/bin/pdfinfo", pdf}, &info), 0);
    EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;

    // Page 1: the silver band from the margins' corner, framed on the left.
    const QImage page = Rasterise(pdf);
    ASSERT_FALSE(page.isNull());
    const TRect ink = InkBounds(page);
    EXPECT_NEAR(ink.Left, 10 / 25.4 * 50, 1);
    EXPECT_NEAR(ink.Top, 10 / 25.4 * 50, 1);
    EXPECT_NEAR(ink.Bottom, (10 + 150.02) / 25.4 * 50, 1);
    EXPECT_TRUE(Near(page.pixel(200, 200), vx::clSilver));
    EXPECT_LT(qRed(page.pixel(ink.Left, 200)), 150);  // the frame's side

    form_.SetPicture(nullptr);
    ASSERT_EQ(PrintPdf(dir_.File("tall.pdf")), 600);
    EXPECT_EQ(form_.PageCount(), 1);
}

TEST_F(PrintTest, ElementKeepsACopyAndFollowsItsPicture) {
    vx::TReportImageAdapter& e = form_.ReportImage1;
    EXPECT_EQ(e.Width(), 640);
    EXPECT_EQ(e.Height(), 960);
    EXPECT_TRUE(e.Stretch());
    EXPECT_TRUE(e.Center());
    EXPECT_FALSE(e.AutoSize());

    int repaints = 0;
    e.OnInvalidate = [&](void*) { ++repaints; };
    vx::TBitmap source(640, 960);
    vx::TPicture picture;
    picture.Assign(&source);
    e.SetPicture(&picture);
    EXPECT_GE(repaints, 1);
    EXPECT_TRUE(e.Opaque());  // a bitmap covering the whole element
    // The element holds its own copy.
    picture.Bitmap().SetSize(10, 10);
    EXPECT_EQ(e.Picture().Width(), 640);

    // Setting a value it already has does nothing.
    repaints = 0;
    e.SetCenter(true);
    e.SetStretch(true);
    EXPECT_EQ(repaints, 0);
    e.SetStretch(false);
    EXPECT_EQ(repaints, 1);
    e.SetStretch(true);

    // A smaller picture is not opaque; AutoSize takes the picture's size and
    // the layout in tenths of a millimetre follows.
    e.SetPicture(&picture);
    EXPECT_FALSE(e.Opaque());
    e.SetAutoSize(true);
    EXPECT_EQ(e.Width(), 10);
    EXPECT_EQ(e.Height(), 10);
    EXPECT_EQ(e.Left(), 77);
    EXPECT_NEAR(e.Size.Width, 26.46, 0.005);
    EXPECT_TRUE(e.Opaque());
    e.OnInvalidate = nullptr;
}

TEST_F(PrintTest, PaletteOnlyFromBitmaps) {
    vx::TReportImageAdapter e;
    vx::TBitmap paletted(4, 4, vx::TPixelFormat::pf8bit);
    vx::TPicture picture;
    picture.Assign(&paletted);
    e.SetPicture(&picture);
    EXPECT_EQ(e.GetPalette(), paletted.Palette());
    EXPECT_FALSE(e.GetPalette().empty());
    vx::TJPEGImage jpeg;
    jpeg.Assign(&paletted);
    picture.Assign(&jpeg);
    e.SetPicture(&picture);
    EXPECT_TRUE(e.GetPalette().empty());
}

TEST_F(PrintTest, ScreenPaintShrinksAndCentres) {
    // A new element is 105 x 105; a 210 x 105 picture is shrunk to 105 x 52
    // and centred vertically (rows 26 to 77).
    vx::TReportImageAdapter e;
    vx::TBitmap red(210, 105);
    red.Canvas().Brush.Color = vx::clRed;
    red.Canvas().FillRect(TRect(0, 0, 210, 105));
    vx::TPicture picture;
    picture.Assign(&red);
    e.SetPicture(&picture);
    QImage screen(105, 105, QImage::Format_RGB32);
    screen.fill(Qt::white);
    {
        QPainter painter(&screen);
        e.Paint(painter);
    }
    EXPECT_EQ(screen.pixel(50, 25), qRgb(255, 255, 255));
    EXPECT_EQ(screen.pixel(50, 26), qRgb(255, 0, 0));
    EXPECT_EQ(screen.pixel(0, 77), qRgb(255, 0, 0));
    EXPECT_EQ(screen.pixel(104, 50), qRgb(255, 0, 0));
    EXPECT_EQ(screen.pixel(50, 78), qRgb(255, 255, 255));
}

}  // namespace
