#include "cli/Presets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "cli/Cli.h"
#include "common/TestUtil.h"

namespace {

using vx::cli::LoadPresets;
using vx::cli::TPreset;

void WriteText(const std::string& path, const std::string& text) {
    vxtest::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

const TPreset* Find(const std::vector<TPreset>& presets, const std::string& name) {
    for (const TPreset& p : presets)
        if (p.Name == name) return &p;
    return nullptr;
}

// The user's file over the system's over the program's own; a later
// XDG_CONFIG_DIRS entry weighs less than an earlier one.
TEST(Presets, UserOverSystemOverBuiltIn) {
    vxtest::TempDir dir;
    for (const char* d : {"home", "home/veloximag", "sys1", "sys1/veloximag", "sys2", "sys2/veloximag"})
        ASSERT_EQ(::mkdir(dir.File(d).c_str(), 0777), 0);
    WriteText(dir.File("sys2/veloximag/presets.ini"),
              "[web]\noptions=--long-edge 800\n[archive]\ndescription=Archives\noptions=--quality 98\n");
    WriteText(dir.File("sys1/veloximag/presets.ini"), "# the site's own\n[archive]\noptions=--quality 99\n");
    WriteText(dir.File("home/veloximag/presets.ini"),
              "[email]\ndescription=Mon courriel\noptions = --long-edge 640 --quality 70\n"
              "stray line\n[empty]\ndescription=sans options\ncolour=blue\n");
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", dir.File("home")},
                                                    {"XDG_CONFIG_DIRS", dir.File("sys1") + ":" + dir.File("sys2")}};
    std::vector<std::string> warnings;
    const auto presets = LoadPresets(
        [&](const char* name) -> const char* {
            const auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        &warnings);
    ASSERT_NE(Find(presets, "web"), nullptr);
    EXPECT_EQ(Find(presets, "web")->Options, "--long-edge 800");
    EXPECT_EQ(Find(presets, "web")->Origin, dir.File("sys2/veloximag/presets.ini"));
    ASSERT_NE(Find(presets, "archive"), nullptr);
    EXPECT_EQ(Find(presets, "archive")->Options, "--quality 99");
    ASSERT_NE(Find(presets, "email"), nullptr);
    EXPECT_EQ(Find(presets, "email")->Options, "--long-edge 640 --quality 70");
    EXPECT_EQ(Find(presets, "email")->Description, "Mon courriel");
    ASSERT_NE(Find(presets, "print-300dpi"), nullptr);
    EXPECT_EQ(Find(presets, "print-300dpi")->Origin, "intégré");
    EXPECT_EQ(Find(presets, "empty"), nullptr) << "a preset without options is not offered";
    EXPECT_EQ(warnings.size(), 2u);  // the stray line and the unknown key
}

TEST(Presets, ExpansionAndItsErrors) {
    const std::vector<TPreset> presets = {{"web", "", "--long-edge 1600 --max-size 300k", "x"},
                                          {"odd", "", "--name '{stem} final' -q\\ 5 --report \"a b\"", "x"},
                                          {"broken", "", "--name 'x", "f.ini"}};
    using Words = std::vector<std::string>;
    EXPECT_EQ(vx::cli::ExpandPresets({"--preset", "web", "-q", "70", "a.png"}, presets),
              (Words{"--long-edge", "1600", "--max-size", "300k", "-q", "70", "a.png"}));
    EXPECT_EQ(vx::cli::ExpandPresets({"a.png", "--preset=odd"}, presets),
              (Words{"a.png", "--name", "{stem} final", "-q 5", "--report", "a b"}));
    // After "--" it is a file name.
    EXPECT_EQ(vx::cli::ExpandPresets({"--", "--preset", "web"}, presets), (Words{"--", "--preset", "web"}));
    for (const Words& bad : {Words{"--preset", "nope"}, Words{"--preset"}, Words{"--preset=broken"}}) {
        try {
            vx::cli::ExpandPresets(bad, presets);
            ADD_FAILURE() << bad.back();
        } catch (const vx::cli::UsageError& e) {
            EXPECT_FALSE(e.Message.empty());
        }
    }
}

// Through the program: a preset's options apply, the ones after it win,
// and presets lists what the files define.
TEST(Presets, TheProgramReadsTheUsersFile) {
    vxtest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("veloximag").c_str(), 0777), 0);
    WriteText(dir.File("veloximag/presets.ini"), "[petit]\ndescription=Petit\noptions=--width 20 --quality 30\n");
    vxtest::WriteFileBytes(dir.File("in.png"), vxtest::ReadFileBytes(std::string(VX_TEST_DATA) + "/pngsuite/basn2c08.png"));
    const std::string env = "XDG_CONFIG_HOME='" + dir.Path() + "' XDG_CONFIG_DIRS=/nonexistent ";
    const std::string cli = "'" + std::string(VX_CLI_PATH) + "'";
    std::string out, err;
    ASSERT_EQ(vxtest::RunProgram({"/bin/sh", "-c", env + cli + " presets"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("petit\n    Petit\n    --width 20 --quality 30\n    (" + dir.File("veloximag/presets.ini") + ")\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("web\n"), std::string::npos);
    std::vector<std::size_t> sizes;
    for (const std::string extra : {"", " --quality 90"}) {
        ASSERT_EQ(vxtest::RunProgram({"/bin/sh", "-c", env + cli + " convert -v --preset petit" + extra + " '" +
                                                           dir.File("in.png") + "' '" + dir.File("out.jpg") + "'"},
                                     &out, &err),
                  0)
            << err;
        std::string info;
        ASSERT_EQ(vxtest::RunProgram({VX_CLI_PATH, "info", dir.File("out.jpg")}, &info), 0);
        EXPECT_NE(info.find("Largeur: 20 pixels"), std::string::npos) << info;
        sizes.push_back(vxtest::ReadFileBytes(dir.File("out.jpg")).size());
    }
    // The quality given after the preset wins over the preset's 30.
    EXPECT_LT(sizes[0] + 100, sizes[1]);
    EXPECT_NE(vxtest::RunProgram({"/bin/sh", "-c", env + cli + " convert --preset nope in.png"}, &out, &err), 0);
    EXPECT_NE(err.find("préréglage inconnu : nope (connus : email, petit, print-300dpi, web)"), std::string::npos) << err;
}

}  // namespace
