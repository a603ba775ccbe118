// A target that misbehaves on purpose, for the tests of the replay itself:
// the first bytes of an input say which fault to raise. "system_error" and
// "thread" raise what a library may raise on the caller's thread or on one
// of its own; "abort" ends the process as a broken invariant does; anything
// else passes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace {

bool Starts(const std::uint8_t* data, std::size_t size, const char* word) {
    const std::size_t n = std::strlen(word);
    return size >= n && std::memcmp(data, word, n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (Starts(data, size, "system_error"))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread pool");
    if (Starts(data, size, "thread")) {
        std::thread worker([] { throw std::runtime_error("decoder thread failed"); });
        worker.join();
    }
    if (Starts(data, size, "abort")) std::abort();
    return 0;
}
