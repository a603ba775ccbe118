#include "cli/Naming.h"

#include "platform/Translation.h"

#include <algorithm>
#include <iterator>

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

bool TNameTemplate::Parse(const std::string& text, TNameTemplate& out, std::string& error) {
    static const std::pair<const char*, TPart> kFields[] = {
        {"stem", TPart::Stem}, {"ext", TPart::Ext},     {"parent", TPart::Parent},  {"n", TPart::N},
        {"width", TPart::Width}, {"height", TPart::Height}, {"quality", TPart::Quality},
    };
    TNameTemplate t;
    std::string body = text;
    for (const char* ending : {".jpg", ".jpeg", ".JPG", ".JPEG"}) {
        const std::string e = ending;
        if (body.size() >= e.size() && body.compare(body.size() - e.size(), e.size(), e) == 0) {
            body.erase(body.size() - e.size());
            break;
        }
    }
    std::string literal;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '/' || c == '\0') {
            error = Tr("le modèle de nom ne peut pas contenir de « / »");
            return false;
        }
        if ((c == '{' || c == '}') && i + 1 < body.size() && body[i + 1] == c) {
            literal += c;
            ++i;
            continue;
        }
        if (c == '}') {
            error = Tr("« } » sans « { » dans le modèle de nom");
            return false;
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        const std::size_t close = body.find('}', i);
        if (close == std::string::npos) {
            error = Tr("champ non fermé dans le modèle de nom");
            return false;
        }
        const std::string name = body.substr(i + 1, close - i - 1);
        const auto* field = std::find_if(std::begin(kFields), std::end(kFields),
                                         [&](const auto& f) { return name == f.first; });
        if (field == std::end(kFields)) {
            error = TrFormat("champ inconnu dans le modèle de nom : {%s} (attendu {stem}, {ext}, {parent}, {n}, {width}, "
                             "{height} ou {quality})",
                             {name});
            return false;
        }
        if (!literal.empty()) t.parts_.push_back({TPart::Text, std::move(literal)});
        literal.clear();
        t.parts_.push_back({field->second, {}});
        t.late_ |= field->second == TPart::Width || field->second == TPart::Height || field->second == TPart::Quality;
        i = close;
    }
    if (!literal.empty()) t.parts_.push_back({TPart::Text, literal});
    if (t.parts_.empty()) {
        error = Tr("modèle de nom vide");
        return false;
    }
    out = std::move(t);
    return true;
}

std::string TNameTemplate::Render(const TFields& f) const {
    auto number = [](long v) { return v < 0 ? std::string() : std::to_string(v); };
    std::string out;
    for (const auto& [part, text] : parts_) {
        switch (part) {
            case TPart::Text: out += text; break;
            case TPart::Stem: out += f.Stem; break;
            case TPart::Ext: out += f.Ext; break;
            case TPart::Parent: out += f.Parent; break;
            case TPart::N: out += number(f.N); break;
            case TPart::Width: out += number(f.Width); break;
            case TPart::Height: out += number(f.Height); break;
            case TPart::Quality: out += number(f.Quality); break;
        }
    }
    return out;
}

TNameTemplate::TFields TNameTemplate::FieldsOf(const std::string& name, const std::string& folder, long n) {
    TFields f;
    const std::size_t dot = name.rfind('.');
    f.Stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    f.Ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::size_t slash = dir.rfind('/');
    f.Parent = slash == std::string::npos ? dir : dir.substr(slash + 1);
    if (f.Parent == ".") f.Parent.clear();
    f.N = n;
    return f;
}

}  // namespace vx::cli
