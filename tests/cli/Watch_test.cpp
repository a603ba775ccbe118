#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/TestUtil.h"
#include "platform/Bitmap.h"

extern char** environ;

namespace {

// Waits for a file to appear; the run's outcome, not its speed, is what
// the test checks, so the bound is generous.
bool WaitFor(const std::string& path) {
    for (int i = 0; i < 400; ++i) {
        if (vxtest::FileExists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

std::vector<std::uint8_t> BmpBytes(int w, int h) {
    vxtest::TempDir dir;
    vx::TBitmap bmp = vxtest::PatternBitmap(w, h);
    bmp.SaveToFile(dir.File("p.bmp"));
    return vxtest::ReadFileBytes(dir.File("p.bmp"));
}

// The watched folder as a user fills it: a file present at the start, one
// written in place (taken only once closed), one renamed in, one in a new
// subfolder, one no reader takes; SIGTERM ends it with 0 and no temporary
// left behind.
TEST(Watch, ConvertsWhatArrivesUntilTerminated) {
    vxtest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("src").c_str(), 0777), 0);
    vxtest::WriteFileBytes(dir.File("src/present.bmp"), BmpBytes(20, 10));
    const std::string out = dir.File("out");
    const std::string log = dir.File("log.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string report = dir.File("report.jsonl");
    std::vector<std::string> args = {VX_CLI_PATH, "watch", "-R", "--report", report, dir.File("src"), out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, VX_CLI_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    EXPECT_TRUE(WaitFor(out + "/present.jpg"));
    // Written in two parts: nothing is converted before the file is closed.
    const std::vector<std::uint8_t> bytes = BmpBytes(30, 20);
    const int fd = ::open(dir.File("src/written.bmp").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size() / 2), ssize_t(bytes.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_FALSE(vxtest::FileExists(out + "/written.jpg"));
    ASSERT_EQ(::write(fd, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2),
              ssize_t(bytes.size() - bytes.size() / 2));
    ::close(fd);
    EXPECT_TRUE(WaitFor(out + "/written.jpg"));
    // Renamed in, and a new folder with a file already in it.
    vxtest::WriteFileBytes(dir.File("moved.bmp"), BmpBytes(8, 8));
    ASSERT_EQ(::rename(dir.File("moved.bmp").c_str(), dir.File("src/moved.bmp").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.File("staging").c_str(), 0777), 0);
    vxtest::WriteFileBytes(dir.File("staging/deep.bmp"), BmpBytes(9, 9));
    ASSERT_EQ(::rename(dir.File("staging").c_str(), dir.File("src/sub").c_str()), 0);
    vxtest::WriteFileBytes(dir.File("src/notes.txt"), {'x'});
    EXPECT_TRUE(WaitFor(out + "/moved.jpg"));
    EXPECT_TRUE(WaitFor(out + "/sub/deep.jpg"));

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::vector<std::uint8_t> logBytes = vxtest::ReadFileBytes(log);
    const std::string text(logBytes.begin(), logBytes.end());
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_EQ(vxtest::ListDir(out), (std::vector<std::string>{"moved.jpg", "present.jpg", "sub", "written.jpg"}));
    // Each converted picture is the whole one, and the report holds every file.
    std::string info;
    ASSERT_EQ(vxtest::RunProgram({VX_CLI_PATH, "info", out + "/written.jpg"}, &info), 0);
    EXPECT_NE(info.find("Largeur: 30 pixels"), std::string::npos) << info;
    const std::vector<std::uint8_t> r = vxtest::ReadFileBytes(report);
    const std::string reportText(r.begin(), r.end());
    for (const char* name : {"present.bmp", "written.bmp", "moved.bmp", "sub/deep.bmp"})
        EXPECT_NE(reportText.find(std::string(name) + "\",\"destination\""), std::string::npos) << name << "\n" << reportText;
}

TEST(Watch, RefusesWhatItCannotDo) {
    vxtest::TempDir dir;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"watch"}, {"watch", "--dry-run", dir.Path()}, {"watch", "--shard", "0/2", dir.Path()},
             {"watch", "--name", "{width}", dir.Path()}})
        EXPECT_EQ(vxtest::RunProgram([&] {
                      std::vector<std::string> a = {VX_CLI_PATH};
                      a.insert(a.end(), args.begin(), args.end());
                      return a;
                  }()),
                  2)
            << args.back();
    std::string err;
    EXPECT_EQ(vxtest::RunProgram({VX_CLI_PATH, "watch", dir.File("missing")}, nullptr, &err), 1);
    EXPECT_NE(err.find("missing"), std::string::npos) << err;
}

}  // namespace
