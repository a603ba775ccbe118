// The result's size under the right pane, the estimates behind it, and the
// save under a maximum size.
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QClipboard>
#include <QImage>
#include <QTest>

#include <algorithm>

#include "app/ResultSize.h"
#include "common/PipelineRecorder.h"
#include "convert/Engine.h"
#include "convert/JpegOutput.h"
#include "convert/TargetSize.h"
#include "gui/GuiFixture.h"
#include "platform/FileInfo.h"
#include "platform/Jpeg.h"

namespace vxtest {
namespace {

template <class Done>
void ProcessUntil(Done done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A picture JPEG cannot squeeze much: every pixel differs from its neighbours.
vx::TBitmap Noise(int w, int h) {
    vx::TBitmap b(w, h, vx::TPixelFormat::pf24bit);
    std::uint32_t state = 12345;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int i = 0; i < 3 * w; ++i) {
            state = state * 1664525u + 1013904223u;
            row[i] = std::uint8_t(state >> 24);
        }
    }
    return b;
}

std::string Text(const QLabel* label) { return label->text().toStdString(); }

TEST(ResultSize, Texts) {
    const struct {
        std::uint64_t jpeg, original;
        const char* text;
    } cases[] = {
        {412000, 1791304, "Résultat : 412 Ko (23 % de l'original)"},
        {412400, 0, "Résultat : 412 Ko"},  // no file: the size alone
        {125, 1000, "Résultat : 125 octets (13 % de l'original)"},  // 12.5 rounds up
        {124, 1000, "Résultat : 124 octets (12 % de l'original)"},
        {1500, 40000000, "Résultat : 1,5 Ko (< 1 % de l'original)"},
        {2600000, 1000000, "Résultat : 2,6 Mo (260 % de l'original)"},
        {999, 999, "Résultat : 999 octets (100 % de l'original)"},
    };
    for (const auto& c : cases) EXPECT_EQ(vx::ResultSizeText(c.jpeg, c.original), c.text) << c.jpeg;
}

TEST_F(GuiTest, TheResultSizeIsTheSizeOfTheFileSaveWrites) {
    vx::TPrincipalForm& m = Main();
    // Between the right pane and the slider panel, over neither.
    EXPECT_EQ(m.LabelRESULT->geometry(), QRect(409, 338, 321, 13));
    EXPECT_FALSE(m.LabelRESULT->geometry().intersects(m.Image2->geometry()));
    EXPECT_FALSE(m.LabelRESULT->geometry().intersects(m.Panel1->geometry()));
    const std::string source = WritePatternBmp(dir.File("photo.bmp"), 400, 300);
    const std::uint64_t sourceBytes = std::uint64_t(vx::FileSizeOf(source));
    OpenThroughDialog(source);
    EXPECT_EQ(Text(m.LabelRESULT), "");  // no conversion yet
    m.TrackBarSCALE->SetPosition(60);
    EXPECT_EQ(Text(m.LabelRESULT), "");

    m.Image20->Click();
    const std::string saved = dir.File("sortie.jpg");
    dialogAnswers.push_back(saved);
    const std::string afterConvert = Text(m.LabelRESULT);
    m.Image23->Click();
    ASSERT_TRUE(errors.empty()) << errors[0];
    const std::uint64_t savedBytes = ReadFileBytes(saved).size();
    EXPECT_EQ(afterConvert, vx::ResultSizeText(savedBytes, sourceBytes));
    EXPECT_EQ(Text(m.LabelRESULT), afterConvert);
    EXPECT_EQ(vx::SavedJpegBytes(vx::TBitmap(PatternBitmap(400, 300)), 60, 80, 200), ReadFileBytes(saved));

    // A settled slider gives the size Save would write now.
    m.TrackBarCOMPRESS->SetPosition(20);
    const auto at20 = vx::SavedJpegBytes(PatternBitmap(400, 300), 60, 20, 200);
    EXPECT_EQ(Text(m.LabelRESULT), vx::ResultSizeText(at20.size(), sourceBytes));
    EXPECT_LT(at20.size(), savedBytes);
    m.TrackBarSCALE->SetPosition(30);
    EXPECT_EQ(Text(m.LabelRESULT),
              vx::ResultSizeText(vx::SavedJpegBytes(PatternBitmap(400, 300), 30, 20, 200).size(), sourceBytes));

    // A pasted picture has no file: the size alone.
    QGuiApplication::clipboard()->setImage(QImage(40, 20, QImage::Format_RGB32));
    m.Image5->Click();
    EXPECT_EQ(Text(m.LabelRESULT).find("Résultat : "), 0u);
    EXPECT_EQ(Text(m.LabelRESULT).find("original"), std::string::npos);

    // The right pane no longer shows a conversion: no size.
    m.Image26->Click();  // recover
    EXPECT_EQ(Text(m.LabelRESULT), "");
    m.TrackBarCOMPRESS->SetPosition(50);
    EXPECT_EQ(Text(m.LabelRESULT), "");
    m.Image20->Click();
    EXPECT_NE(Text(m.LabelRESULT), "");
    m.Image17->Click();  // erase right
    EXPECT_EQ(Text(m.LabelRESULT), "");
    m.Image20->Click();
    m.Image6->Click();  // erase left: Save would write nothing
    EXPECT_EQ(Text(m.LabelRESULT), "");
    // A reduction that leaves no pixels writes nothing either.
    OpenThroughDialog(source);
    m.Image20->Click();
    EXPECT_NE(Text(m.LabelRESULT), "");
    m.TrackBarSCALE->SetPosition(0);
    EXPECT_EQ(Text(m.LabelRESULT), "");
}

TEST_F(GuiTest, LargePicturesAreEstimatedOnAWorkerAndOnlyTheLastEstimateCounts) {
    vx::TPrincipalForm& m = Main();
    const int w = 2000, h = 1200;  // above the size encoded at once
    ASSERT_GT((long long)w * h, vx::TResultEstimate::kInlinePixels);
    const std::string source = WritePatternBmp(dir.File("grande.bmp"), w, h);
    OpenThroughDialog(source);
    m.Image20->Click();
    // Convert returns before the encoding is done.
    EXPECT_TRUE(m.ResultEstimate->Pending());
    EXPECT_EQ(Text(m.LabelRESULT), "");
    ProcessUntil([&] { return !m.ResultEstimate->Pending(); });
    const std::uint64_t sourceBytes = std::uint64_t(vx::FileSizeOf(source));
    EXPECT_EQ(Text(m.LabelRESULT),
              vx::ResultSizeText(vx::SavedJpegBytes(PatternBitmap(w, h), 100, 80, 200).size(), sourceBytes));

    // Three settled moves in a row: only the last one's size arrives.
    std::vector<std::string> shown;
    m.ResultEstimate->OnResult = [&](const std::string& text) {
        shown.push_back(text);
        m.LabelRESULT->setText(QString::fromStdString(text));
    };
    m.TrackBarCOMPRESS->SetPosition(10);
    m.TrackBarCOMPRESS->SetPosition(40);
    m.TrackBarCOMPRESS->SetPosition(95);
    ProcessUntil([&] { return !m.ResultEstimate->Pending(); });
    QTest::qWait(50);  // anything stale still on its way would arrive now
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], vx::ResultSizeText(vx::SavedJpegBytes(PatternBitmap(w, h), 100, 95, 200).size(), sourceBytes));
}

// The copy in bands gives the source's rows exactly; a source that hands
// another picture between two bands is copied again from the top, and a
// newer copy drops the earlier one.
TEST_F(GuiTest, APictureCopiedInBandsIsTheSourceOfItsLastBand) {
    const vx::TBitmap first = Noise(2000, 1500), second = Noise(2000, 1501);
    vx::TBitmap third = Noise(2000, 1500);
    third.ScanLine(0)[5] ^= 0xFF;  // in the first band: a copy not started over keeps the first picture's
    ASSERT_GT(std::size_t(2000) * 3 * 1500, 2 * vx::TPictureCopy::kSliceBytes);  // three bands at least
    const auto same = [](const vx::TBitmap& a, const vx::TBitmap& b) {
        if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
        for (int y = 0; y < a.Height(); ++y)
            if (!std::equal(a.ScanLine(y), a.ScanLine(y) + 3 * a.Width(), b.ScanLine(y))) return false;
        return true;
    };
    vx::TPictureCopy copy;
    std::vector<std::shared_ptr<vx::TBitmap>> done;
    const vx::TBitmap* current = &first;
    copy.Start([&] { return current; }, [&](std::shared_ptr<vx::TBitmap> p) { done.push_back(p); });
    EXPECT_TRUE(copy.Busy());  // the first band only, so far
    ProcessUntil([&] { return !copy.Busy(); });
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(same(*done[0], first));

    const struct {
        const char* name;
        const vx::TBitmap* swapped;  // handed by the source after the first band
    } cases[] = {{"another picture of the same size", &third}, {"another size", &second}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        done.clear();
        current = &first;
        copy.Start([&] { return current; }, [&](std::shared_ptr<vx::TBitmap> p) { done.push_back(p); });
        current = c.swapped;
        ProcessUntil([&] { return !copy.Busy(); });
        ASSERT_EQ(done.size(), 1u);
        EXPECT_TRUE(same(*done[0], *c.swapped));
    }

    done.clear();
    current = &first;
    bool earlier = false;
    copy.Start([&] { return current; }, [&](std::shared_ptr<vx::TBitmap>) { earlier = true; });
    copy.Start([&] { return &second; }, [&](std::shared_ptr<vx::TBitmap> p) { done.push_back(p); });
    ProcessUntil([&] { return !copy.Busy(); });
    QTest::qWait(20);
    EXPECT_FALSE(earlier);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(same(*done[0], second));
}

TEST_F(GuiTest, SlidersSettleWhenADragIsReleased) {
    vx::TPrincipalForm& m = Main();
    m.show();
    vx::ui::TExTrackBar* s = m.TrackBarCOMPRESS;
    int settled = 0;
    s->OnSettle = [&] { ++settled; };
    const QPoint thumb(s->TickX(s->Position()), 10);
    QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, thumb);
    QTest::mouseMove(s, thumb + QPoint(30, 0));
    QTest::mouseMove(s, thumb + QPoint(-40, 0));
    EXPECT_NE(s->Position(), 80);
    EXPECT_EQ(settled, 0);  // still held
    QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, thumb + QPoint(-40, 0));
    EXPECT_EQ(settled, 1);
    // A drag back to where it began changes nothing.
    const QPoint at(s->TickX(s->Position()), 10);
    QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseMove(s, at + QPoint(25, 0));
    QTest::mouseMove(s, at);
    QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(settled, 1);
    // A click in the channel and a move by the program settle at once.
    QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(s->width() - 6, 10));
    EXPECT_EQ(settled, 2);
    s->SetPosition(30);
    EXPECT_EQ(settled, 3);
}

TEST_F(GuiTest, SaveUnderAMaximumSize) {
    vx::TPrincipalForm& m = Main();
    const vx::TBitmap picture = Noise(240, 180);
    const std::string source = dir.File("bruit.bmp");
    vx::TBitmap(picture).SaveToFile(source);
    OpenThroughDialog(source);
    m.TrackBarRESOLUTION->SetPosition(300);
    const std::vector<std::uint8_t> plain = vx::SavedJpegBytes(picture, 100, 80, 300);

    // Enough room: the slider's quality, byte for byte what Save writes.
    numberAnswers.push_back(int(plain.size() / 1000 + 5));
    const std::string roomy = dir.File("large.jpg");
    dialogAnswers.push_back(roomy);
    m.SaveMaxSizeClick();
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(numbersAsked.size(), 1u);
    EXPECT_EQ(numbersAsked[0], vx::TPrincipalForm::MaxSizeLabel);
    EXPECT_EQ(ReadFileBytes(roomy), plain);
    // The dialog suggested Save's name.
    EXPECT_EQ(dialogsShown.back().FileName, "bruit.jpg");

    // Less room: the highest quality that fits, stamped as Save stamps.
    const int limitKo = int(plain.size() / 2000);
    numberAnswers.push_back(limitKo);
    const std::string tight = dir.File("petit.jpg");
    dialogAnswers.push_back(tight);
    m.SaveMaxSizeClick();
    ASSERT_TRUE(errors.empty()) << errors[0];
    const std::vector<std::uint8_t> bytes = ReadFileBytes(tight);
    EXPECT_LE(bytes.size(), std::size_t(limitKo) * 1000);
    EXPECT_GT(bytes.size(), vx::SavedJpegBytes(picture, 100, 1, 300).size());
    ASSERT_GT(bytes.size(), 18u);
    EXPECT_EQ(bytes[13], 1);
    EXPECT_EQ(bytes[14] * 256 + bytes[15], 300);
    const vx::TBitmap decoded = vx::DecodeJpeg(bytes.data(), bytes.size());
    EXPECT_EQ(decoded.Width(), 240);
    EXPECT_EQ(Text(m.LabelRESULT), vx::ResultSizeText(bytes.size(), std::uint64_t(vx::FileSizeOf(source))));
    ASSERT_NE(m.Image2->Picture().Graphic(), nullptr);
    EXPECT_EQ(m.Image2->Picture().Width(), 240);

    // No room at all: the engine's message, and no file.
    numberAnswers.push_back(1);
    const std::string impossible = dir.File("impossible.jpg");
    dialogAnswers.push_back(impossible);
    m.Plus->Click();  // through the window's "Plus" menu
    ASSERT_TRUE(m.Plus->Menu()->isVisible());
    m.Plus->Menu()->actions().at(0)->trigger();
    m.Plus->Menu()->hide();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Taille maximale impossible à atteindre : 1000 octets demandés", 0), 0u) << errors[0];
    EXPECT_FALSE(FileExists(impossible));

    // Annuler in the size box: no file dialog, nothing written.
    const std::size_t dialogs = dialogsShown.size();
    m.SaveMaxSizeClick();  // no answer left: Annuler
    EXPECT_EQ(dialogsShown.size(), dialogs);
}

TEST_F(GuiTest, TheSizeTargetIsInThePlusMenuAndARightClickOnSaveAsksToQuit) {
    vx::TPrincipalForm& m = Main();
    m.show();
    m.Plus->Click();
    EXPECT_TRUE(m.Plus->Menu()->isVisible());
    // Each command shows its shortcut, which the window keeps; then the option.
    const struct {
        const char* text;
        QKeySequence keys;
    } entries[] = {
        {vx::TPrincipalForm::SaveMaxSizeCommand, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {vx::TPrincipalForm::SaveMaxDistanceCommand, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)},
        {vx::TPrincipalForm::CompareCommand, QKeySequence(Qt::CTRL | Qt::Key_D)},
        {vx::TPrincipalForm::ShowDistanceOption, QKeySequence()},
        {vx::TPrincipalForm::KeepMetadataCommand, QKeySequence()},
        {vx::TPrincipalForm::SmallestCommand, QKeySequence()},
        {vx::TPrincipalForm::PresetsCommand, QKeySequence()},
    };
    ASSERT_EQ(m.Plus->Menu()->actions().size(), std::size(entries));
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        const QString keys = entries[i].keys.isEmpty() ? QString()
                                                       : "\t" + entries[i].keys.toString(QKeySequence::NativeText);
        EXPECT_EQ(m.Plus->Menu()->actions()[int(i)]->text(), QString::fromUtf8(entries[i].text) + keys) << i;
    }
    EXPECT_TRUE(m.Plus->Menu()->actions()[3]->isCheckable());
    EXPECT_EQ(m.Plus->Menu()->actions()[6]->menu(), m.PresetsMenu());
    m.Plus->Menu()->hide();
    EXPECT_TRUE(questions.empty());
    // A right click asks to quit everywhere, on the Save button too.
    for (QWidget* on : {static_cast<QWidget*>(m.Image23), static_cast<QWidget*>(m.Image8)}) {
        questions.clear();
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), on->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(on, &click);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0], vx::TPrincipalForm::QuitQuestion);
    }
}

// Convert, Save, the size estimate and the saves under a maximum size and
// a maximum difference each run the pipeline once on the working picture:
// Convert shows the picture Save encodes and encodes nothing, the others
// write the bytes of their run.
TEST_F(GuiTest, EveryConversionOfTheWindowRunsThePipelineOnTheWorkingPicture) {
    vx::TPrincipalForm& m = Main();
    OpenThroughDialog(WritePatternBmp(dir.File("photo.bmp"), 200, 150));
    m.TrackBarSCALE->SetPosition(50);
    PipelineRecorder recorder;
    m.Image20->Click();  // shown: the estimate runs
    {
        const auto runs = recorder.Runs();
        ASSERT_FALSE(runs.empty());
        EXPECT_FALSE(runs[0].Encoded);
        const auto* shown = dynamic_cast<const vx::TJPEGImage*>(m.Image2->Picture().Graphic());
        ASSERT_NE(shown, nullptr);
        const auto* working = m.Image1->PictureWorking().Graphic();
        const auto built = vx::BuildJpeg(*working, 50, m.TrackBarCOMPRESS->Position());
        ASSERT_NE(shown->Bitmap(), nullptr);
        EXPECT_TRUE(SamePixels(*shown->Bitmap(), *built->Bitmap()));
        EXPECT_EQ(shown->CompressionQuality(), built->CompressionQuality());
    }
    ProcessUntil([&] { return !Text(m.LabelRESULT).empty(); });
    const std::string saved = dir.File("s.jpg");
    dialogAnswers.push_back(saved);
    m.Image23->Click();
    const std::string limited = dir.File("m.jpg");
    numberAnswers.push_back(1000);
    dialogAnswers.push_back(limited);
    m.SaveMaxSizeClick();
    const std::string distant = dir.File("d.jpg");
    numberAnswers.push_back(50);
    dialogAnswers.push_back(distant);
    m.SaveMaxDistanceClick();
    ASSERT_TRUE(errors.empty()) << errors[0];

    std::vector<std::vector<std::uint8_t>> encoded;
    for (const auto& run : recorder.Runs()) {
        EXPECT_EQ(run.Kind, vx::TPictureSource::TKind::Picture);
        EXPECT_EQ(run.Rule, vx::TScalingPath::Convert);
        EXPECT_EQ(run.ReadWidth, 200);
        if (run.Encoded) encoded.push_back(run.Bytes);
    }
    ASSERT_GE(encoded.size(), 4u);  // the estimate, Save, both maximums (and any later estimate)
    const auto written = [&](const std::string& file) {
        return std::find(encoded.begin(), encoded.end(), ReadFileBytes(file)) != encoded.end();
    };
    EXPECT_TRUE(written(saved));
    EXPECT_TRUE(written(limited));
    EXPECT_TRUE(written(distant));
    // The estimate's run gave Save's bytes.
    EXPECT_EQ(encoded.front(), ReadFileBytes(saved));
}

// "Fichier le plus petit": off at first; checked, Save and the maximum-size
// save write the smallest-file encoder's bytes (what the engine writes with
// that encoder for Save's options), and a new start finds it checked.
TEST_F(GuiTest, TheSmallestFileOptionChoosesTheEncoderOfBothSaves) {
    vx::TPrincipalForm& m = Main();
    const vx::TBitmap picture = Noise(160, 120);
    const std::string source = dir.File("bruit.bmp");
    vx::TBitmap(picture).SaveToFile(source);
    OpenThroughDialog(source);
    m.TrackBarRESOLUTION->SetPosition(300);
    QAction* option = nullptr;
    for (QAction* a : m.Plus->Menu()->actions())
        if (a->text() == QString::fromUtf8(vx::TPrincipalForm::SmallestCommand)) option = a;
    ASSERT_NE(option, nullptr);
    EXPECT_TRUE(option->isCheckable());
    EXPECT_FALSE(option->isChecked());

    dialogAnswers.push_back(dir.File("standard.jpg"));
    m.Image23->Click();
    EXPECT_EQ(ReadFileBytes(dir.File("standard.jpg")), vx::SavedJpegBytes(picture, 100, 80, 300));

    option->trigger();
    vx::TJpegOutputOptions smallest = vx::SaveOutputOptions(100, 80, 300);
    smallest.Encoder = vx::TJpegEncoder::Smallest;
    const std::vector<std::uint8_t> expected =
        vx::BuildOutputJpeg(picture, {}, smallest, vx::TScalingPath::Convert).Bytes;
    EXPECT_LT(expected.size(), vx::SavedJpegBytes(picture, 100, 80, 300).size());
    dialogAnswers.push_back(dir.File("smallest.jpg"));
    m.Image23->Click();
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(ReadFileBytes(dir.File("smallest.jpg")), expected);
    numberAnswers.push_back(int(expected.size() / 1000 + 5));
    dialogAnswers.push_back(dir.File("roomy.jpg"));
    m.SaveMaxSizeClick();
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(ReadFileBytes(dir.File("roomy.jpg")), expected);

    vx::DestroyForms();
    vx::CreateForms();
    EXPECT_TRUE(Main().Plus->Option(vx::TPrincipalForm::SmallestKey));
}

}  // namespace
}  // namespace vxtest
