// Reading GIF files into the TGIFImage model.
#include "formats/GifReader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

#include "formats/FormatModules.h"
#include "formats/Registry.h"
#include "platform/SafeMath.h"

namespace vx {

namespace gifmsg {
// The texts serve both as exception messages and as warnings: PrematureEnd is thrown by ReadExact,
// but merely reported when a graphic control extension or a sub-block of pixel data is cut short.
const char* const PrematureEnd = "Premature end of data";
const char* const BadSignature = "Invalid GIF signature";
const char* const UnknownExtension = "Unknown extension type";
const char* const AppExtBlockSize = "Unsupported Application Extension block size";
const char* const InvalidData = "Invalid GIF data";
const char* const CircularTable = "Circular decoder table entry";
const char* const BadExtensionIntroducer = "Invalid extension introducer";
const char* const ExtensionMismatch = "Internal error: Extension Instance does not match Extension Label";
const char* const BadCodeSize = "Invalid LZW code size";
const char* const UnknownBlock = "Unknown GIF block type";
const char* const BadTrailer = "Invalid Image trailer";
const char* const ImageTooLarge = "Image exceeds Logical Screen size";
const char* const BitBufferUnderrun = "Decoder bit buffer under-run";
const char* const NoColorTable = "No global or local color table defined";
const char* const DIBOutOfMemory = "Failed to allocate memory for GIF DIB";
const char* const UnsupportedPixelFormat = "Unsupported PixelFormat";
const char* const InvalidDimensions = "Invalid image dimensions";
const char* const NoDIB = "Image has no DIB";
const char* const Loading = "Loading...";
const char* const Rendering = "Rendering...";
}  // namespace gifmsg

// Stays 0 until RegisterGifReaderFormats stores the registered number, which is why
// LoadFromClipboardFormat refuses 0.
std::uint16_t CF_GIF = 0;

namespace {

constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;

// --- Stream helpers. Short reads of fixed-size parts are errors; the
// tolerant places test for the end of the data themselves.

void ReadExact(TStream& s, void* buffer, std::size_t count) {
    // A count of 0 skips the read, so an empty request succeeds even at the end of the data.
    if (count != 0 && s.Read(buffer, count) != count) throw GIFException(gifmsg::PrematureEnd);
}

// False at the end of the data.
bool ReadByte(TStream& s, std::uint8_t& b) { return s.Read(&b, 1) == 1; }

// Needs a byte to have been read just before. After ReadByte it turns the read into a look ahead,
// which is how the lists and frames hand a block's first byte to the part that parses it.
void StepBack(TStream& s) { s.Seek(-1, TSeekOrigin::soCurrent); }

// Skips count bytes, or what is left of the data when that is less.
void SkipClamped(TStream& s, std::int64_t count) {
    // Clamping keeps the seek inside the data, so a skip longer than the rest ends exactly at the
    // end without an error.
    const std::int64_t n = std::min(count, s.Remaining());
    if (n > 0) s.Seek(n, TSeekOrigin::soCurrent);
}

// Low byte first: the bytes 2C 01 give 0x012C, which is 300.
std::uint16_t LE16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// Text sub-blocks: one line per sub-block, up to its first zero byte.
void ReadTextSubBlocks(TStream& s, std::vector<std::string>& lines) {
    std::uint8_t size;
    std::uint8_t buf[255];
    // A size byte of 0 ends the list, and so does the end of the data, quietly. A sub-block that
    // is cut short throws instead. The size is at most 255, so it fits buf.
    while (ReadByte(s, size) && size != 0) {
        ReadExact(s, buf, size);
        // Five bytes "a", "b", 0, "c", "d" become the line "ab"; without a zero byte the whole
        // sub-block is kept.
        const auto* end = std::find(buf, buf + size, std::uint8_t(0));
        lines.emplace_back(reinterpret_cast<const char*>(buf), std::size_t(end - buf));
    }
}

// --- Process-wide class tables, searched from the last entry to the first.

const std::vector<const TGIFExtensionClass*>& ExtensionClasses() {
    // Holds the classes that a label alone can find. The unknown-application and loop classes
    // share label 0xFF with TGIFApplicationExtension and are reached by refining it. Listed here
    // after it, one of them would win the backward search and refine to itself, so the identifier
    // would not be examined.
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
    // Copies exactly 11 bytes, so text must have at least 11 characters; the closing zero is not
    // taken over.
    std::memcpy(id.data(), text, 11);
    return id;
}

const TGIFExtensionClass* FindAppExtClass(const std::uint8_t* identifier) {
    static const std::vector<AppExtEntry> table{{Ident("NETSCAPE2.0"), &TGIFAppExtNSLoop::StaticClass()},
                                                {Ident("ANIMEXTS1.0"), &TGIFAppExtNSLoop::StaticClass()}};
    // The comparison is exact over all 11 bytes, case included; a near match is treated as an
    // unknown application extension.
    for (auto it = table.rbegin(); it != table.rend(); ++it)
        if (std::memcmp(it->Identifier.data(), identifier, 11) == 0) return it->Class;
    return nullptr;
}

// A refine function that returns its own class tells ResolveExtensionClass that the search is
// over. The five functions of this kind do not touch the stream.
const TGIFExtensionClass* RefineToSelfGCE(TStream&) { return &TGIFGraphicControlExtension::StaticClass(); }
const TGIFExtensionClass* RefineToSelfText(TStream&) { return &TGIFTextExtension::StaticClass(); }
const TGIFExtensionClass* RefineToSelfComment(TStream&) { return &TGIFCommentExtension::StaticClass(); }
const TGIFExtensionClass* RefineToSelfUnknownApp(TStream&) { return &TGIFUnknownAppExtension::StaticClass(); }
const TGIFExtensionClass* RefineToSelfLoop(TStream&) { return &TGIFAppExtNSLoop::StaticClass(); }

// The application extension tells its kind by its block size and identifier.
const TGIFExtensionClass* RefineApplication(TStream& s) {
    // Kept for the fallback at the end. The other exits leave the stream behind the size or
    // identifier, and ResolveExtensionClass rewinds it for them.
    const std::int64_t start = s.Position();
    std::uint8_t size;
    if (!ReadByte(s, size)) return nullptr;
    std::uint8_t id[11];
    // A 10-byte identifier cannot match the 11-byte table entries, so it goes straight to the
    // unknown class. When it is cut short, null makes the extension list throw UnknownExtension.
    if (size == 10) return s.Read(id, 10) == 10 ? &TGIFUnknownAppExtension::StaticClass() : nullptr;
    if (size == 11) {
        if (s.Read(id, 11) == 11) {
            const TGIFExtensionClass* cls = FindAppExtClass(id);
            return cls ? cls : &TGIFUnknownAppExtension::StaticClass();
        }
    }
    // Reached for block sizes other than 10 and 11, and for an 11-byte identifier that is cut
    // short. The class returned is the one being refined, which stops the search; its LoadFields
    // then deals with the size or the missing bytes.
    s.SetPosition(start);
    return &TGIFApplicationExtension::StaticClass();
}

template <class T>
std::unique_ptr<TGIFExtension> Make(TGIFSubImage* frame) {
    // Stored in the class records below as their factory, so the extension list can create an
    // object knowing only its class record.
    return std::make_unique<T>(frame);
}

}  // namespace

// ---------------------------------------------------------------------------
// Colour tables

void TGIFColorMap::Reserve(int need) {
    if (need <= Capacity()) return;
    // Up to 16 entries get room for 16; beyond that the room is rounded up to a multiple of 32, so
    // 17 gives 32 and 33 gives 64. The next line caps it at MaxColors.
    int cap = need <= 16 ? 16 : (need + 31) / 32 * 32;
    cap = std::min(cap, MaxColors);
    entries_.resize(std::size_t(cap));
}

void TGIFColorMap::Add(const TGIFColor& color) {
    // A full table ignores further colours without an error.
    if (count_ >= MaxColors) return;
    Reserve(count_ + 1);
    entries_[std::size_t(count_++)] = color;
}

void TGIFColorMap::LoadFromStream(TStream& stream, int count) {
    // The clamp keeps the read below within rgb, whatever count the caller passes.
    count = std::clamp(count, 0, MaxColors);
    std::uint8_t rgb[3 * MaxColors];
    // Read before anything is changed: when the data ends here, the exception leaves the entries
    // and the count as they were.
    ReadExact(stream, rgb, std::size_t(3 * count));
    Reserve(count);
    for (int i = 0; i < count; ++i) entries_[std::size_t(i)] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    count_ = count;
}

TPalette TGIFColorMap::ToPalette() const {
    // Sized by count_ and not by entries_, which may hold spare room from Reserve.
    TPalette p(static_cast<std::size_t>(count_));
    for (int i = 0; i < count_; ++i) {
        const TGIFColor& c = entries_[std::size_t(i)];
        p[std::size_t(i)] = {c.Red, c.Green, c.Blue, 0};
    }
    return p;
}

// ---------------------------------------------------------------------------
// Items

void TGIFItem::ReportWarning(int severity, const std::string& message) {
    // An item without an image has nobody to tell, so its warning is dropped.
    if (image_) image_->ReportWarning(this, severity, message);
}

void TGIFList::ReportWarning(int severity, const std::string& message) {
    if (image_) image_->ReportWarning(this, severity, message);
}

void TGIFHeader::Clear() {
    signature_ = {};
    descriptor_ = {};
    colorMap_.Clear();
    colorMap_.Sorted = false;
}

void TGIFHeader::CopyFrom(const TGIFHeader& other) {
    signature_ = other.signature_;
    descriptor_ = other.descriptor_;
    // Assigning through the base type copies the table data and leaves out the derived part, which
    // was built with this header as its owner.
    static_cast<TGIFColorMap&>(colorMap_) = static_cast<const TGIFColorMap&>(other.colorMap_);
}

void TGIFHeader::LoadFromStream(TStream& stream) {
    // The second attempt below is measured from here, since by then the first has moved the stream
    // on by 6 bytes.
    const std::int64_t start = stream.Position();
    auto isGif = [this] {
        return std::toupper(static_cast<unsigned char>(signature_[0])) == 'G' &&
               std::toupper(static_cast<unsigned char>(signature_[1])) == 'I' &&
               std::toupper(static_cast<unsigned char>(signature_[2])) == 'F';
    };
    // Reads straight into signature_, so after a BadSignature error the member holds the bytes of
    // the second attempt.
    ReadExact(stream, signature_.data(), 6);
    if (!isGif()) {
        // Some files carry 4 bytes before the signature.
        stream.SetPosition(start + 4);
        ReadExact(stream, signature_.data(), 6);
        if (!isGif()) throw GIFException(gifmsg::BadSignature);
    }
    std::uint8_t lsd[7];
    // Taking the 7 bytes in one read means a cut-off record throws before a field of descriptor_
    // changes.
    ReadExact(stream, lsd, 7);
    descriptor_.ScreenWidth = LE16(lsd);
    descriptor_.ScreenHeight = LE16(lsd + 2);
    descriptor_.PackedFields = lsd[4];
    descriptor_.BackgroundColorIndex = lsd[5];
    descriptor_.AspectRatio = lsd[6];
    // Needed even though loading replaces the colours: a file without a global table does not
    // reach that load and would keep the previous table.
    colorMap_.Clear();
    colorMap_.Sorted = (lsd[4] & 0x08) != 0;
    // The low three bits give the size. A packed field of 0xF7 has bit 7 set and size code 7, so 2
    // << 7 = 256 colours are read, 768 bytes.
    if (lsd[4] & 0x80) colorMap_.LoadFromStream(stream, 2 << (lsd[4] & 7));
}

void TGIFTrailer::LoadFromStream(TStream& stream) {
    std::uint8_t b;
    // Data that ends without a trailer is accepted without a warning.
    if (!ReadByte(stream, b)) return;
    if (b != kTrailer) ReportWarning(GIFWarningSeverity, gifmsg::BadTrailer);
}

// ---------------------------------------------------------------------------
// Extensions

const TGIFExtensionClass& TGIFGraphicControlExtension::StaticClass() {
    // One static record exists per class and is passed around by address; ResolveExtensionClass
    // compares these addresses, so a copy of a record would not count as the same class.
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
    // The refine function here is the one that reads the stream, because label 0xFF alone does not
    // tell which kind of application extension follows.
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

// Expects the stream at the label, just behind the introducer, and puts it back there on return,
// so finding the class consumes nothing. Null means an unlisted label, the end of the data, or a
// 10-byte application identifier that is cut short.
const TGIFExtensionClass* ResolveExtensionClass(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::uint8_t label;
    const TGIFExtensionClass* cls = nullptr;
    if (ReadByte(stream, label)) {
        cls = FindExtensionClass(label);
        while (cls) {
            // Goes from the general class to the special one until a class names itself. Label
            // 0xFF with size 11 and a loop identifier goes from TGIFApplicationExtension to
            // TGIFAppExtNSLoop, whose refine function returns itself and ends the loop. A null
            // result ends it too.
            const TGIFExtensionClass* refined = cls->RefineExtensionClass(stream);
            if (refined == cls) break;
            cls = refined;
        }
    }
    stream.SetPosition(start);
    return cls;
}

// The frame may be null; the extension then has no image, and its warnings go nowhere.
TGIFExtension::TGIFExtension(TGIFSubImage* frame) : TGIFItem(frame ? frame->Image() : nullptr), frame_(frame) {}

void TGIFExtension::LoadFromStream(TStream& stream) {
    std::uint8_t intro[2];
    // Reads introducer and label again, so the caller must have stepped back to the introducer
    // after resolving the class.
    ReadExact(stream, intro, 2);
    if (intro[0] != kExtensionIntroducer) throw GIFException(gifmsg::BadExtensionIntroducer);
    // Guards against a class being created for a label other than its own; the fields would then
    // be read in the wrong layout.
    if (intro[1] != ExtensionLabel()) throw GIFException(gifmsg::ExtensionMismatch);
    LoadFields(stream);
}

void TGIFGraphicControlExtension::LoadFields(TStream& stream) {
    // Exactly 6 bytes, whatever the block size says.
    std::uint8_t rec[6] = {};
    // A plain Read and not ReadExact, so a short record is tolerated: the missing bytes stay 0
    // from the initialiser and a warning follows.
    const std::size_t n = stream.Read(rec, 6);
    rec_.BlockSize = rec[0];
    rec_.PackedFields = rec[1];
    rec_.Delay = LE16(rec + 2);
    rec_.TransparentColorIndex = rec[4];
    rec_.Terminator = rec[5];
    // A cut-off record does not make the frame transparent, even if its packed field arrived. For
    // a complete one the flag must reach the frame now, because Decode uses it to choose the fill
    // value.
    if (n < 6) ReportWarning(GIFWarningSeverity, gifmsg::PrematureEnd);
    else if (Transparent() && frame_) frame_->SetTransparent(true);
}

std::unique_ptr<TGIFExtension> TGIFGraphicControlExtension::Clone(TGIFSubImage* frame) const {
    auto c = std::make_unique<TGIFGraphicControlExtension>(frame);
    // Copying the record does not mark the new frame as transparent; LoadFields does that, and
    // CopyFrom carries the flag over separately.
    c->rec_ = rec_;
    return c;
}

void TGIFTextExtension::LoadFields(TStream& stream) {
    std::uint8_t rec[13];
    // One size byte and 12 bytes of fields. The size is stored but does not steer the read; the
    // text sub-blocks are expected right behind.
    ReadExact(stream, rec, 13);
    rec_.BlockSize = rec[0];
    rec_.Left = LE16(rec + 1);
    rec_.Top = LE16(rec + 3);
    rec_.Width = LE16(rec + 5);
    rec_.Height = LE16(rec + 7);
    rec_.CellWidth = rec[9];
    rec_.CellHeight = rec[10];
    rec_.ForegroundColorIndex = rec[11];
    rec_.BackgroundColorIndex = rec[12];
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
    std::uint8_t size;
    // Without this byte the identifier's length is unknown, so its absence is an error here,
    // unlike in the sub-block loops.
    if (!ReadByte(stream, size)) throw GIFException(gifmsg::PrematureEnd);
    // Zeroed first so that a 10-byte identifier leaves the last byte 0 and not a leftover, such as
    // the one the loop class sets in its constructor.
    Identifier = {};
    if (size == 10) {
        ReadExact(stream, Identifier.data(), 10);
    } else if (size < 10) {
        throw GIFException(gifmsg::AppExtBlockSize);
    } else {
        ReadExact(stream, Identifier.data(), 11);
        // A block of size 14 has 3 bytes behind the identifier to pass over. Checking what remains
        // first turns a cut-off block into an error in place of a seek beyond the data.
        if (stream.Remaining() < size - 11) throw GIFException(gifmsg::PrematureEnd);
        stream.Seek(size - 11, TSeekOrigin::soCurrent);
    }
    // Virtual step: the derived classes keep or interpret the sub-blocks, while this class passes
    // over them.
    LoadPayload(stream);
}

// An identifier block longer than 11 bytes belongs to no known extension: its
// data sub-blocks are passed over.
void TGIFApplicationExtension::LoadPayload(TStream& stream) {
    std::uint8_t size;
    // The end of the data counts as the end of the list; a sub-block shorter than its size byte
    // says is an error.
    while (ReadByte(stream, size) && size != 0) {
        if (stream.Remaining() < size) throw GIFException(gifmsg::PrematureEnd);
        stream.Seek(size, TSeekOrigin::soCurrent);
    }
}

std::unique_ptr<TGIFExtension> TGIFApplicationExtension::Clone(TGIFSubImage* frame) const {
    auto c = std::make_unique<TGIFApplicationExtension>(frame);
    c->Identifier = Identifier;
    return c;
}

void TGIFUnknownAppExtension::LoadPayload(TStream& stream) {
    std::uint8_t size;
    // Keeps the sub-blocks one by one, so their boundaries survive in the model. The closing 0 is
    // not stored.
    while (ReadByte(stream, size) && size != 0) {
        TGIFBlock block;
        block.Data.resize(size);
        ReadExact(stream, block.Data.data(), size);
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
    // Gives an object made without a file a valid identifier. When loading, LoadFields replaces it
    // with the one found, so the other accepted identifier is kept as read.
    Identifier = Ident("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::LoadPayload(TStream& stream) {
    for (;;) {
        std::uint8_t size, id;
        // Ends at the 0 terminator or quietly at the end of the data. Values found so far stay,
        // and a later sub-block of the same kind overwrites an earlier one.
        if (!ReadByte(stream, size) || size == 0) return;
        if (!ReadByte(stream, id)) return;
        // The size counts the id byte, which has been read already.
        int rest = size - 1;
        std::uint8_t field[4];
        // Only the low three bits of the id choose the field. The sub-block 03 01 05 00 has size 3
        // and id 1, leaving rest = 2, so Loops becomes 5 and nothing is left to skip.
        if ((id & 7) == 1) {
            if (rest < 2) throw GIFException(gifmsg::InvalidData);
            ReadExact(stream, field, 2);
            Loops = LE16(field);
            rest -= 2;
        } else if ((id & 7) == 2) {
            if (rest < 4) throw GIFException(gifmsg::InvalidData);
            ReadExact(stream, field, 4);
            BufferSize = std::uint32_t(field[0]) | (std::uint32_t(field[1]) << 8) | (std::uint32_t(field[2]) << 16) |
                         (std::uint32_t(field[3]) << 24);
            rest -= 4;
        }
        // Passes over the unused rest of a sub-block, or all of it for other ids, so that the next
        // read lands on a size byte. A rest beyond the data is not an error here.
        SkipClamped(stream, rest);
    }
}

std::unique_ptr<TGIFExtension> TGIFAppExtNSLoop::Clone(TGIFSubImage* frame) const {
    auto c = std::make_unique<TGIFAppExtNSLoop>(frame);
    // The constructor's default must be overwritten, or a copy would lose the identifier that was
    // read.
    c->Identifier = Identifier;
    c->Loops = Loops;
    c->BufferSize = BufferSize;
    return c;
}

// ---------------------------------------------------------------------------
// Lists

TGIFExtensionList::TGIFExtensionList(TGIFSubImage* frame) : TGIFList(frame->Image()), frame_(frame) {}

void TGIFExtensionList::Add(std::unique_ptr<TGIFExtension> ext) {
    // The first graphic control extension of a frame is the frame's own.
    if (auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(ext.get()))
        if (!frame_->GraphicControlExtension()) frame_->SetGraphicControlExtension(gce);
    // The frame may now hold a plain pointer to this object. It stays valid while the list grows,
    // as only the owning pointers move, but not beyond Clear.
    items_.push_back(std::move(ext));
}

void TGIFExtensionList::LoadFromStream(TStream& stream) {
    std::uint8_t b;
    if (!ReadByte(stream, b)) return;
    while (b != kImageSeparator && b != kTrailer) {
        if (b != kExtensionIntroducer) {
            ReportWarning(GIFWarningSeverity, gifmsg::BadExtensionIntroducer);
            break;
        }
        const TGIFExtensionClass* cls = ResolveExtensionClass(stream);
        if (!cls) throw GIFException(gifmsg::UnknownExtension);
        // ResolveExtensionClass left the stream at the label; one step back reaches the introducer
        // that the extension expects.
        StepBack(stream);
        std::unique_ptr<TGIFExtension> ext = cls->Create(frame_);
        ext->LoadFromStream(stream);
        // Added after loading, so an extension that throws is destroyed and does not become the
        // frame's control extension.
        Add(std::move(ext));
        if (!ReadByte(stream, b)) return;
    }
    // The byte that ended the loop belongs to the frame's reader. When the data ended instead, the
    // returns above skip this step, since there is no byte to give back.
    StepBack(stream);
}

void TGIFImageList::Add(std::unique_ptr<TGIFSubImage> frame) { items_.push_back(std::move(frame)); }

void TGIFImageList::Clear() { items_.clear(); }

void TGIFImageList::LoadFromStream(TStream& stream) {
    const std::int64_t size = stream.Size();
    std::uint8_t b;
    while (ReadByte(stream, b)) {
        // Zero bytes between blocks are passed over, including one that ended a frame made of
        // extensions only.
        if (b == 0) continue;
        if (b == kTrailer) {
            // Leaves the trailer for TGIFTrailer, which the image runs next.
            StepBack(stream);
            return;
        }
        if (b != kExtensionIntroducer && b != kImageSeparator) {
            ReportWarning(GIFWarningSeverity, gifmsg::UnknownBlock);
            return;
        }
        StepBack(stream);
        auto frame = std::make_unique<TGIFSubImage>(image_);
        frame->LoadFromStream(stream);
        // A frame that throws while loading is not added; the frames before it stay in the list.
        Add(std::move(frame));
        // Position 150 of 400 gives 37.5, which lround turns into 38. The size test avoids a
        // division by zero.
        const int percent = size > 0 ? int(std::lround(double(stream.Position()) * 100.0 / double(size))) : 100;
        image_->Progress(TProgressStage::psRunning, percent, false, TRect(), gifmsg::Loading);
    }
}

// ---------------------------------------------------------------------------
// Frames and the LZW decoder

TGIFSubImage::TGIFSubImage(TGIFImage* image) : TGIFItem(image), colorMap_(this), extensions_(this) {}

TGIFSubImage::~TGIFSubImage() = default;

int TGIFSubImage::RequiredVersion() const {
    // The result is the highest version among the extensions, and at least 1 for a frame without
    // them.
    int v = 1;
    for (int i = 0; i < extensions_.Count(); ++i) v = std::max(v, extensions_[i].RequiredVersion());
    return v;
}

void TGIFSubImage::Clear() {
    descriptor_ = {};
    colorMap_.Clear();
    colorMap_.Sorted = false;
    // Must not outlive the list: it points at an object that extensions_ owns and that the next
    // line destroys.
    gce_ = nullptr;
    extensions_.Clear();
    data_.clear();
    transparent_ = false;
    FreeRendering();
    needMask_ = true;
}

void TGIFSubImage::CopyFrom(const TGIFSubImage& other) {
    Clear();
    descriptor_ = other.descriptor_;
    static_cast<TGIFColorMap&>(colorMap_) = static_cast<const TGIFColorMap&>(other.colorMap_);
    // Add makes the first cloned control extension this frame's own, so gce_ points at the clone
    // and not into the other frame. That relies on Clear having reset it.
    for (int i = 0; i < other.extensions_.Count(); ++i) extensions_.Add(other.extensions_[i].Clone(this));
    data_ = other.data_;
    // Copied explicitly, since cloning does not run the LoadFields that sets it during a load.
    transparent_ = other.transparent_;
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
    Clear();
    // Comes before the image data because Decode needs the transparency found here for its fill
    // value.
    extensions_.LoadFromStream(stream);

    std::uint8_t b;
    if (!ReadByte(stream, b)) return;
    // The byte is looked at and given back: a trailer or zero is left for the image list, and a
    // separator is read again as d[0].
    StepBack(stream);
    if (b == kTrailer || b == 0) return;  // a frame of extensions only

    std::uint8_t d[10];
    ReadExact(stream, d, 10);
    descriptor_.Separator = d[0];
    descriptor_.Left = LE16(d + 1);
    descriptor_.Top = LE16(d + 3);
    descriptor_.Width = LE16(d + 5);
    descriptor_.Height = LE16(d + 7);
    descriptor_.PackedFields = d[9];
    // If either side is 0, both are replaced. A frame of 0 x 40 on a 100 x 80 screen becomes 100 x
    // 80, while Left and Top stay as read.
    if (descriptor_.Width == 0 || descriptor_.Height == 0) {
        descriptor_.Width = std::uint16_t(image_->Header().Width());
        descriptor_.Height = std::uint16_t(image_->Header().Height());
        ReportWarning(GIFWarningSeverity, gifmsg::ImageTooLarge);
    }
    colorMap_.Sorted = (d[9] & 0x20) != 0;
    // A packed field of 0x81 announces 2 << 1 = 4 local colours; without bit 7 the map stays
    // empty, as Clear left it.
    if (d[9] & 0x80) colorMap_.LoadFromStream(stream, 2 << (d[9] & 7));
    Decode(stream);
}

namespace {

// LZW decoder for GIF image data (GIF89a, appendix F): variable-width codes
// packed least significant bit first into data sub-blocks. The tables, the
// output stack and the bit buffer live in one block per frame.
class TGIFDecoder {
public:
    static constexpr int TableSize = 4096;
    static constexpr int StackSize = 8192;
    // With 11, codes start 12 bits wide, clear_ is 2048 and limit_ is 4096, equal to TableSize, so
    // the width does not grow further.
    static constexpr int MaxCodeSize = 11;  // largest minimum code size 12-bit codes can carry

    TGIFDecoder(TStream& stream, TGIFSubImage& frame, int minCodeSize)
        : s_(stream), frame_(frame), size_(minCodeSize) {
        // For a minimum code size of 2, the clear code is 4, the end code 5, codes start at 3
        // bits, the first free entry is 6, and the width grows when the table reaches 8 entries.
        clear_ = 1 << size_;
        end_ = clear_ + 1;
        bits_ = size_ + 1;
        limit_ = 2 * clear_;
        next_ = clear_ + 2;
    }

    // The next colour index, or -1 at the end of the data, -2 after the end code.
    int ReadPixel() {
        // One code can stand for many pixels. DecodeNext pushes them last to first and returns the
        // first; later calls pop the others before another code is read.
        if (sp_ > 0) return stack_[--sp_];
        return DecodeNext();
    }

private:
    void Push(int value) {
        // A prefix chain longer than the stack only arises from entries that
        // refer to each other in a cycle.
        if (sp_ >= StackSize) throw GIFException(gifmsg::CircularTable);
        stack_[sp_++] = std::uint16_t(value);
    }

    void Reset() {
        for (int i = 0; i < clear_; ++i) {
            prefix_[i] = 0;
            suffix_[i] = std::uint16_t(i);
        }
        // Zeroed so that no chain from before the clear code can be followed. A walk through an
        // entry not yet filled goes to prefix 0, a literal, and ends.
        for (int i = clear_; i < TableSize; ++i) prefix_[i] = suffix_[i] = 0;
        bits_ = size_ + 1;
        limit_ = 2 * clear_;
        next_ = clear_ + 2;
        sp_ = 0;
    }

    // Moves the two last bytes of the buffer to its front and appends the
    // next sub-block. False at the end of the data.
    bool Refill() {
        // At most 12 unread bits are carried over, so two bytes are enough. On the first call
        // count_ is 2 and the bytes are copied onto themselves.
        buffer_[0] = buffer_[count_ - 2];
        buffer_[1] = buffer_[count_ - 1];
        std::uint8_t size;
        if (!ReadByte(s_, size)) return false;
        int n = size;
        if (size == 0) {
            // The terminator adds no bytes, but the positions below are still rebased, so a code
            // that is already complete in the carried bytes can be returned.
            finished_ = true;
        } else {
            const std::int64_t left = s_.Remaining();
            if (left < size) {
                frame_.ReportWarning(GIFWarningSeverity, gifmsg::PrematureEnd);
                // A cut-off sub-block yields the bytes that exist; the following Refill then meets
                // the end of the data.
                n = int(left);
            }
            ReadExact(s_, buffer_ + 2, std::size_t(n));
        }
        count_ = n + 2;
        // Rebases the bit position to the moved bytes. With last_ = 40 and current_ = 36, four
        // bits are unread, and current_ becomes 12, leaving bits 12 to 15, the upper half of
        // buffer_[1]. Initially 0 - 0 + 16 points at the first new byte.
        current_ = current_ - last_ + 16;
        last_ = 8 * (n + 2);
        return true;
    }

    int ReadCode() {
        // Pretends that the data starts with a clear code, so DecodeNext fills the tables even
        // when the file omits it. A real one that follows is skipped by the loop there.
        if (firstCall_) {
            firstCall_ = false;
            return clear_;
        }
        // Equality refills as well, although the code is complete: that way the terminator behind
        // a final code is read along with it. The loop condition uses > so that this code is still
        // delivered afterwards.
        if (current_ + bits_ >= last_) {
            // A code may span several sub-blocks when they are short.
            do {
                if (finished_) {
                    // Leftover bits too few for a code end the data quietly; the warning is for
                    // having no bits left at all.
                    if (current_ >= last_) frame_.ReportWarning(GIFWarningSeverity, gifmsg::BitBufferUnderrun);
                    return -1;
                }
                if (!Refill()) return -1;
            } while (current_ + bits_ > last_);
        }
        const int byte = current_ >> 3;
        // A code starts up to 7 bits into a byte and is up to 12 bits wide, 19 bits together, so
        // three bytes cover it. With current_ = 20 and 9-bit codes, the window starts at byte 2,
        // is shifted right by 4 and masked with 0x1FF.
        const std::uint32_t window = std::uint32_t(buffer_[byte]) | (std::uint32_t(buffer_[byte + 1]) << 8) |
                                     (std::uint32_t(buffer_[byte + 2]) << 16);
        const int code = int((window >> (current_ & 7)) & ((1u << bits_) - 1));
        current_ += bits_;
        return code;
    }

    int DecodeNext() {
        // Keeps later calls from reading on into the blocks behind the image.
        if (ended_) return -2;
        int code = ReadCode();
        if (code < 0) return code;
        if (code == clear_) {
            Reset();
            do code = ReadCode();
            while (code == clear_);
            // The first code after a clear has no predecessor, so it is returned directly and no
            // table entry is made.
            first_ = previous_ = code;
            return code;
        }
        if (code == end_) {
            // Passes over the remaining sub-blocks up to the terminator. If the terminator has
            // already been read, reading on would swallow the next block of the file.
            if (!finished_) {
                std::uint8_t size;
                while (ReadByte(s_, size) && size != 0) SkipClamped(s_, size);
            }
            ended_ = true;
            return -2;
        }
        const int incoming = code;
        // The code names the entry about to be made, which must be the previous string plus its
        // own first index. With a minimum size of 2, codes 1 and 6 after a clear show it: 6 equals
        // next_, so 1 is pushed, the walk starts from code 1 and pushes 1 again, and the output is
        // 1, 1, 1 in all.
        if (code >= next_) {
            Push(first_);
            code = previous_;
        }
        while (code >= clear_) {
            Push(suffix_[code]);
            // A code beyond next_ becomes previous_ and can make an entry its own prefix. With
            // next_ = 6, code 7 followed by 1 stores entry 7 with prefix 7; a later 7 would then
            // loop forever without this test.
            if (prefix_[code] == code) throw GIFException(gifmsg::CircularTable);
            code = prefix_[code];
        }
        first_ = suffix_[code];
        Push(first_);
        // A full table stays as it is, and codes keep being decoded from it until a clear code.
        if (next_ < TableSize) {
            prefix_[next_] = std::uint16_t(previous_);
            suffix_[next_] = std::uint16_t(first_);
            ++next_;
            // Entry 7 fills the 3-bit range: next_ becomes 8, reaches limit_, and codes are 4 bits
            // wide from then on. The second condition stops the growth at 12 bits.
            if (next_ >= limit_ && limit_ < TableSize) {
                limit_ *= 2;
                ++bits_;
            }
        }
        // Uses the saved value, because code was walked down to a literal.
        previous_ = incoming;
        // There is at least one value to pop, pushed a few lines up.
        return stack_[--sp_];
    }

    TStream& s_;
    TGIFSubImage& frame_;
    int size_, clear_, end_, bits_, limit_, next_;
    int first_ = 0, previous_ = 0;
    int sp_ = 0;
    // current_ and last_ are bit positions within buffer_, while count_ is in bytes and includes
    // the two carried ones.
    int current_ = 0, last_ = 0, count_ = 2;
    bool firstCall_ = true, finished_ = false, ended_ = false;
    std::uint16_t prefix_[TableSize] = {};
    std::uint16_t suffix_[TableSize] = {};
    std::uint16_t stack_[StackSize] = {};
    // 2 carried bytes and one sub-block, plus slack for the 3-byte code window.
    std::uint8_t buffer_[2 + 255 + 3] = {};
};

}  // namespace

void TGIFSubImage::Decode(TStream& stream) {
    const std::size_t w = descriptor_.Width, h = descriptor_.Height;
    // Both checks come before the allocation, so a descriptor with huge sides is refused before
    // memory is taken.
    const std::size_t total = CheckedMul(w, h);
    CheckPictureBytes(total);
    const std::uint8_t fill =
        (transparent_ && gce_) ? std::uint8_t(gce_->TransparentColorIndex()) : std::uint8_t(0);
    try {
        // Every pixel gets a value up front, so those the data does not reach show as transparent,
        // or as index 0 without transparency.
        data_.assign(total, fill);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }

    std::uint8_t minCodeSize;
    // A frame whose data ends here keeps its size and the fill value in all its pixels.
    if (!ReadByte(stream, minCodeSize)) return;
    if (minCodeSize > TGIFDecoder::MaxCodeSize) throw GIFException(gifmsg::BadCodeSize);

    std::unique_ptr<TGIFDecoder> decoder;
    try {
        // Made on the heap, as the tables and the stack come to 32 KB.
        decoder = std::make_unique<TGIFDecoder>(stream, *this, minCodeSize);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    auto place = [&](std::size_t row) {
        std::uint8_t* p = data_.data() + row * w;
        for (std::size_t x = 0; x < w; ++x) {
            const int v = decoder->ReadPixel();
            // Both the end of the data and the end code stop the picture here; the rest of the row
            // keeps the fill.
            if (v < 0) return false;
            p[x] = std::uint8_t(v);
        }
        return true;
    };
    if (!Interlaced()) {
        for (std::size_t y = 0; y < h; ++y)
            if (!place(y)) break;
    } else {
        // GIF89a, appendix E: rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
        static const std::size_t start[4] = {0, 4, 2, 1};
        // For 10 rows the passes visit 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9, so
        // each row is filled once.
        static const std::size_t step[4] = {8, 8, 4, 2};
        bool more = true;
        for (int pass = 0; pass < 4 && more; ++pass)
            for (std::size_t y = start[pass]; y < h && more; y += step[pass]) more = place(y);
    }
    // Consumes the end code when it follows the last pixel.
    decoder->ReadPixel();
}

// ---------------------------------------------------------------------------
// The image

VX_DEFINE_GRAPHIC_CLASS(TGIFImage, nullptr)

TGIFImageOptions& GIFImageDefaults() {
    static TGIFImageOptions defaults;
    return defaults;
}

// The defaults are copied at this moment; changing them later does not affect an existing image.
TGIFImage::TGIFImage() : Options(GIFImageDefaults()), header_(this), images_(this) {}

TGIFImage::~TGIFImage() = default;

void TGIFImage::ReportWarning(TGIFPersistent* sender, int severity, const std::string& message) {
    // Without a handler warnings vanish, and loading goes on as if they had been seen.
    if (OnWarning) OnWarning(*this, sender, severity, message);
}

void TGIFImage::Clear() {
    FreeRendering();
    images_.Clear();
    header_.Clear();
}

int TGIFImage::RequiredVersion() const {
    int v = header_.RequiredVersion();
    for (int i = 0; i < images_.Count(); ++i) v = std::max(v, images_[i].RequiredVersion());
    return v;
}

void TGIFImage::LoadFromStream(TStream& stream) {
    Progress(TProgressStage::psStarting, 0, false, TRect(), gifmsg::Loading);
    Clear();
    const std::int64_t start = stream.Position();
    try {
        header_.LoadFromStream(stream);
        images_.LoadFromStream(stream);
        TGIFTrailer trailer(this);
        trailer.LoadFromStream(stream);
    } catch (...) {
        // The frames read before the damage stay in the model.
        stream.SetPosition(start);
        Progress(TProgressStage::psEnding, 0, false, TRect(), gifmsg::Loading);
        throw;
    }
    Progress(TProgressStage::psEnding, 100, false, TRect(), gifmsg::Loading);
    Changed();
}

void TGIFImage::LoadFromClipboardFormat(std::uint16_t format, const TClipboardData& data, const TPalette&) {
    // Testing 0 separately matters before registration, when CF_GIF is itself 0 and would match.
    if (format == 0 || format != CF_GIF) throw EInvalidGraphic(msg::UnknownClipboardFormat);
    TMemoryStream stream(data.Bytes.data(), data.Bytes.size());
    LoadFromStream(stream);
}

void TGIFImage::Assign(const TGraphic* source) {
    // Without this test the Clear below would empty the source before it is copied.
    if (source == this) return;
    if (!source) {
        Clear();
        Changed();
        return;
    }
    if (const auto* gif = dynamic_cast<const TGIFImage*>(source)) {
        Clear();
        header_.CopyFrom(gif->header_);
        for (int i = 0; i < gif->images_.Count(); ++i) {
            // The new frame is built for this image, so its warnings and its screen size come from
            // here and not from the source.
            auto frame = std::make_unique<TGIFSubImage>(this);
            frame->CopyFrom(gif->images_[i]);
            images_.Add(std::move(frame));
        }
        Options = gif->Options;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

// ---------------------------------------------------------------------------

void RegisterGifReaderFormats() {
    RegisterPictureFormat("GIF", "GIF Image", TGIFImage::StaticClass());
    // Must come before the next line, which registers the reader under the number obtained here.
    CF_GIF = RegisterClipboardFormat("GIF Image");
    RegisterClipboardReader(CF_GIF, TGIFImage::StaticClass());
}

}  // namespace vx
