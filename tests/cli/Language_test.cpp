// The command line's language: chosen from the environment, English from
// the catalogue the build makes, French otherwise; the window's texts and
// the in-process runs stay French.
#include "cli/Language.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "common/TestUtil.h"
#include "platform/Errors.h"
#include "platform/Translation.h"

namespace {

using vx::cli::ChooseLanguage;
using vx::cli::TLanguage;

TEST(Language, ChosenFromTheEnvironment) {
    const struct {
        std::map<std::string, std::string> Env;
        TLanguage Expected;
    } cases[] = {
        {{}, TLanguage::French},
        {{{"LANG", "C"}}, TLanguage::French},
        {{{"LANG", "POSIX"}}, TLanguage::French},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, TLanguage::French},  // LANGUAGE is not read under C
        {{{"LANG", "fr_FR.UTF-8"}}, TLanguage::French},
        {{{"LANG", "fr_CA"}}, TLanguage::French},
        {{{"LANG", "en_US.UTF-8"}}, TLanguage::English},
        {{{"LANG", "de_DE.UTF-8"}}, TLanguage::English},
        {{{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, TLanguage::English},
        {{{"LC_ALL", "fr_BE.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, TLanguage::French},
        {{{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "de:en:fr"}}, TLanguage::English},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr"}}, TLanguage::French},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "es:it"}}, TLanguage::English},
        {{{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, TLanguage::English},  // empty is unset
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& [k, v] : c.Env) shown += k + "=" + v + " ";
        EXPECT_EQ(ChooseLanguage([&](const char* name) -> const char* {
                      const auto it = c.Env.find(name);
                      return it == c.Env.end() ? nullptr : it->second.c_str();
                  }),
                  c.Expected)
            << shown;
    }
}

// The catalogue the build made, beside the program the tests run.
std::string BuiltCatalogue() {
    std::string dir = VX_CLI_PATH;
    dir.erase(dir.find_last_of('/'));
    return dir + "/../locale/en/LC_MESSAGES/veloximag-cli.mo";
}

// gettext reads the catalogue the build made; a folder without it, or with a
// cut or damaged one, translates nothing. Binding sets LANGUAGE, which is
// put back for the tests that follow.
TEST(Language, GettextReadsTheCatalogue) {
    const char* before = std::getenv("LANGUAGE");
    const std::string saved = before ? before : "";
    const std::string built = BuiltCatalogue();
    const std::vector<std::uint8_t> bytes = vxtest::ReadFileBytes(built);
    vxtest::TempDir dir;
    EXPECT_FALSE(vx::cli::BindEnglishCatalogue("")) << "no folder";
    EXPECT_FALSE(vx::cli::BindEnglishCatalogue(dir.Path())) << "no catalogue in it";
    std::vector<std::uint8_t> wrong = bytes;
    wrong[0] ^= 0xFF;
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> damaged = {
        {"cut", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 20)},
        {"wrong", wrong},
    };
    for (const auto& [name, content] : damaged) {
        const std::string root = dir.File(name);
        std::filesystem::create_directories(root + "/en/LC_MESSAGES");
        vxtest::WriteFileBytes(root + "/en/LC_MESSAGES/veloximag-cli.mo", content);
        EXPECT_FALSE(vx::cli::BindEnglishCatalogue(root)) << name;
    }

    const std::string root = built.substr(0, built.find("/en/LC_MESSAGES/"));
    ASSERT_TRUE(vx::cli::BindEnglishCatalogue(root));
    ASSERT_NE(vx::cli::EnglishText("Impossible d'ouvrir le fichier %s"), nullptr);
    EXPECT_STREQ(vx::cli::EnglishText("Impossible d'ouvrir le fichier %s"), "Cannot open file %s");
    EXPECT_EQ(vx::cli::EnglishText("pas un texte du programme"), nullptr);
    if (before) setenv("LANGUAGE", saved.c_str(), 1); else unsetenv("LANGUAGE");
}

// Without a lookup every text is its French self; with one, the texts it
// knows are its, the others stay French, and exceptions built from a
// marked text follow.
const char* TestLookup(const char* french) {
    if (std::string(french) == "Impossible d'ouvrir le fichier %s") return "Cannot open file %s";
    if (std::string(french) == "Mémoire insuffisante") return "Out of memory";
    return nullptr;
}

TEST(Language, TextsFollowTheLookup) {
    EXPECT_EQ(vx::EFOpenError("a.png").Message(), "Impossible d'ouvrir le fichier a.png");
    vx::SetTranslationLookup(&TestLookup);
    EXPECT_EQ(vx::EFOpenError("a.png").Message(), "Cannot open file a.png");
    EXPECT_EQ(vx::EOutOfMemory().Message(), "Out of memory");
    EXPECT_EQ(vx::Exception(vx::msg::OutOfMemory).Message(), "Out of memory");
    EXPECT_EQ(vx::TrFormat("%s : %s %%", {"a", "b"}), "a : b %");
    EXPECT_EQ(vx::EWriteError().Message(), "Erreur d'écriture du flux");
    vx::SetTranslationLookup(nullptr);
    EXPECT_EQ(vx::EOutOfMemory().Message(), "Mémoire insuffisante");
}

// The program itself, in an environment of the test's own: on this machine
// only the C locales are generated, so no locale of the C library helps.
int RunWithEnv(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string& err) {
    int errPipe[2];
    if (pipe(errPipe) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errPipe[1], 2);
        close(errPipe[0]);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        args.push_back(nullptr);
        envp.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(errPipe[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(errPipe[0], buf, sizeof buf)) > 0) err.append(buf, std::size_t(n));
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Language, ProgramSpeaksTheLocaleLanguage) {
    vxtest::TempDir dir;
    const std::string missing = dir.File("absent.png");
    const struct {
        std::vector<std::string> Env;
        const char* Open;
        const char* Usage;
    } cases[] = {
        {{"LANG=en_US.UTF-8"}, "Cannot open file %s: no such file or directory",
         "veloximag-cli: unknown option: --bogus\nSee \"veloximag-cli convert --help\".\n"},
        {{"LANG=fr_FR.UTF-8"}, "Impossible d'ouvrir le fichier %s : aucun fichier ou dossier de ce type",
         "veloximag-cli: option inconnue : --bogus\nVoir « veloximag-cli convert --help ».\n"},
        {{}, "Impossible d'ouvrir le fichier %s : aucun fichier ou dossier de ce type",
         "veloximag-cli: option inconnue : --bogus\nVoir « veloximag-cli convert --help ».\n"},
        {{"LANG=fr_FR.UTF-8", "LANGUAGE=en"}, "Cannot open file %s: no such file or directory",
         "veloximag-cli: unknown option: --bogus\nSee \"veloximag-cli convert --help\".\n"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.Env.empty() ? std::string("(nothing)") : c.Env[0];
        std::string err;
        EXPECT_EQ(RunWithEnv({VX_CLI_PATH, "convert", missing, dir.File("o.jpg")}, c.Env, err), 1) << shown;
        std::string expected = c.Open;
        expected.replace(expected.find("%s"), 2, missing);
        EXPECT_EQ(err, "veloximag-cli: " + expected + "\n") << shown;
        err.clear();
        EXPECT_EQ(RunWithEnv({VX_CLI_PATH, "convert", "--bogus"}, c.Env, err), 2) << shown;
        EXPECT_EQ(err, c.Usage) << shown;
    }
}

// The help pages too: the same options in the same columns, in English.
TEST(Language, HelpPagesInEnglish) {
    for (const char* command : {"convert", "batch", "info", "decode", "presets", "watch"}) {
        std::string french, english;
        ASSERT_EQ(vxtest::RunProgram({"/usr/bin/env", "-i", VX_CLI_PATH, command, "--help"}, &french), 0);
        ASSERT_EQ(vxtest::RunProgram({"/usr/bin/env", "-i", "LANG=en_US.UTF-8", VX_CLI_PATH, command, "--help"}, &english), 0);
        EXPECT_EQ(french.rfind("Utilisation : veloximag-cli ", 0), 0u) << command;
        EXPECT_EQ(english.rfind("Usage: veloximag-cli ", 0), 0u) << command;
        // Every option the French page names, the English one names too.
        for (std::size_t at = french.find("--"); at != std::string::npos; at = french.find("--", at + 2)) {
            std::size_t end = at + 2;
            while (end < french.size() && (std::isalnum(static_cast<unsigned char>(french[end])) || french[end] == '-')) ++end;
            const std::string option = french.substr(at, end - at);
            if (option.size() > 2) {
                EXPECT_NE(english.find(option), std::string::npos) << command << " " << option;
            }
        }
        for (std::size_t from = 0, nl; (nl = english.find('\n', from)) != std::string::npos; from = nl + 1) {
            EXPECT_LE(nl - from, 80u) << command << ": " << english.substr(from, nl - from);
        }
    }
}

}  // namespace
