/*
 * Chooses output names and splits work into shards, both from a 64-bit hash of the text.
 * ChooseStem records each stem in a TNameSet and uses a failed insertion as the sign of a
 * collision. The set stores hashes without the names, so two names with equal hashes count as one.
 */
#include "cli/Naming.h"

#include <algorithm>

namespace vx::cli {

std::uint64_t Fnv1a64(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would sign-extend where char is signed, and
        // machines could disagree on a file's shard.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string ShardKey(const std::string& relativeFolder, const std::string& stem) {
    // Drops a numeric suffix so that names numbered by ChooseStem share their base's shard:
    // "photo-12" gives "photo", while "photo12" stays whole.
    std::size_t end = stem.size();
    while (end > 0 && stem[end - 1] >= '0' && stem[end - 1] <= '9') --end;
    std::string family = stem;
    if (end < stem.size() && end > 0 && stem[end - 1] == '-') family = stem.substr(0, end - 1);
    return relativeFolder + "/" + family;
}

int ShardOf(const std::string& key, int count) {
    if (count <= 1) return 0;
    return int(Fnv1a64(key) % std::uint64_t(count));
}

namespace {
// A second mixing of the text hash keeps the table's slots apart even for
// names that differ in their last byte only; 0 marks an empty slot.
std::uint64_t NameHash(const std::string& stem) {
    std::uint64_t h = Fnv1a64(stem);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h == 0 ? 1 : h;
}
}  // namespace

bool TNameSet::InsertHash(std::uint64_t h) {
    // At most half the slots are used, so every probe meets an empty one and stops. With 64 slots,
    // the 33rd name doubles the table; sizes stay powers of two for the mask.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
        count_ = 0;
        for (const std::uint64_t v : old)
            if (v) InsertHash(v);
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::size_t(h) & mask;; i = (i + 1) & mask) {
        if (slots_[i] == h) return false;
        if (slots_[i] == 0) {
            slots_[i] = h;
            ++count_;
            return true;
        }
    }
}

bool TNameSet::Insert(const std::string& stem) { return InsertHash(NameHash(stem)); }

bool TNameSet::Contains(const std::string& stem) const {
    if (slots_.empty()) return false;
    const std::uint64_t h = NameHash(stem);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::size_t(h) & mask;; i = (i + 1) & mask) {
        if (slots_[i] == h) return true;
        if (slots_[i] == 0) return false;
    }
}

void TNameSet::Clear() {
    // A large table is given back rather than kept for the next folder.
    if (slots_.size() > 4096) std::vector<std::uint64_t>().swap(slots_);
    else std::fill(slots_.begin(), slots_.end(), 0);
    count_ = 0;
}

bool ChooseStem(TNameSet& taken, const std::string& stem, TCollisionRule rule, std::string& chosen,
                bool& collided) {
    collided = !taken.Insert(stem);
    chosen = stem;
    if (!collided) return true;
    switch (rule) {
        case TCollisionRule::Overwrite: return true;
        case TCollisionRule::Skip: return false;
        case TCollisionRule::Number:
            // Numbered names are recorded too: if "photo" and "photo-1" are taken, the next
            // "photo" becomes "photo-2".
            for (unsigned long n = 1;; ++n) {
                chosen = stem + "-" + std::to_string(n);
                if (taken.Insert(chosen)) return true;
            }
    }
    return true;
}

}  // namespace vx::cli
