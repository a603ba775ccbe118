// Output names of a batch run: collisions between sources that give the same
// name, and the shard a name belongs to when a run is split.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// An output name template (--name): text with fields between braces,
// "{{" and "}}" for the braces themselves. {stem} is the source's name
// without its extension (dots kept: "my.photo"), {ext} its extension as
// written, {parent} the name of its folder, {n} its number in the listing
// (1 for the first convertible file, counted before sharding), {width} and
// {height} the JPEG's size and {quality} the quality it was encoded with.
// The name never holds a folder separator; ".jpg" ends every output, so a
// template ending in ".jpg" or ".jpeg" is taken without it.
class TNameTemplate {
public:
    struct TFields {
        std::string Stem, Ext, Parent;
        long N = 0;
        int Width = -1, Height = -1, Quality = -1;  // -1: not known yet
    };
    // False with a French message for a template that cannot name files
    // (an unknown or unclosed field, a "/", nothing but an ending).
    static bool Parse(const std::string& text, TNameTemplate& out, std::string& error);
    // Whether it names the JPEG's size or quality, known only once the file
    // is converted.
    bool Late() const { return late_; }
    // The output stem (without ".jpg"); fields not known yet give "".
    std::string Render(const TFields& fields) const;
    // The fields of a source name in its folder.
    static TFields FieldsOf(const std::string& name, const std::string& folder, long n);

private:
    enum class TPart { Text, Stem, Ext, Parent, N, Width, Height, Quality };
    std::vector<std::pair<TPart, std::string>> parts_;
    bool late_ = false;
};

}  // namespace vx::cli
