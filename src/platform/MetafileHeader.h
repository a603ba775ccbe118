// The headers of Windows metafiles (WMF, with or without the placeable
// header) and enhanced metafiles (EMF) as the files store them, their typed
// readers (over a TStream or a ByteReader), and the pure checks that turn a
// header into the picture's size and frame.
//
// Layout reference: [MS-WMF] 2.3.2 (META_PLACEABLE, METAHEADER) and [MS-EMF]
// 2.3.4.2 (EMR_HEADER).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vx::mf {

// The picture's frame in device units and the device's resolution, which the
// metric mapping modes need.
struct DeviceFrame {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
    double PxPerMmX = 96 / 25.4, PxPerMmY = 96 / 25.4;
};

// Where a file's records start and how its picture maps to device units.
struct MetafileLayout {
    bool Enhanced = false;
    int Width = 0;  // pixels at 96 dots per inch
    int Height = 0;
    DeviceFrame Frame;
    std::size_t FirstRecord = 0;
    std::size_t Objects = 0;  // size of the object table the header declares
};

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"

struct WmfPlaceableHeader {
    std::uint32_t Key = 0;
    std::uint16_t Handle = 0;
    std::int16_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // bounding box in logical units
    std::uint16_t Inch = 0;                                 // logical units per inch
    std::uint32_t Reserved = 0;
    std::uint16_t Checksum = 0;  // not trusted: writers often get it wrong
};

struct WmfHeader {
    bool Placeable = false;
    WmfPlaceableHeader Place;
    std::uint16_t Type = 0;         // 1 in memory, 2 on disk
    std::uint16_t HeaderWords = 0;  // 9
    std::uint16_t Version = 0;      // 0x0100 or 0x0300
    std::uint32_t SizeWords = 0;    // not trusted
    std::uint16_t Objects = 0;
    std::uint32_t MaxRecord = 0;
    std::uint16_t Unused = 0;
    std::size_t FirstRecord = 0;  // bytes from the start of the file
};

// Typed reads in file order. The first four bytes are the placeable key or
// the standard header's type and header size.
template <class Reader>
WmfHeader ReadWmfHeader(Reader& r) {
    WmfHeader h;
    const std::uint32_t first = r.ReadU32LE();
    if (first == kPlaceableKey) {
        h.Placeable = true;
        h.Place.Key = first;
        h.Place.Handle = r.ReadU16LE();
        h.Place.Left = r.ReadI16LE();
        h.Place.Top = r.ReadI16LE();
        h.Place.Right = r.ReadI16LE();
        h.Place.Bottom = r.ReadI16LE();
        h.Place.Inch = r.ReadU16LE();
        h.Place.Reserved = r.ReadU32LE();
        h.Place.Checksum = r.ReadU16LE();
        h.Type = r.ReadU16LE();
        h.HeaderWords = r.ReadU16LE();
    } else {
        h.Type = std::uint16_t(first & 0xFFFF);
        h.HeaderWords = std::uint16_t(first >> 16);
    }
    h.Version = r.ReadU16LE();
    h.SizeWords = r.ReadU32LE();
    h.Objects = r.ReadU16LE();
    h.MaxRecord = r.ReadU32LE();
    h.Unused = r.ReadU16LE();
    h.FirstRecord = h.Placeable ? 22 + 18 : 18;
    return h;
}

struct EmfHeader {
    std::uint32_t Type = 0;
    std::uint32_t Size = 0;  // bytes of the header record
    std::int32_t Bounds[4] = {0, 0, 0, 0};  // device units, inclusive
    std::int32_t Frame[4] = {0, 0, 0, 0};   // 0.01 mm, inclusive
    std::uint32_t Signature = 0;
    std::uint32_t Version = 0;
    std::uint32_t Bytes = 0;
    std::uint32_t Records = 0;
    std::uint16_t Handles = 0;
    std::uint16_t Reserved = 0;
    std::uint32_t DescriptionChars = 0;
    std::uint32_t DescriptionOffset = 0;
    std::uint32_t PaletteEntries = 0;
    std::int32_t DevicePixels[2] = {0, 0};
    std::int32_t DeviceMillimetres[2] = {0, 0};
    // From a 108-byte header on.
    std::uint32_t PixelFormatSize = 0, PixelFormatOffset = 0, OpenGL = 0;
    std::int32_t DeviceMicrometres[2] = {0, 0};
};

template <class Reader>
EmfHeader ReadEmfHeader(Reader& r) {
    EmfHeader h;
    h.Type = r.ReadU32LE();
    h.Size = r.ReadU32LE();
    for (auto& v : h.Bounds) v = r.ReadI32LE();
    for (auto& v : h.Frame) v = r.ReadI32LE();
    h.Signature = r.ReadU32LE();
    h.Version = r.ReadU32LE();
    h.Bytes = r.ReadU32LE();
    h.Records = r.ReadU32LE();
    h.Handles = r.ReadU16LE();
    h.Reserved = r.ReadU16LE();
    h.DescriptionChars = r.ReadU32LE();
    h.DescriptionOffset = r.ReadU32LE();
    h.PaletteEntries = r.ReadU32LE();
    for (auto& v : h.DevicePixels) v = r.ReadI32LE();
    for (auto& v : h.DeviceMillimetres) v = r.ReadI32LE();
    if (h.Size >= 108) {
        h.PixelFormatSize = r.ReadU32LE();
        h.PixelFormatOffset = r.ReadU32LE();
        h.OpenGL = r.ReadU32LE();
        for (auto& v : h.DeviceMicrometres) v = r.ReadI32LE();
    }
    return h;
}

// "Métafichier non valide", followed by what is refused.
[[noreturn]] void RefuseMetafile(const std::string& reason = {});

// The picture of an EMF of fileSize bytes: its frame, or the bounds of what
// was drawn when the frame is empty. Raises the metafile error.
MetafileLayout CheckEmfHeader(const EmfHeader& h, std::uint64_t fileSize);
// A WMF's record start and object count and, with a placeable header, its
// picture; a plain file's picture comes from its records (FindWmfPicture).
MetafileLayout CheckWmfHeader(const WmfHeader& h);
// The picture of a plain WMF: the window its records set up, else the
// bounds of its drawing. Raises the metafile error when there is neither.
void FindWmfPicture(const std::uint8_t* data, std::size_t size, MetafileLayout& layout);

}  // namespace vx::mf
