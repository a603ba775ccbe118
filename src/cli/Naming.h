// Output names of a batch run: collisions between sources that give the same
// name, and the shard a name belongs to when a run is split.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx::cli {

enum class TCollisionRule { Number, Skip, Overwrite };

// FNV-1a, 64 bits, over the bytes of text: stable across machines, builds and
// runs, so independent workers agree on it.
std::uint64_t Fnv1a64(const std::string& text);

// The key a shard is chosen by: the relative folder ("" at the top, "a/b"
// below), a "/", and the output stem with a trailing "-<digits>" taken off,
// so "photo", "photo-1" and "photo-12" (names that numbering can make for
// one another) share a key.
std::string ShardKey(const std::string& relativeFolder, const std::string& stem);

// The shard, 0..count-1, of a key.
int ShardOf(const std::string& key, int count);

// The output stems given so far in one folder, remembered as 64-bit hashes
// in an open-addressing table (16 bytes a name, reset for every folder).
class TNameSet {
public:
    // True when stem was not taken yet; it is taken now.
    bool Insert(const std::string& stem);
    bool Contains(const std::string& stem) const;
    void Clear();
    std::size_t Size() const { return count_; }

private:
    bool InsertHash(std::uint64_t h);
    std::vector<std::uint64_t> slots_;  // 0 = empty
    std::size_t count_ = 0;
};

// Chooses the stem a source gets in its folder. A stem nobody took yet is
// kept; a taken one is, by the rule, numbered (stem-1, stem-2, ... the first
// free), skipped (Skip: returns false) or given again (Overwrite).
// collided tells whether the stem was taken.
bool ChooseStem(TNameSet& taken, const std::string& stem, TCollisionRule rule, std::string& chosen,
                bool& collided);

}  // namespace vx::cli
