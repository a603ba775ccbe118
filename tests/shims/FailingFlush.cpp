// Loaded into the command-line program by the tests (LD_PRELOAD) to make
// the end of a batch meet a disk that fails to write back: syncfs fails
// with EIO, and fsync fails with EIO for a file whose path contains the
// text of VX_FAIL_FSYNC (every other fsync is the system's).
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int syncfs(int) {
    errno = EIO;
    return -1;
}

extern "C" int fsync(int fd) {
    const char* match = std::getenv("VX_FAIL_FSYNC");
    if (match && *match) {
        char link[64];
        char path[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            if (std::strstr(path, match)) {
                errno = EIO;
                return -1;
            }
        }
    }
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd);
}
