/*
 * Checks the process-wide list that maps file extensions, class names and clipboard formats to
 * graphic classes, and the loading of files through it. The fixture fills the list before each
 * test. Two throwaway reader classes are then registered and removed to show that later entries
 * hide earlier ones until they go. The remaining tests cover how an extension is cut from a name,
 * and what a picture holds after a load that fails or succeeds.
 */
#include <gtest/gtest.h>

#include "common/TestUtil.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"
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
    EXPECT_EQ(FindReaderByExtension("jpe"), nullptr);
    EXPECT_EQ(FindReaderByExtension("psp"), nullptr);
    EXPECT_EQ(FindReaderByExtension("DIB"), &TBitmap::StaticClass());
    EXPECT_EQ(FindReaderByClassName("TJPEGImage"), &TJPEGImage::StaticClass());
    EXPECT_EQ(FindReaderByClassName("tjpegimage"), nullptr);

    // This class takes over an extension that TBitmap already has. The older entry is hidden, not
    // replaced, so bmp resolves to TBitmap again once the class is removed.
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
