#include "platform/Translation.h"

#include <atomic>

namespace vx {

namespace {
std::atomic<TTranslationLookup> gLookup{nullptr};
}  // namespace

void SetTranslationLookup(TTranslationLookup lookup) { gLookup.store(lookup, std::memory_order_release); }

bool Translating() { return gLookup.load(std::memory_order_acquire) != nullptr; }

const char* Tr(const char* french) {
    const TTranslationLookup lookup = gLookup.load(std::memory_order_acquire);
    if (!lookup || !french || !*french) return french;
    const char* translated = lookup(french);
    return translated ? translated : french;
}

std::string Tr(const std::string& french) {
    if (!Translating()) return french;
    return Tr(french.c_str());
}

std::string TrFormat(const char* french, std::initializer_list<std::string_view> args) {
    const char* pattern = Tr(french);
    std::string out;
    auto next = args.begin();
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (next != args.end()) out += *next++;
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace vx
