#include "common/TestUtil.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vxtest {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vxtest-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it gets a writable, null-terminated
    // copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A missing fixture must fail the test that needs it, naming the file,
    // rather than hand it an empty vector to index.
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
    if (!std::filesystem::is_directory(path)) throw std::runtime_error("missing folder " + path);
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

vx::TBitmap PatternBitmap(int width, int height) {
    vx::TBitmap b(width, height, vx::TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            // The max guards a side of 1, where width - 1 would divide by zero. At width 64, x =
            // 32 gives 8160 / 63 = 129.
            row[3 * x] = std::uint8_t((x * 255) / std::max(1, width - 1));
            row[3 * x + 1] = std::uint8_t((y * 255) / std::max(1, height - 1));
            row[3 * x + 2] = std::uint8_t(((x + y) * 255) / std::max(1, width + height - 2));
        }
    }
    return b;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only if execv fails; _exit leaves the parent's copied stdio buffers unflushed
        // and its exit handlers unrun.
        _exit(127);
    }
    // The parent must drop its own write ends, or read would never see the end of the output and
    // drain would hang.
    close(outPipe[1]);
    close(errPipe[1]);
    auto drain = [](int fd, std::string* into) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            if (into) into->append(buf, std::size_t(n));
        close(fd);
    };
    // Drain stdout then stderr; the outputs of these tests are small.
    drain(outPipe[0], out);
    drain(errPipe[0], err);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 9 gives 137, the way a shell reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void AppendU16LE(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

void AppendU32LE(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

bool SamePixels(const vx::TBitmap& a, const vx::TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), std::size_t(a.Width()) * 3) != 0) return false;
    return true;
}

}  // namespace vxtest
