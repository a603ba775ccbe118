// GIF extensions as parts of the GIF model: graphic control, plain text,
// comment and application extensions (the looping one and unknown ones),
// with the class tables that tell an extension's class by its label and
// identifier.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/gif/GifTypes.h"
#include "platform/Streams.h"

namespace vx {

// A class reference for extensions: the label it is found under, its
// refinement from the bytes that follow the label, and a factory.
struct TGIFExtensionClass {
    const char* Name;
    std::uint8_t Label;
    // Reads from the stream after the label and answers the class that should
    // read the extension: this class itself, a more specific one, or null.
    const TGIFExtensionClass* (*RefineExtensionClass)(TStream& stream);
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* frame);
};

// The class that reads an extension whose introducer the stream has just
// passed; the stream is left where it was. Null when none does.
const TGIFExtensionClass* ResolveExtensionClass(TStream& stream);

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* frame);

    virtual const TGIFExtensionClass& ClassType() const = 0;
    std::uint8_t ExtensionLabel() const { return ClassType().Label; }
    int RequiredVersion() const override { return 2; }
    // Reads the introducer and label, then the extension's own fields.
    void LoadFromStream(TStream& stream) final;
    // A copy owned by frame.
    virtual std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const = 0;

    TGIFSubImage* SubImage() const { return frame_; }

protected:
    virtual void LoadFields(TStream& stream) = 0;
    // Text sub-blocks: one line per sub-block, up to its first zero byte.
    void ReadTextSubBlocks(TStream& stream, std::vector<std::string>& lines);
    TGIFSubImage* frame_;
};

// The graphic control fields as stored in the file.
struct TGIFGCERec {
    std::uint8_t BlockSize = 4;
    std::uint8_t PackedFields = 0;  // bits 2-4 disposal, bit 1 user input, bit 0 transparent
    std::uint16_t Delay = 0;        // hundredths of a second
    std::uint8_t TransparentColorIndex = 0;
    std::uint8_t Terminator = 0;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    const TGIFGCERec& Record() const { return rec_; }
    int Disposal() const { return (rec_.PackedFields >> 2) & 7; }
    bool UserInput() const { return (rec_.PackedFields & 2) != 0; }
    bool Transparent() const { return (rec_.PackedFields & 1) != 0; }
    int Delay() const { return rec_.Delay; }
    int TransparentColorIndex() const { return rec_.TransparentColorIndex; }

protected:
    void LoadFields(TStream& stream) override;

private:
    TGIFGCERec rec_;
};

// The plain text fields as stored in the file.
struct TGIFPlainTextRec {
    std::uint8_t BlockSize = 12;
    std::uint16_t Left = 0;
    std::uint16_t Top = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t CellWidth = 0;
    std::uint8_t CellHeight = 0;
    std::uint8_t ForegroundColorIndex = 0;
    std::uint8_t BackgroundColorIndex = 0;
};

class TGIFTextExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    const TGIFPlainTextRec& Record() const { return rec_; }
    // One line per text sub-block, up to its first zero byte.
    std::vector<std::string> Text;

protected:
    void LoadFields(TStream& stream) override;

private:
    TGIFPlainTextRec rec_;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    std::vector<std::string> Text;

protected:
    void LoadFields(TStream& stream) override;
};

// One raw data sub-block.
struct TGIFBlock {
    std::vector<std::uint8_t> Data;  // 1 to 255 bytes
    int Size() const { return int(Data.size()); }
};

// An application extension: an 8-character identifier and a 3-byte
// authentication code, then data sub-blocks (the payload). The generic class
// reads the payload's sub-blocks and drops them.
class TGIFApplicationExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    // Identifier and authentication code, byte for byte.
    std::array<std::uint8_t, 11> Identifier{};
    std::string IdentifierText() const { return std::string(Identifier.begin(), Identifier.end()); }

protected:
    void LoadFields(TStream& stream) override;
    virtual void LoadPayload(TStream& stream);
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    std::vector<TGIFBlock> Blocks;

protected:
    void LoadPayload(TStream& stream) override;
};

// The looping application extension ("NETSCAPE2.0", "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage* frame);
    static const TGIFExtensionClass& StaticClass();
    const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
    std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

    std::uint16_t Loops = 0;
    std::uint32_t BufferSize = 0;

protected:
    void LoadPayload(TStream& stream) override;
};

}  // namespace vx
