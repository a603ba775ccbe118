#include "formats/gif/GifExtensions.h"

#include <algorithm>
#include <cstring>

#include "formats/gif/GifImage.h"
#include "formats/gif/GifStream.h"

namespace vx {

using gifio::SkipClamped;
using gifio::TryReadByte;

namespace {

// --- Process-wide class tables, searched from the last entry to the first.

const std::vector<const TGIFExtensionClass*>& ExtensionClasses() {
    static const std::vector<const TGIFExtensionClass*> table{
        &TGIFTextExtension::StaticClass(), &TGIFGraphicControlExtension::StaticClass(),
        &TGIFCommentExtension::StaticClass(), &TGIFApplicationExtension::StaticClass()};
    return table;
}

const TGIFExtensionClass* FindExtensionClass(std::uint8_t label) {
    const auto& t = ExtensionClasses();
    for (auto it = t.rbegin(); it != t.rend(); ++it)
        if ((*it)->Label == label) return *it;
    return nullptr;
}

struct AppExtEntry {
    std::array<std::uint8_t, 11> Identifier;
    const TGIFExtensionClass* Class;
};

std::array<std::uint8_t, 11> Ident(const char* text) {
    std::array<std::uint8_t, 11> id{};
    std::memcpy(id.data(), text, 11);
    return id;
}

const TGIFExtensionClass* FindAppExtClass(const std::uint8_t* identifier) {
    static const std::vector<AppExtEntry> table{{Ident("NETSCAPE2.0"), &TGIFAppExtNSLoop::StaticClass()},
                                                {Ident("ANIMEXTS1.0"), &TGIFAppExtNSLoop::StaticClass()}};
    for (auto it = table.rbegin(); it != table.rend(); ++it)
        if (std::memcmp(it->Identifier.data(), identifier, 11) == 0) return it->Class;
    return nullptr;
}

const TGIFExtensionClass* RefineToSelfGCE(TStream&) { return &TGIFGraphicControlExtension::StaticClass(); }
const TGIFExtensionClass* RefineToSelfText(TStream&) { return &TGIFTextExtension::StaticClass(); }
const TGIFExtensionClass* RefineToSelfComment(TStream&) { return &TGIFCommentExtension::StaticClass(); }
const TGIFExtensionClass* RefineToSelfUnknownApp(TStream&) { return &TGIFUnknownAppExtension::StaticClass(); }
const TGIFExtensionClass* RefineToSelfLoop(TStream&) { return &TGIFAppExtNSLoop::StaticClass(); }

// The application extension tells its kind by its block size and identifier.
const TGIFExtensionClass* RefineApplication(TStream& s) {
    const std::int64_t start = s.Position();
    std::uint8_t size;
    if (!TryReadByte(s, size)) return nullptr;
    std::uint8_t id[11];
    if (size == 10) return s.Read(id, 10) == 10 ? &TGIFUnknownAppExtension::StaticClass() : nullptr;
    if (size == 11) {
        if (s.Read(id, 11) == 11) {
            const TGIFExtensionClass* cls = FindAppExtClass(id);
            return cls ? cls : &TGIFUnknownAppExtension::StaticClass();
        }
    }
    s.SetPosition(start);
    return &TGIFApplicationExtension::StaticClass();
}

template <class T>
std::unique_ptr<TGIFExtension> Make(TGIFSubImage* frame) {
    return std::make_unique<T>(frame);
}

}  // namespace

const TGIFExtensionClass& TGIFGraphicControlExtension::StaticClass() {
    static const TGIFExtensionClass cls{"TGIFGraphicControlExtension", 0xF9, RefineToSelfGCE,
                                        Make<TGIFGraphicControlExtension>};
    return cls;
}
const TGIFExtensionClass& TGIFTextExtension::StaticClass() {
    static const TGIFExtensionClass cls{"TGIFTextExtension", 0x01, RefineToSelfText, Make<TGIFTextExtension>};
    return cls;
}
const TGIFExtensionClass& TGIFCommentExtension::StaticClass() {
    static const TGIFExtensionClass cls{"TGIFCommentExtension", 0xFE, RefineToSelfComment,
                                        Make<TGIFCommentExtension>};
    return cls;
}
const TGIFExtensionClass& TGIFApplicationExtension::StaticClass() {
    static const TGIFExtensionClass cls{"TGIFApplicationExtension", 0xFF, RefineApplication,
                                        Make<TGIFApplicationExtension>};
    return cls;
}
const TGIFExtensionClass& TGIFUnknownAppExtension::StaticClass() {
    static const TGIFExtensionClass cls{"TGIFUnknownAppExtension", 0xFF, RefineToSelfUnknownApp,
                                        Make<TGIFUnknownAppExtension>};
    return cls;
}
const TGIFExtensionClass& TGIFAppExtNSLoop::StaticClass() {
    static const TGIFExtensionClass cls{"TGIFAppExtNSLoop", 0xFF, RefineToSelfLoop, Make<TGIFAppExtNSLoop>};
    return cls;
}

const TGIFExtensionClass* ResolveExtensionClass(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::uint8_t label;
    const TGIFExtensionClass* cls = nullptr;
    if (TryReadByte(stream, label)) {
        cls = FindExtensionClass(label);
        while (cls) {
            const TGIFExtensionClass* refined = cls->RefineExtensionClass(stream);
            if (refined == cls) break;
            cls = refined;
        }
    }
    stream.SetPosition(start);
    return cls;
}

TGIFExtension::TGIFExtension(TGIFSubImage* frame) : TGIFItem(frame ? frame->Image() : nullptr), frame_(frame) {}

void TGIFExtension::LoadFromStream(TStream& stream) {
    const std::uint8_t introducer = stream.ReadU8();
    const std::uint8_t label = stream.ReadU8();
    if (introducer != kGIFExtensionIntroducer) throw GIFException(gifmsg::BadExtensionIntroducer);
    if (label != ExtensionLabel()) throw GIFException(gifmsg::ExtensionMismatch);
    LoadFields(stream);
}

void TGIFExtension::ReadTextSubBlocks(TStream& s, std::vector<std::string>& lines) {
    std::uint8_t size;
    std::uint8_t buf[255];
    while (TryReadByte(s, size) && size != 0) {
        s.ReadBuffer(buf, size);
        const auto* end = std::find(buf, buf + size, std::uint8_t(0));
        const std::size_t n = std::size_t(end - buf);
        Charge(sizeof(std::string) + n);
        lines.emplace_back(reinterpret_cast<const char*>(buf), n);
    }
}

void TGIFGraphicControlExtension::LoadFields(TStream& stream) {
    // Exactly 6 bytes, whatever the block size says; a short record is kept
    // as far as it goes.
    std::uint8_t bytes[6] = {};
    const std::size_t n = stream.Read(bytes, 6);
    ByteReader r(bytes, sizeof bytes);
    rec_.BlockSize = r.ReadU8();
    rec_.PackedFields = r.ReadU8();
    rec_.Delay = r.ReadU16LE();
    rec_.TransparentColorIndex = r.ReadU8();
    rec_.Terminator = r.ReadU8();
    if (n < 6) ReportWarning(GIFWarningSeverity, gifmsg::PrematureEnd);
    else if (Transparent() && frame_) frame_->SetTransparent(true);
}

std::unique_ptr<TGIFExtension> TGIFGraphicControlExtension::Clone(TGIFSubImage* frame) const {
    auto c = std::make_unique<TGIFGraphicControlExtension>(frame);
    c->rec_ = rec_;
    return c;
}

void TGIFTextExtension::LoadFields(TStream& stream) {
    rec_.BlockSize = stream.ReadU8();
    rec_.Left = stream.ReadU16LE();
    rec_.Top = stream.ReadU16LE();
    rec_.Width = stream.ReadU16LE();
    rec_.Height = stream.ReadU16LE();
    rec_.CellWidth = stream.ReadU8();
    rec_.CellHeight = stream.ReadU8();
    rec_.ForegroundColorIndex = stream.ReadU8();
    rec_.BackgroundColorIndex = stream.ReadU8();
    ReadTextSubBlocks(stream, Text);
}

std::unique_ptr<TGIFExtension> TGIFTextExtension::Clone(TGIFSubImage* frame) const {
    auto c = std::make_unique<TGIFTextExtension>(frame);
    c->rec_ = rec_;
    c->Text = Text;
    return c;
}

void TGIFCommentExtension::LoadFields(TStream& stream) { ReadTextSubBlocks(stream, Text); }

std::unique_ptr<TGIFExtension> TGIFCommentExtension::Clone(TGIFSubImage* frame) const {
    auto c = std::make_unique<TGIFCommentExtension>(frame);
    c->Text = Text;
    return c;
}

void TGIFApplicationExtension::LoadFields(TStream& stream) {
    const std::uint8_t size = stream.ReadU8();
    Identifier = {};
    if (size == 10) {
        stream.ReadBuffer(Identifier.data(), 10);
    } else if (size < 10) {
        throw GIFException(gifmsg::AppExtBlockSize);
    } else {
        stream.ReadBuffer(Identifier.data(), 11);
        stream.Skip(size - 11u);
    }
    LoadPayload(stream);
}

// An identifier block longer than 11 bytes belongs to no known extension: its
// data sub-blocks are passed over.
void TGIFApplicationExtension::LoadPayload(TStream& stream) {
    std::uint8_t size;
    while (TryReadByte(stream, size) && size != 0) stream.Skip(size);
}

std::unique_ptr<TGIFExtension> TGIFApplicationExtension::Clone(TGIFSubImage* frame) const {
    auto c = std::make_unique<TGIFApplicationExtension>(frame);
    c->Identifier = Identifier;
    return c;
}

void TGIFUnknownAppExtension::LoadPayload(TStream& stream) {
    std::uint8_t size;
    while (TryReadByte(stream, size) && size != 0) {
        Charge(sizeof(TGIFBlock) + size);
        TGIFBlock block;
        block.Data.resize(size);
        stream.ReadBuffer(block.Data.data(), size);
        Blocks.push_back(std::move(block));
    }
}

std::unique_ptr<TGIFExtension> TGIFUnknownAppExtension::Clone(TGIFSubImage* frame) const {
    auto c = std::make_unique<TGIFUnknownAppExtension>(frame);
    c->Identifier = Identifier;
    c->Blocks = Blocks;
    return c;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {
    Identifier = Ident("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::LoadPayload(TStream& stream) {
    for (;;) {
        std::uint8_t size, id;
        if (!TryReadByte(stream, size) || size == 0) return;
        if (!TryReadByte(stream, id)) return;
        int rest = size - 1;
        if ((id & 7) == 1) {
            if (rest < 2) throw GIFException(gifmsg::InvalidData);
            Loops = stream.ReadU16LE();
            rest -= 2;
        } else if ((id & 7) == 2) {
            if (rest < 4) throw GIFException(gifmsg::InvalidData);
            BufferSize = stream.ReadU32LE();
            rest -= 4;
        }
        SkipClamped(stream, rest);
    }
}

std::unique_ptr<TGIFExtension> TGIFAppExtNSLoop::Clone(TGIFSubImage* frame) const {
    auto c = std::make_unique<TGIFAppExtNSLoop>(frame);
    c->Identifier = Identifier;
    c->Loops = Loops;
    c->BufferSize = BufferSize;
    return c;
}

}  // namespace vx
