// Qt's own file dialogs as the program shows them: French texts in the file
// list, columns wide enough, the dialog kept on the screen, and the preview
// pane that reads pictures on a worker thread.
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTreeView>

#include "gui/GuiFixture.h"
#include "platform/PictureFormats.h"
#include "toolkit/Controls.h"
#include "toolkit/FileDialogs.h"
#include "toolkit/Form.h"
#include "toolkit/PictureDialogs.h"
#include "toolkit/PicturePreview.h"

namespace vxtest {
namespace {

using vx::ui::FrenchFileSize;
using vx::ui::FrenchFileType;

template <class Done>
void ProcessUntil(Done done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(FileDialogs, SizesAndTypesInFrench) {
    App();
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "0 octet"},          {1, "1 octet"},        {512, "512 octets"},        {999, "999 octets"},
        {1000, "1,0 Ko"},        {1500, "1,5 Ko"},      {9960, "10 Ko"},            {12000, "12 Ko"},
        {999499, "999 Ko"},      {999500, "1,0 Mo"},    {3565158, "3,6 Mo"},        {1288490189, "1,3 Go"},
    };
    for (auto [bytes, text] : sizes) EXPECT_EQ(FrenchFileSize(bytes).toStdString(), text) << bytes;
    struct TypeCase {
        const char* name;
        bool folder;
        const char* type;
    };
    const TypeCase types[] = {
        {"Vacances", true, "Dossier"},   {"photo.jpg", false, "Image JPG"}, {"scan.TIF", false, "Image TIF"},
        {"notes.txt", false, "Fichier TXT"}, {"LISEZMOI", false, "Fichier"}, {".profile", false, "Fichier"},
    };
    for (const TypeCase& t : types) EXPECT_EQ(FrenchFileType(t.name, t.folder).toStdString(), t.type) << t.name;
}

// The file list of a real dialog: no "Folder", "bytes" or "KiB", French dates,
// and columns as wide as their headers and contents.
TEST(FileDialogs, TheFileListSpeaksFrenchInColumnsThatFit) {
    App();
    TempDir dir;
    WriteFileBytes(dir.File("photo.bmp"), std::vector<std::uint8_t>(1536, 0));
    ASSERT_EQ(::mkdir(dir.File("Vacances").c_str(), 0777), 0);
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    vx::ui::PrepareFileDialog(dialog);
    dialog.setDirectory(QString::fromStdString(dir.Path()));
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    QAbstractItemModel* model = tree->model();
    auto rows = [&] { return model->rowCount(tree->rootIndex()); };
    ProcessUntil([&] { return rows() == 2; });
    ASSERT_EQ(rows(), 2);
    std::map<std::string, std::vector<std::string>> shown;
    for (int r = 0; r < 2; ++r) {
        std::vector<std::string> cells;
        for (int c = 0; c < 4; ++c) cells.push_back(model->index(r, c, tree->rootIndex()).data().toString().toStdString());
        shown[cells[0]] = cells;
    }
    ASSERT_EQ(shown.count("photo.bmp"), 1u);
    EXPECT_EQ(shown["photo.bmp"][1], "1,5 Ko");
    EXPECT_EQ(shown["photo.bmp"][2], "Image BMP");
    EXPECT_EQ(shown["Vacances"][1], "");
    EXPECT_EQ(shown["Vacances"][2], "Dossier");
    const QRegularExpression date(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d$"));
    for (const auto& [name, cells] : shown) {
        EXPECT_TRUE(date.match(QString::fromStdString(cells[3])).hasMatch()) << cells[3];
        for (const std::string& cell : cells)
            for (const char* english : {"Folder", "bytes", "KiB", "MiB"})
                EXPECT_EQ(cell.find(english), std::string::npos) << cell;
    }
    QHeaderView* header = tree->header();
    const QFontMetrics hm(header->font()), fm(tree->font());
    for (int c = 1; c < 4; ++c) {
        const QString title = model->headerData(c, Qt::Horizontal).toString();
        SCOPED_TRACE(title.toStdString());
        EXPECT_GT(header->sectionSize(c), hm.horizontalAdvance(title));
        for (const auto& [name, cells] : shown)
            EXPECT_GT(header->sectionSize(c), fm.horizontalAdvance(QString::fromStdString(cells[std::size_t(c)])));
    }
}

// A dialog the placement rule would push off a small or scaled screen stays
// whole and visible; one that fits keeps its place.
TEST(FileDialogs, DialogsStayInsideTheScreen) {
    const QRect screen(0, 0, 1093, 614);  // 1366 x 768 at a scale of 1.25
    struct Case {
        QRect wanted, placed;
    };
    const Case cases[] = {
        {{100, 80, 780, 470}, {100, 80, 780, 470}},
        {{400, 300, 780, 470}, {313, 144, 780, 470}},
        {{-20, -5, 300, 200}, {0, 0, 300, 200}},
        {{50, 40, 1200, 700}, {0, 0, 1093, 614}},
    };
    for (const Case& c : cases) EXPECT_EQ(vx::ui::KeepInside(c.wanted, screen), c.placed) << c.wanted.x();
    // The main window (774 x 572 with its frame) centred on that screen fits it.
    EXPECT_EQ(vx::ui::TForm::CenteredOrigin(screen, QSize(774, 572)), QPoint(160, 21));
    EXPECT_EQ(vx::ui::TForm::CenteredOrigin(QRect(0, 0, 1280, 1024), QSize(774, 572)), QPoint(253, 226));
    // A window taller than the screen keeps its top on it.
    EXPECT_EQ(vx::ui::TForm::CenteredOrigin(QRect(0, 30, 960, 510), QSize(774, 572)), QPoint(93, 30));
}

TEST(FileDialogs, LongTextsEndWithThreeDots) {
    App();
    const QFont font = vx::ui::FontPt("MS Sans Serif", 8);
    const QFontMetrics fm(font);
    const QString name = QStringLiteral("une photographie de vacances au bord de la mer très longue.jpg");
    const QString shortened = vx::ui::TEllipsisLabel::Shorten(name, fm, 120);
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("...")));
    EXPECT_LE(fm.horizontalAdvance(shortened), 120);
    EXPECT_TRUE(name.startsWith(shortened.chopped(3)));
    // One character more would not fit.
    EXPECT_GT(fm.horizontalAdvance(name.left(shortened.size() - 3 + 1) + "..."), 120);
    EXPECT_EQ(vx::ui::TEllipsisLabel::Shorten(QStringLiteral("court.jpg"), fm, 120), QStringLiteral("court.jpg"));
    // Never through a character: "é" written as e and a combining accent stays whole.
    const QString accents = QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301");
    const QString cut = vx::ui::TEllipsisLabel::Shorten(accents, fm, fm.horizontalAdvance(accents) - 1);
    EXPECT_EQ((cut.size() - 3) % 2, 0);
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    void Wait(vx::ui::TPicturePreview& p) {
        ProcessUntil([&] { return !p.Pending(); });
        ASSERT_FALSE(p.Pending());
    }
    TempDir dir;
};

TEST_F(PreviewTest, ThePreviewArrivesFromAWorker) {
    vx::ui::TPicturePreview preview(nullptr);
    const std::string path = WritePatternBmp(dir.File("p.bmp"), 400, 200);
    preview.Load(QString::fromStdString(path));
    // Load returns before the picture is read.
    EXPECT_TRUE(preview.Pending());
    EXPECT_EQ(preview.Caption().toStdString(), "(Aucune)");
    Wait(preview);
    EXPECT_EQ(preview.Caption().toStdString(), "400 x 200");
    EXPECT_TRUE(preview.Shown().Readable);
    // Fitted into the 176 x 176 view: 176 x 88, centred.
    EXPECT_EQ(preview.Shown().Image.size(), QSize(176, 88));
    EXPECT_EQ(preview.Shown().Origin, QPoint(0, 44));

    // A folder, a missing file or a file that is not a picture shows nothing.
    for (const std::string& other : {dir.Path(), dir.File("absent.bmp"), dir.File("p.bmp.txt")}) {
        if (other == dir.File("p.bmp.txt")) WriteText(other, "x");
        preview.Load(QString::fromStdString(other));
        Wait(preview);
        EXPECT_EQ(preview.Caption().toStdString(), "(Aucune)") << other;
        EXPECT_TRUE(preview.Shown().Image.isNull());
    }
}

TEST_F(PreviewTest, MovingTheHighlightDropsThePreviewOnItsWay) {
    vx::ui::TPicturePreview preview(nullptr);
    std::vector<std::string> shown;
    preview.OnShown = [&](const QString& path) { shown.push_back(path.toStdString()); };
    const std::string big = WritePatternBmp(dir.File("big.bmp"), 2000, 1500);
    const std::string small = WritePatternBmp(dir.File("small.bmp"), 20, 10);
    preview.Load(QString::fromStdString(big));
    preview.Load(QString::fromStdString(small));
    Wait(preview);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(shown, std::vector<std::string>{small});
    EXPECT_EQ(preview.Caption().toStdString(), "20 x 10");
}

// A picture kind whose header declares 10000 x 10000 pixels and whose load
// counts how often it ran.
class THugeHeader : public vx::TBitmap {
    VX_GRAPHIC_CLASS(THugeHeader)
public:
    static inline int loads = 0;
    bool ReadInfo(vx::TStream&, vx::TPictureInfo& info) override {
        info.Width = info.Height = 10000;
        info.BitsPerPixel = 24;
        return true;
    }
    void LoadFromFile(const std::string&) override {
        ++loads;
        SetSize(8, 8);
    }
};
VX_DEFINE_GRAPHIC_CLASS(THugeHeader, &vx::TBitmap::StaticClass())

TEST_F(PreviewTest, PicturesBeyondThePreviewLimitAreNotDecoded) {
    vx::RegisterPictureFormat("vxhuge", "test", THugeHeader::StaticClass());
    WriteText(dir.File("a.vxhuge"), "header");
    THugeHeader::loads = 0;
    const vx::ui::TPreviewResult r = vx::ui::RenderPreview(dir.File("a.vxhuge"), QSize(176, 176), 1.0, Qt::white);
    vx::UnregisterReader(THugeHeader::StaticClass());
    EXPECT_EQ(THugeHeader::loads, 0);
    EXPECT_TRUE(r.TooLarge);
    EXPECT_TRUE(r.Image.isNull());
    EXPECT_EQ(vx::ui::PreviewCaption(r).toStdString(), "10000 x 10000 (trop grande pour l'aperçu)");
}

// A picture kind that can tell nothing from its header.
class TNoHeader : public vx::TBitmap {
    VX_GRAPHIC_CLASS(TNoHeader)
public:
    static inline int loads = 0;
    bool ReadInfo(vx::TStream&, vx::TPictureInfo&) override { return false; }
    void LoadFromFile(const std::string&) override {
        ++loads;
        SetSize(30, 20);
    }
};
VX_DEFINE_GRAPHIC_CLASS(TNoHeader, &vx::TBitmap::StaticClass())

TEST_F(PreviewTest, AReaderWithoutHeaderInformationDecodesOnceOrNotAtAllPastTheFileSizeLimit) {
    vx::RegisterPictureFormat("vxnohead", "test", TNoHeader::StaticClass());
    WriteText(dir.File("small.vxnohead"), "data");
    // Past the size limit: a sparse file, no bytes written.
    const std::string big = dir.File("big.vxnohead");
    WriteText(big, "");
    ASSERT_EQ(::truncate(big.c_str(), vx::ui::kPreviewMaxFileBytes + 1), 0);
    TNoHeader::loads = 0;
    const vx::ui::TPreviewResult small =
        vx::ui::RenderPreview(dir.File("small.vxnohead"), QSize(176, 176), 1.0, Qt::white);
    EXPECT_EQ(TNoHeader::loads, 1);
    EXPECT_TRUE(small.Readable);
    EXPECT_EQ(vx::ui::PreviewCaption(small).toStdString(), "30 x 20");
    TNoHeader::loads = 0;
    const vx::ui::TPreviewResult large = vx::ui::RenderPreview(big, QSize(176, 176), 1.0, Qt::white);
    vx::UnregisterReader(TNoHeader::StaticClass());
    EXPECT_EQ(TNoHeader::loads, 0);
    EXPECT_TRUE(large.TooLarge);
    EXPECT_EQ(vx::ui::PreviewCaption(large).toStdString(), "(trop grande pour l'aperçu)");
}

}  // namespace
}  // namespace vxtest
