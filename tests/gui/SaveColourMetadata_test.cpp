// The main window's Save and "Enregistrer sous une taille maximale" on a
// Display P3 photo and on a photo with EXIF, IPTC and XMP: the colours by
// the rule every host follows, the metadata when the window keeps it.
#include "common/ColourTestUtil.h"
#include "gui/GuiFixture.h"
#include "platform/Jpeg.h"
#include "toolkit/Additions.h"

#include <QAction>

namespace vxtest {
namespace {

const std::string kColour = std::string(VX_TEST_DATA) + "/colour/";
const std::string kPhotos = std::string(VX_TEST_DATA) + "/photos/";

Rgb Patch(const std::vector<std::uint8_t>& jpeg, int i) {
    const vx::TBitmap b = vx::DecodeJpeg(jpeg.data(), jpeg.size());
    const std::uint8_t* p = b.ScanLine(16) + 3 * (32 * i + 16);  // blue, green, red
    return Rgb{p[2], p[1], p[0]};
}

std::string Exiftool(const std::string& path) {
    std::string json;
    EXPECT_EQ(RunProgram({"/usr/bin/exiftool", "-j", "-a", "-G1", path}, &json), 0);
    return json;
}

TEST_F(GuiTest, SaveShowsAWideGamutPhotoInItsColours) {
    vx::TPrincipalForm& m = Main();
    const std::vector<std::uint8_t> p3 = ReadFileBytes(kColour + "display-p3.icc");
    const Rgb numbers[] = {{234, 51, 35}, {117, 251, 76}, {189, 124, 72}};  // tests/data/colour/make_p3.py
    for (const char* source : {"p3-photo.jpg", "p3-photo.png"}) {
        SCOPED_TRACE(source);
        OpenThroughDialog(kColour + source);
        const std::string saved = dir.File("enregistre.jpg"), capped = dir.File("plafond.jpg");
        dialogAnswers.push_back(saved);
        m.Image23->Click();
        numberAnswers.push_back(1000);
        dialogAnswers.push_back(capped);
        m.SaveMaxSizeClick();
        ASSERT_TRUE(errors.empty()) << errors[0];
        for (const std::string& file : {saved, capped}) {
            SCOPED_TRACE(file);
            const std::vector<std::uint8_t> jpeg = ReadFileBytes(file);
            for (int i = 0; i < 3; ++i)
                EXPECT_LT(DeltaE76(Patch(jpeg, i), ToSrgb(p3, numbers[i])), 2.0) << "patch " << i;
        }
        // The right pane shows what was written.
        const auto* shown = dynamic_cast<const vx::TJPEGImage*>(m.Image2->Picture().Graphic());
        ASSERT_TRUE(shown && shown->Bitmap());
        const std::uint8_t* p = shown->Bitmap()->ScanLine(16) + 16 * 3;
        EXPECT_LT(DeltaE76(Rgb{p[2], p[1], p[0]}, ToSrgb(p3, numbers[0])), 2.0);
    }
}

// The Plus menu's "Conserver les métadonnées": a check entry, off by
// default, remembered from one start to the next.
QAction* KeepMetadataEntry(vx::TPrincipalForm& m) {
    for (QAction* a : m.Plus->Menu()->actions())
        if (a->text() == QString::fromUtf8(vx::TPrincipalForm::KeepMetadataCommand)) return a;
    return nullptr;
}

TEST_F(GuiTest, KeepingTheMetadataIsAPlusMenuChoiceRemembered) {
    QAction* entry = KeepMetadataEntry(Main());
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isCheckable());
    EXPECT_FALSE(entry->isChecked());
    EXPECT_FALSE(Main().KeepMetadata());
    entry->trigger();
    EXPECT_TRUE(Main().KeepMetadata());
    vx::DestroyForms();
    vx::CreateForms();
    EXPECT_TRUE(Main().KeepMetadata());
    EXPECT_TRUE(KeepMetadataEntry(Main())->isChecked());
    KeepMetadataEntry(Main())->trigger();
    EXPECT_FALSE(Main().KeepMetadata());
    vx::DestroyForms();
    vx::CreateForms();
    EXPECT_FALSE(Main().KeepMetadata());
}

TEST_F(GuiTest, SaveCopiesTheMetadataOnlyWhenKept) {
    if (!FileExists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool is not installed";
    vx::TPrincipalForm& m = Main();
    EXPECT_FALSE(m.KeepMetadata());  // off by default
    OpenThroughDialog(kPhotos + "p02-turned-mm.jpg");
    struct Case {
        bool keep;
        bool maxSize;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.keep ? "kept" : "not kept") + (c.maxSize ? ", maximum size" : ""));
        m.SetKeepMetadata(c.keep);
        const std::string saved = dir.File("photo.jpg");
        dialogAnswers.push_back(saved);
        if (c.maxSize) {
            numberAnswers.push_back(1000);
            m.SaveMaxSizeClick();
        } else {
            m.Image23->Click();
        }
        ASSERT_TRUE(errors.empty()) << errors[0];
        const std::string json = Exiftool(saved);
        for (const char* field : {"\"IPTC:City\": \"Lyon\"", "\"IPTC:CopyrightNotice\": \"(c) Paul Roux\"",
                                  "\"IFD0:Make\": \"Canon\"", "\"ExifIFD:LensModel\": \"RF24-105mm F4L\"",
                                  "\"ExifIFD:DateTimeOriginal\": \"2024:07:14 18:30:05\"", "\"GPS:GPSLatitude\"",
                                  "\"IFD0:Orientation\": \"Horizontal (normal)\""})
            EXPECT_EQ(json.find(field) != std::string::npos, c.keep) << field << "\n" << json;
        EXPECT_EQ(json.find("IFD1"), std::string::npos) << json;
        EXPECT_NE(json.find("\"JFIF:XResolution\": 200"), std::string::npos) << json;
    }
    m.SetKeepMetadata(false);
}

}  // namespace
}  // namespace vxtest
