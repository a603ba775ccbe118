// The one way into lcms2: a context whose every allocation goes through a
// memory plugin holding a budget of ours, and whose error log stays quiet.
// A profile that makes lcms2 ask for more than the budget gets null
// pointers back, and lcms2 fails the call (a profile that does not open, a
// transform that is not built) instead of growing; Refused() then tells
// the caller that the failure was one of memory, and SystemOutOfMemory()
// whether the system itself ran out (the program's out-of-memory error)
// rather than the budget.
#pragma once

#include <lcms2.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace vx {

// What one context may hold at once: a profile of at most 16 MB opened,
// its tags read and a transform between two such profiles built. lcms2's
// own cap on one allocation is 512 MB.
constexpr std::size_t kDefaultLcmsBudget = std::size_t(128) << 20;

class TLcmsContext {
public:
    explicit TLcmsContext(std::size_t budget = kDefaultLcmsBudget);
    ~TLcmsContext();
    TLcmsContext(const TLcmsContext&) = delete;
    TLcmsContext& operator=(const TLcmsContext&) = delete;

    // Null when the context itself could not be made.
    cmsContext Get() const { return context_; }
    explicit operator bool() const { return context_ != nullptr; }

    bool Refused() const;            // an allocation was refused since the context was made
    bool SystemOutOfMemory() const;  // ... by the system, within the budget
    std::size_t InUse() const;       // bytes lcms2 holds now

    struct TBudget;

private:
    std::unique_ptr<TBudget> budget_;
    cmsContext context_ = nullptr;
};

struct TLcmsContext::TBudget {
    std::size_t Limit = 0;
    std::atomic<std::size_t> Used{0};
    std::atomic<bool> Refused{false};
    std::atomic<bool> System{false};
};

}  // namespace vx
