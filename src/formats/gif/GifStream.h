// Reading helpers of the GIF model's classes, for the places where the end
// of the data is tolerated rather than an error (fixed-size parts use the
// stream's typed reads, whose EReadError the image turns into "Premature end
// of data").
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/Streams.h"

namespace vx::gifio {

// One byte; false at the end of the data.
inline bool TryReadByte(TStream& s, std::uint8_t& b) { return s.Read(&b, 1) == 1; }

inline void StepBack(TStream& s) { s.Seek(-1, TSeekOrigin::soCurrent); }

// Skips count bytes, or what is left of the data when that is less.
inline void SkipClamped(TStream& s, std::int64_t count) {
    const std::int64_t n = std::min(count, s.Remaining());
    if (n > 0) s.Seek(n, TSeekOrigin::soCurrent);
}

// Runs a function when the scope ends, however it ends.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() {
        if (armed_) f_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    // The scope ended the ordinary way: nothing to run.
    void Dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

// Runs a function when the scope is left by an exception: the cleanup of a
// failed step. An error the function itself raises is dropped, so the first
// error is the one that reaches the caller.
template <class F>
class OnFailure {
public:
    explicit OnFailure(F f) : f_(std::move(f)), pending_(std::uncaught_exceptions()) {}
    ~OnFailure() {
        if (std::uncaught_exceptions() <= pending_) return;
        try {
            f_();
        } catch (...) {
        }
    }
    OnFailure(const OnFailure&) = delete;
    OnFailure& operator=(const OnFailure&) = delete;

private:
    F f_;
    int pending_;
};

}  // namespace vx::gifio
