// Fuzz target for the metadata copy: an EXIF block, an XMP packet, IPTC
// records or an ICC profile as a reader would hand them over, rewritten for
// a converted picture (through the metadata library's adapter), converted to
// sRGB with, summarised, and written into a small JPEG. The input is
// "<flags><block>": flags & 3 picks the block (0 EXIF, 1 XMP, 2 ICC, 3 all
// three the same bytes), 4 strips GPS, 8 marks the pixels as upright, 16
// gives the bytes as IPTC records too. A block that is copied must read back
// as valid, rewrite again, and stay within its limit.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "convert/ExifStructure.h"
#include "convert/Exiv2Adapter.h"
#include "convert/MetadataCopy.h"
#include "platform/Exif.h"
#include "platform/Jpeg.h"
#include "platform/Orientation.h"

namespace {

void CheckCopy(const vx::TOutputMetadata& out, const vx::TMetadataOptions& o) {
    for (const vx::TJpegSegment& s : out.Segments) {
        if (s.Data.size() > 65533) vxfuzz::Fail("a segment above 65533 bytes");
        if (s.Marker == 0xED) {
            if (s.Data.size() < 14 || std::memcmp(s.Data.data(), vx::kPhotoshopIdentifier, 14) != 0)
                vxfuzz::Fail("an APP13 segment without its identifier");
            const std::span<const std::uint8_t> irb(s.Data.data() + 14, s.Data.size() - 14);
            if (!vxfuzz::Clean([&] { vx::RewriteIptcBlock(irb); })) vxfuzz::Fail("written IPTC records do not read");
            continue;
        }
        const std::string head(s.Data.begin(), s.Data.begin() + std::min<std::size_t>(s.Data.size(), 29));
        if (head.rfind(std::string("Exif\0\0", 6), 0) == 0) {
            const std::span<const std::uint8_t> tiff(s.Data.data() + 6, s.Data.size() - 6);
            vx::TExifStructure st;
            if (!vxfuzz::Clean([&] { st = vx::ReadExifStructure(tiff); })) vxfuzz::Fail("a written EXIF block does not read");
            if (st.Ifd1.Pos != 0 || st.Ifd0.Next != 0) vxfuzz::Fail("the thumbnail survived");
            if (o.StripGps && st.Gps.Pos != 0) vxfuzz::Fail("the GPS IFD survived");
            std::uint32_t v = 0;
            const vx::TExifEntry* e = st.Ifd0.Find(vx::exiftag::Orientation);
            if (o.PixelsUpright && e && (!vx::ExifUnsigned(tiff, st, *e, v) || v != 1))
                vxfuzz::Fail("the orientation is not 1");
            if (!vxfuzz::Clean([&] { vx::RewriteExifBlock(tiff, {}); }))
                vxfuzz::Fail("a written EXIF block cannot be rewritten");
        } else {
            const std::string packet(s.Data.begin() + 29, s.Data.end());
            if (!vx::CheckXmpPacket(packet).empty()) vxfuzz::Fail("a written XMP packet fails its check");
            if (o.StripGps && packet.find("exif:GPS") != std::string::npos) vxfuzz::Fail("XMP GPS survived");
        }
    }
    if (!out.Icc.empty() && !vx::CheckIccProfile(out.Icc).empty()) vxfuzz::Fail("a written profile fails its check");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vxfuzz::Setup();
    if (size < 1) return 0;
    const int flags = data[0];
    const std::vector<std::uint8_t> block(data + 1, data + size);
    vx::TPictureMetadata m;
    const int kind = flags & 3;
    if (kind == 0 || kind == 3) m.Exif = block;
    if (kind == 1 || kind == 3) m.Xmp = block;
    if (kind == 2 || kind == 3) m.Icc = block;
    if (flags & 16) m.Iptc = block;
    vx::TMetadataOptions o;
    o.Exif = o.Xmp = o.Iptc = true;
    o.Icc = vx::TIccMode::Keep;
    o.StripGps = (flags & 4) != 0;
    o.PixelsUpright = (flags & 8) != 0;

    vxfuzz::Clean([&] {
        std::vector<std::string> warnings;
        const vx::TOutputMetadata out = vx::PrepareOutputMetadata(m, o, 7, 5, 300, warnings);
        CheckCopy(out, o);
        vx::TBitmap picture(7, 5, vx::TPixelFormat::pf24bit);
        vx::ConvertToSrgb(picture, m.Icc, warnings);
        vx::ApplyIccMode(picture, m.Icc, vx::TIccMode::Auto, warnings);
        vx::SummarizeMetadata(m);
        vx::TJpegEncodeSettings settings;
        settings.Segments = out.Segments;
        settings.IccProfile = out.Icc;
        const std::vector<std::uint8_t> jpeg = vx::EncodeJpeg(picture, 50, settings);
        // The decoder turns the picture by the orientation the copy kept.
        int orientation = 0;
        for (const vx::TJpegSegment& seg : out.Segments)
            if (seg.Data.size() > 6 && std::memcmp(seg.Data.data(), "Exif\0\0", 6) == 0)
                orientation = vx::ExifOrientation(std::span<const std::uint8_t>(seg.Data).subspan(6));
        const bool swap = vx::AutoOrient() && orientation >= 5;
        const vx::TBitmap back = vx::DecodeJpeg(jpeg.data(), jpeg.size());
        if (back.Width() != (swap ? 5 : 7) || back.Height() != (swap ? 7 : 5))
            vxfuzz::Fail("the JPEG with the copied blocks does not decode at its size");
    });
    return 0;
}
