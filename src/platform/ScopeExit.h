// Runs a function when a scope ends, however it ends: the cleanup of a
// command written once, next to what it undoes.
#pragma once

#include <utility>

namespace vx {

template <class F>
class TScopeExit {
public:
    explicit TScopeExit(F f) : f_(std::move(f)) {}
    ~TScopeExit() {
        if (armed_) f_();
    }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;
    // The work it guards is done: nothing to undo.
    void Dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

}  // namespace vx
