#include <gtest/gtest.h>

#include "common/TestUtil.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"
#include "platform/FileInfo.h"
#include "platform/Jpeg.h"
#include "platform/Metafile.h"

using namespace vx;

namespace {

// Test classes: a reader that always fails, and one derived from it.
class TFailingReader : public TBitmap {
    VX_GRAPHIC_CLASS(TFailingReader)
public:
    void LoadFromStream(TStream&) override { throw Exception("broken on purpose"); }
};
// The second argument names the parent class. It is what links TDerivedReader to TFailingReader,
// so that removing the one can find the other.
VX_DEFINE_GRAPHIC_CLASS(TFailingReader, &TBitmap::StaticClass())

class TDerivedReader : public TFailingReader {
    VX_GRAPHIC_CLASS(TDerivedReader)
};
VX_DEFINE_GRAPHIC_CLASS(TDerivedReader, &TFailingReader::StaticClass())

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeFormats(); }
};

}  // namespace

TEST_F(RegistryTest, PlatformEntriesComeFirstInOrder) {
    const auto& f = FileFormats();
    ASSERT_GE(f.size(), 6u);
    const char* exts[] = {"wmf", "emf", "ico", "bmp", "jpeg", "jpg"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f[std::size_t(i)].Extension, exts[i]);
    EXPECT_EQ(f[0].Description, "Métafichiers");
    EXPECT_EQ(f[2].GraphicClass, &TIcon::StaticClass());
    EXPECT_EQ(f.back().Extension, "");  // the OLE picture entry for names without extension
    const auto& c = ClipboardFormats();
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[0].Format, CF_METAFILEPICT);
    EXPECT_EQ(c[2].GraphicClass, &TBitmap::StaticClass());
}

TEST_F(RegistryTest, ExtensionsResolveCaseInsensitivelyLatestFirst) {
    EXPECT_EQ(FindReaderByExtension("JPG"), &TJPEGImage::StaticClass());
    EXPECT_EQ(FindReaderByExtension("Jpeg"), &TJPEGImage::StaticClass());
    EXPECT_EQ(FindReaderByExtension("JFIF"), &TJPEGImage::StaticClass());
    EXPECT_EQ(FindReaderByExtension("jp"), nullptr);
    EXPECT_EQ(FindReaderByExtension("psp"), nullptr);
    EXPECT_EQ(FindReaderByExtension("DIB"), &TBitmap::StaticClass());
    EXPECT_EQ(FindReaderByClassName("TJPEGImage"), &TJPEGImage::StaticClass());
    EXPECT_EQ(FindReaderByClassName("tjpegimage"), nullptr);

    RegisterPictureFormat("BMP", "test", TFailingReader::StaticClass());
    EXPECT_EQ(FindReaderByExtension("bmp"), &TFailingReader::StaticClass());
    RegisterPictureFormat("zzt", "test", TDerivedReader::StaticClass());
    RegisterClipboardReader(0xBEEF, TDerivedReader::StaticClass());
    // Removing a class removes its derived classes too, from both lists.
    UnregisterReader(TFailingReader::StaticClass());
    EXPECT_EQ(FindReaderByExtension("bmp"), &TBitmap::StaticClass());
    EXPECT_EQ(FindReaderByExtension("zzt"), nullptr);
    EXPECT_EQ(FindReaderByClipboardFormat(0xBEEF), nullptr);
}

TEST_F(RegistryTest, ExtensionIsTakenAfterTheLastDotOfTheName) {
    // A dot in a folder name does not count: "/anciens.fichiers/image" has no extension. A dot at
    // the very end gives an empty one too.
    const std::pair<const char*, const char*> cases[] = {
        {"photo.GIF", "GIF"},          {"archive.tar.gif", "gif"},
        {"/anciens.fichiers/image", ""}, {"/a/b/c.Jpg", "Jpg"},
        {"noext", ""},                 {"trailing.", ""},
    };
    for (auto& [name, ext] : cases) EXPECT_EQ(PictureExtension(name), ext) << name;
}

TEST_F(RegistryTest, UnknownExtensionKeepsTheNameCase) {
    TPicture p;
    for (auto [name, shown] : {std::pair{"image.psp", "psp"}, std::pair{"IMAGE.PSP", "PSP"}}) {
        try {
            LoadPictureFromFile(p, name);
            ADD_FAILURE() << "no error for " << name;
        } catch (const EInvalidGraphic& e) {
            // Lookup ignores case, but the message repeats the extension as the caller typed it.
            EXPECT_EQ(e.Message(), std::string("Extension de fichier image inconnue (.") + shown + ")");
        }
    }
    EXPECT_TRUE(p.Empty());
}

TEST_F(RegistryTest, FailedLoadLeavesThePictureAsItWas) {
    vxtest::TempDir dir;
    TBitmap original = vxtest::PatternBitmap(5, 4);
    TPicture p;
    p.SetGraphic(&original);
    int changes = 0;
    p.OnChange = [&](void*) { ++changes; };
    const TGraphic* before = p.Graphic();

    // Five bytes with a valid BM signature: the file opens and is taken for a bitmap, then fails
    // while it is read. The missing file fails earlier, on opening.
    vxtest::WriteFileBytes(dir.File("bad.bmp"), {'B', 'M', 1, 2, 3});
    EXPECT_THROW(LoadPictureFromFile(p, dir.File("bad.bmp")), EInvalidGraphic);
    EXPECT_THROW(LoadPictureFromFile(p, dir.File("missing.bmp")), EFOpenError);
    // The pointers are compared, so the picture must hold the same object, not an equal copy.
    EXPECT_EQ(p.Graphic(), before);
    EXPECT_EQ(changes, 0);

    // A good file replaces the graphic and signals one change.
    TMemoryStream s;
    original.SaveToStream(s);
    s.SaveToFile(dir.File("good.BMP"));
    LoadPictureFromFile(p, dir.File("good.BMP"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(p.Graphic()->ClassType().Name, std::string("TBitmap"));
    EXPECT_EQ(p.Width(), 5);

    // No extension: the content decides.
    s.SaveToFile(dir.File("sans-extension"));
    LoadPictureFromFile(p, dir.File("sans-extension"));
    EXPECT_EQ(p.Width(), 5);
}

// Endings whose contents the readers read: each is registered with its
// French description (the information window shows the same) and its file
// opens through the registry as the picture it holds, 4 x 3 of one colour
// (an animated PNG's default image, a multi-picture file's first JPEG, the
// cursor's 2 x 2 image).
TEST_F(RegistryTest, FurtherEndingsOpenWithTheirReaders) {
    const struct {
        const char* File;
        const TGraphicClass* Class;
        const char* Description;
        int Width, Height;
    } cases[] = {
        {"picture.jpe", &TJPEGImage::StaticClass(), "Fichier image JPEG", 4, 3},
        {"picture.jfif", &TJPEGImage::StaticClass(), "Fichier image JPEG", 4, 3},
        {"picture.mpo", &TJPEGImage::StaticClass(), "Images JPEG multi-images (la première)", 4, 3},
        {"picture.apng", FindReaderByExtension("png"), "Images PNG animées (l'image par défaut)", 4, 3},
        {"picture.pnm", FindReaderByExtension("ppm"), "Images Netpbm", 4, 3},
        {"picture.pam", FindReaderByExtension("ppm"), "Images Netpbm PAM", 4, 3},
        {"picture.cur", &TCursorIcon::StaticClass(), "Curseurs", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string ext = PictureExtension(c.File);
        ASSERT_EQ(FindReaderByExtension(ext), c.Class);
        ASSERT_NE(c.Class, nullptr);
        std::string description;
        for (const TFileFormat& f : FileFormats())
            if (f.Extension == ext) description = f.Description;
        EXPECT_EQ(description, c.Description);
        EXPECT_EQ(FormatCaption("." + ext), c.Description);
        TPicture picture;
        picture.LoadFromFile(std::string(VX_TEST_DATA) + "/endings/" + c.File);
        ASSERT_NE(picture.Graphic(), nullptr);
        EXPECT_EQ(picture.Graphic()->ClassType().Name, std::string(c.Class->Name));
        EXPECT_EQ(picture.Graphic()->Width(), c.Width);
        EXPECT_EQ(picture.Graphic()->Height(), c.Height);
        TBitmap shown(c.Width, c.Height, TPixelFormat::pf24bit);
        shown.Canvas().Draw(0, 0, *picture.Graphic());
        const TColor px = shown.GetPixelColor(1, 1);
        EXPECT_NEAR(GetRValue(px), 0x30, 3);
        EXPECT_NEAR(GetGValue(px), 0x60, 3);
        EXPECT_NEAR(GetBValue(px), 0xC0, 3);
    }
    // An icon file is not a cursor, nor the other way round.
    TCursorIcon cursor;
    EXPECT_NO_THROW(cursor.LoadFromFile(std::string(VX_TEST_DATA) + "/endings/picture.cur"));
    TIcon icon;
    EXPECT_THROW(icon.LoadFromFile(std::string(VX_TEST_DATA) + "/endings/picture.cur"), EInvalidGraphic);
}

// A file whose contents are another format than its ending says is read by
// that format's reader, with a warning; a picture cut short is marked. A
// file no reader reads still fails with its ending's error, and leaves the
// picture as it was.
TEST_F(RegistryTest, OpenReadsContentsOfAnotherFormatAndSaysSo) {
    const std::string data = VX_TEST_DATA;
    struct Case {
        std::string File;
        const char* Class;
        std::vector<std::string> Warnings;
    };
    const Case cases[] = {
        {data + "/endings/png-saved-as.jpg", "TPNGObject", {"photo.jpg est en réalité une image PNG"}},
        {data + "/endings/picture.jpe", "TJPEGImage", {}},
        {data + "/jpeg/cut.jpg", "TJPEGImage", {"photo.jpg : fichier JPEG tronqué"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TPicture picture;
        const TOpenedPicture opened = OpenPictureFile(picture, c.File);
        ASSERT_NE(picture.Graphic(), nullptr);
        EXPECT_STREQ(picture.Graphic()->ClassType().Name, c.Class);
        EXPECT_EQ(opened.Warnings("photo.jpg"), c.Warnings);
        std::string format;
        const TPictureProbe probe = ProbePictureFile(c.File, &format);
        EXPECT_STREQ(probe.GraphicClass->Name, c.Class);
        EXPECT_EQ(probe.Info.Width, picture.Graphic()->Width());
        EXPECT_EQ(format, opened.ContentFormat);
    }
    vxtest::TempDir dir;
    vxtest::WriteFileBytes(dir.File("texte.jpg"), {'n', 'o', 'n'});
    TPicture picture;
    OpenPictureFile(picture, data + "/endings/picture.pnm");
    EXPECT_THROW(OpenPictureFile(picture, dir.File("texte.jpg")), EJPEG);
    EXPECT_STREQ(picture.Graphic()->ClassType().Name, "TPPMGraphic");
    EXPECT_THROW(ProbePictureFile(dir.File("texte.jpg")), EJPEG);
}
