// The main window's presets: the Plus menu's submenu lists the same presets
// as the command line, a choice sets the sliders and the next Save's
// options, "Aucun" gives Save back its own way.
#include <sys/stat.h>

#include <QMenu>

#include "app/ResultSize.h"
#include "gui/GuiFixture.h"
#include "platform/Jpeg.h"

namespace vxtest {
namespace {

class PresetsGuiTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The system's folder is the test's too: nothing of the machine's.
        systemDirs_ = std::make_unique<ScopedEnv>("XDG_CONFIG_DIRS", dir.File("system"));
        ::mkdir(dir.File("config").c_str(), 0777);
        ::mkdir(dir.File("config/veloximag").c_str(), 0777);
        WriteText(dir.File("config/veloximag/presets.ini"),
                  "[petit]\ndescription=Vignettes & aperçus\n"
                  "options=--long-edge 20 --quality 55 --progressive --jobs 4 --recursive\n"
                  "[moitie]\noptions=-r50 --dpi=300\n"
                  "[casse]\noptions=--quality beaucoup\n");
    }
    void TearDown() override {
        GuiTest::TearDown();
        systemDirs_.reset();
    }

    // The submenu as it shows when opened: the entries' texts.
    std::vector<std::string> Entries() {
        QMenu* menu = Main().PresetsMenu();
        emit menu->aboutToShow();
        std::vector<std::string> texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) texts.push_back(a->text().toStdString());
        return texts;
    }
    QAction* Entry(const std::string& name) {
        for (QAction* a : Main().PresetsMenu()->actions())
            if (a->isCheckable() && a->data().toString().toStdString() == name) return a;
        return nullptr;
    }
    std::string Checked() {
        for (QAction* a : Main().PresetsMenu()->actions())
            if (a->isChecked()) return a->data().toString().toStdString();
        return "?";
    }

    std::unique_ptr<ScopedEnv> systemDirs_;
};

TEST_F(PresetsGuiTest, ChoiceSetsSlidersAndNextSave) {
    vx::TPrincipalForm& m = Main();
    const std::vector<std::string> entries = Entries();
    ASSERT_GE(entries.size(), 6u);
    EXPECT_EQ(entries[0], "Aucun");
    // The program's own presets and the user's, in the order of their names;
    // an ampersand is shown as written.
    EXPECT_NE(std::find(entries.begin(), entries.end(), "petit \u2013 Vignettes && aperçus"), entries.end());
    EXPECT_NE(std::find_if(entries.begin(), entries.end(), [](const std::string& e) { return e.rfind("web ", 0) == 0; }),
              entries.end());
    EXPECT_EQ(Checked(), "");
    EXPECT_TRUE(m.LabelPRESET->text().isEmpty());

    OpenThroughDialog(WritePatternBmp(dir.File("p.bmp"), 50, 40));
    ASSERT_NE(Entry("petit"), nullptr);
    Entry("petit")->trigger();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(m.PresetName(), "petit");
    EXPECT_EQ(Checked(), "petit");
    EXPECT_EQ(m.LabelPRESET->text().toStdString(), "Préréglage : petit");
    // What does not shape one picture's file is said, not applied.
    EXPECT_NE(m.LabelPRESET->toolTip().toStdString().find("--jobs 4 --recursive"), std::string::npos);
    EXPECT_EQ(m.TrackBarCOMPRESS->Position(), 55);
    EXPECT_FALSE(m.TrackBarSCALE->isEnabled()) << "the long edge replaces the reduction";

    // The result line under the right pane gives the size the preset's Save
    // writes (a picture this small is estimated at once).
    m.Image20->Click();
    const std::string estimate = m.LabelRESULT->text().toStdString();
    dialogAnswers.push_back(dir.File("petit.jpg"));
    m.Image23->Click();
    ASSERT_TRUE(errors.empty()) << errors[0];
    const std::vector<std::uint8_t> small = ReadFileBytes(dir.File("petit.jpg"));
    EXPECT_FALSE(estimate.empty());
    EXPECT_EQ(m.LabelRESULT->text().toStdString(), estimate);
    const vx::TBitmap decoded = vx::DecodeJpeg(small.data(), small.size());
    EXPECT_EQ(decoded.Width(), 20);
    EXPECT_EQ(decoded.Height(), 16);
    const std::vector<std::uint8_t> sof2 = {0xFF, 0xC2};
    EXPECT_NE(std::search(small.begin(), small.end(), sof2.begin(), sof2.end()), small.end()) << "progressive";

    // A bad value is refused with the options' message; the choice stays.
    Entry("casse")->trigger();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("--quality"), std::string::npos) << errors[0];
    EXPECT_EQ(m.PresetName(), "petit");
    EXPECT_EQ(Checked(), "petit");
    errors.clear();

    // A reduction and a resolution move their sliders.
    Entry("moitie")->trigger();
    EXPECT_EQ(m.TrackBarSCALE->Position(), 50);
    EXPECT_TRUE(m.TrackBarSCALE->isEnabled());
    EXPECT_EQ(m.TrackBarRESOLUTION->Position(), 300);

    // "Aucun": Save writes exactly what it writes without presets.
    Entry("")->trigger();
    EXPECT_EQ(m.PresetName(), "");
    EXPECT_EQ(Checked(), "");
    EXPECT_TRUE(m.LabelPRESET->text().isEmpty());
    dialogAnswers.push_back(dir.File("aucun.jpg"));
    m.Image23->Click();
    ASSERT_TRUE(errors.empty()) << errors[0];
    const auto* working = dynamic_cast<const vx::TBitmap*>(m.Image1->PictureWorking().Graphic());
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(ReadFileBytes(dir.File("aucun.jpg")),
              vx::SavedJpegBytes(*working, m.TrackBarSCALE->Position(), m.TrackBarCOMPRESS->Position(),
                                 m.TrackBarRESOLUTION->Position()));
}

}  // namespace
}  // namespace vxtest
