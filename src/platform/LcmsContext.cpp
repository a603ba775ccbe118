#include "platform/LcmsContext.h"

#include <lcms2_plugin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vx {

namespace {

using TBudget = TLcmsContext::TBudget;

// Each block carries its size in front, so that a free or a reallocation
// knows what it returns; 16 bytes keep the block's alignment.
constexpr std::size_t kHeader = 16;

TBudget* BudgetOf(cmsContext context) { return static_cast<TBudget*>(cmsGetContextUserData(context)); }

std::size_t SizeOf(void* block) {
    std::size_t size;
    std::memcpy(&size, static_cast<std::uint8_t*>(block) - kHeader, sizeof size);
    return size;
}

// Takes size bytes from the budget; false when they do not fit.
bool Take(TBudget* b, std::size_t size) {
    std::size_t used = b->Used.load();
    do {
        if (size > b->Limit || used > b->Limit - size) {
            b->Refused = true;
            return false;
        }
    } while (!b->Used.compare_exchange_weak(used, used + size));
    return true;
}

void* Malloc(cmsContext context, cmsUInt32Number size) {
    TBudget* b = BudgetOf(context);
    if (!b || !Take(b, size)) return nullptr;
    auto* p = static_cast<std::uint8_t*>(std::malloc(std::size_t(size) + kHeader));
    if (!p) {
        b->Used -= size;
        b->Refused = true;
        b->System = true;
        return nullptr;
    }
    const std::size_t s = size;
    std::memcpy(p, &s, sizeof s);
    return p + kHeader;
}

void Free(cmsContext context, void* block) {
    if (!block) return;
    if (TBudget* b = BudgetOf(context)) b->Used -= SizeOf(block);
    std::free(static_cast<std::uint8_t*>(block) - kHeader);
}

void* Realloc(cmsContext context, void* block, cmsUInt32Number size) {
    if (!block) return Malloc(context, size);
    const std::size_t old = SizeOf(block);
    void* fresh = Malloc(context, size);
    if (!fresh) return nullptr;  // lcms2 keeps the old block and fails
    std::memcpy(fresh, block, std::min<std::size_t>(old, size));
    Free(context, block);
    return fresh;
}

cmsPluginMemHandler MemoryPlugin() {
    cmsPluginMemHandler plugin{};
    plugin.base.Magic = cmsPluginMagicNumber;
    plugin.base.ExpectedVersion = 2060;  // any lcms2 from 2.6 on
    plugin.base.Type = cmsPluginMemHandlerSig;
    plugin.base.Next = nullptr;
    plugin.MallocPtr = Malloc;
    plugin.FreePtr = Free;
    plugin.ReallocPtr = Realloc;
    return plugin;
}

}  // namespace

TLcmsContext::TLcmsContext(std::size_t budget) : budget_(std::make_unique<TBudget>()) {
    budget_->Limit = budget;
    // lcms2 copies the plugin's functions into the context.
    cmsPluginMemHandler plugin = MemoryPlugin();
    context_ = cmsCreateContext(&plugin, budget_.get());
    if (context_) cmsSetLogErrorHandlerTHR(context_, [](cmsContext, cmsUInt32Number, const char*) {});
}

TLcmsContext::~TLcmsContext() {
    if (context_) cmsDeleteContext(context_);
}

bool TLcmsContext::Refused() const { return budget_->Refused; }
bool TLcmsContext::SystemOutOfMemory() const { return budget_->System; }
std::size_t TLcmsContext::InUse() const { return budget_->Used; }

}  // namespace vx
