#include "convert/OutputTestUtil.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/TestUtil.h"

namespace vxtest {

// A parse error is recorded as a non-fatal failure and the segments read so far are returned, so
// callers may get a partial list.
std::vector<JpegSegment> ReadJpegSegments(const Bytes& j) {
    std::vector<JpegSegment> out;
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) {
        ADD_FAILURE() << "no SOI";
        return out;
    }
    out.push_back({0xD8, 0, {}});
    std::size_t p = 2;
    while (p + 1 < j.size()) {
        if (j[p] != 0xFF) {
            ADD_FAILURE() << "no marker at " << p;
            return out;
        }
        const std::uint8_t m = j[p + 1];
        // The end marker is the one regular way out; leaving the loop in any other way means the
        // stream was cut short.
        if (m == 0xD9) {
            out.push_back({m, p, {}});
            return out;
        }
        if (p + 4 > j.size()) break;
        // The length is big-endian and includes its own two bytes: a value of 16 means 14 payload
        // bytes, with the next marker at p + 18.
        const std::size_t len = std::size_t(j[p + 2]) << 8 | j[p + 3];
        if (len < 2 || p + 2 + len > j.size()) break;
        out.push_back({m, p, Bytes(j.begin() + std::ptrdiff_t(p + 4), j.begin() + std::ptrdiff_t(p + 2 + len))});
        p += 2 + len;
        // A scan's data has no length field, so its end has to be searched for. The outer loop
        // then continues at the marker found, which lets progressive files with several scans be
        // read to the end.
        if (m == 0xDA) {
            // Entropy-coded data up to the next marker that is not a stuffed
            // zero or a restart marker.
            while (p + 1 < j.size() && !(j[p] == 0xFF && j[p + 1] != 0 && (j[p + 1] < 0xD0 || j[p + 1] > 0xD7))) ++p;
        }
    }
    ADD_FAILURE() << "truncated stream";
    return out;
}

JpegFrame ReadJpegFrame(const Bytes& jpeg) {
    JpegFrame f;
    for (const JpegSegment& s : ReadJpegSegments(jpeg)) {
        if (s.Marker == 0xDA) ++f.Scans;
        // C4, C8 and CC lie within the range of frame headers but are not frame headers: C4 holds
        // Huffman tables, for example.
        if (s.Marker >= 0xC0 && s.Marker <= 0xCF && s.Marker != 0xC4 && s.Marker != 0xC8 && s.Marker != 0xCC) {
            f.Sof = s.Marker;
            const Bytes& b = s.Payload;
            f.Height = b[1] << 8 | b[2];
            f.Width = b[3] << 8 | b[4];
            // Three bytes per component, starting at index 6. The second packs both sampling
            // factors: 0x21 gives H = 2 and V = 1.
            for (int c = 0; c < b[5]; ++c)
                f.Components.push_back({b[6 + 3 * c], b[7 + 3 * c] >> 4, b[7 + 3 * c] & 15});
        }
    }
    return f;
}

std::vector<Bytes> AppPayloads(const Bytes& jpeg, std::uint8_t marker, const std::string& id) {
    std::vector<Bytes> out;
    for (const JpegSegment& s : ReadJpegSegments(jpeg))
        if (s.Marker == marker && s.Payload.size() >= id.size() &&
            std::equal(id.begin(), id.end(), s.Payload.begin()))
            out.emplace_back(s.Payload.begin() + std::ptrdiff_t(id.size()), s.Payload.end());
    return out;
}

Bytes IccFromJpeg(const Bytes& jpeg) {
    // "ICC_PROFILE\0", chunk number, chunk count, data (ICC.1, annex B.4).
    std::vector<Bytes> chunks = AppPayloads(jpeg, 0xE2, std::string("ICC_PROFILE\0", 12));
    // Chunks are joined by their number, not by their place in the file.
    std::sort(chunks.begin(), chunks.end(), [](const Bytes& a, const Bytes& b) { return a[0] < b[0]; });
    Bytes out;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Numbers start at 1 and may have no gap or repeat: after sorting, chunks 1 and 3 fail at
        // i = 1, where 2 is expected.
        EXPECT_EQ(chunks[i][0], i + 1);
        EXPECT_EQ(chunks[i][1], chunks.size());
        out.insert(out.end(), chunks[i].begin() + 2, chunks[i].end());
    }
    return out;
}

vx::TBitmap ReadPpmFile(const std::string& path) {
    const Bytes b = ReadFileBytes(path);
    std::size_t p = 0;
    // Returns the next word of the header. After a comment line the search starts over, since more
    // blanks or comments may follow.
    auto token = [&]() {
        for (;;) {
            while (p < b.size() && std::isspace(b[p])) ++p;
            if (p < b.size() && b[p] == '#') {
                while (p < b.size() && b[p] != '\n') ++p;
                continue;
            }
            break;
        }
        std::string t;
        while (p < b.size() && !std::isspace(b[p])) t.push_back(char(b[p++]));
        return t;
    };
    if (token() != "P6") throw std::runtime_error(path + ": not a binary PPM");
    const int w = std::stoi(token()), h = std::stoi(token());
    if (token() != "255") throw std::runtime_error(path + ": maxval is not 255");
    // Exactly one blank separates the header from the pixels. Skipping more could swallow pixel
    // bytes that happen to equal a space or a newline.
    ++p;
    if (b.size() < p + std::size_t(w) * std::size_t(h) * 3) throw std::runtime_error(path + ": short");
    vx::TBitmap bmp(w, h, vx::TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            // PPM stores red first and the bitmap blue first, so the bytes 10 20 30 become 30 20
            // 10.
            row[3 * x] = b[p + 2];
            row[3 * x + 1] = b[p + 1];
            row[3 * x + 2] = b[p];
        }
    }
    return bmp;
}

namespace {

// Takes over the handle and closes it, so callers must not use it afterwards. The first save has
// no buffer and only reports the size needed; the second fills it.
Bytes Save(cmsHPROFILE h) {
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(h, nullptr, &n);
    Bytes out(n);
    cmsSaveProfileToMem(h, out.data(), &n);
    cmsCloseProfile(h);
    return out;
}

}  // namespace

std::string XmpPacket(const std::string& attributes) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about=''"
           " xmlns:tiff='http://ns.adobe.com/tiff/1.0/' xmlns:exif='http://ns.adobe.com/exif/1.0/'"
           " xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' " +
           attributes + "/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

Bytes SrgbProfile() { return Save(cmsCreate_sRGBProfile()); }

Bytes LinearRgbProfile() {
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE h = cmsCreateRGBProfile(&d65, &primaries, curves);
    // The array names one curve three times, so it is freed once. This may happen before saving
    // because the profile holds its own copy.
    cmsFreeToneCurve(linear);
    return Save(h);
}

Bytes LinearGrayProfile() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    return Save(h);
}

Bytes ExifBlock::U16(std::uint16_t v) const {
    return BigEndian ? Bytes{std::uint8_t(v >> 8), std::uint8_t(v)} : Bytes{std::uint8_t(v), std::uint8_t(v >> 8)};
}

Bytes ExifBlock::U32(std::uint32_t v) const {
    // U16 already orders the bytes within each half, so only the halves remain to be ordered.
    // 70000 is 0x00011170: little-endian gives 70 11 01 00, big-endian 00 01 11 70.
    Bytes hi = U16(std::uint16_t(v >> 16)), lo = U16(std::uint16_t(v));
    Bytes out = BigEndian ? hi : lo;
    const Bytes& second = BigEndian ? lo : hi;
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

Bytes ExifBlock::Rational(std::uint32_t num, std::uint32_t den) const {
    Bytes out = U32(num), d = U32(den);
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

ExifBlock::Tag ExifBlock::Ascii(std::uint16_t id, const std::string& text) const {
    Bytes v(text.begin(), text.end());
    // The terminating zero counts as part of the value: "Camera" has a count of 7.
    v.push_back(0);
    return {id, 2, std::uint32_t(v.size()), v};
}

Bytes ExifBlock::Build() const {
    // Lists with their pointer tags; pointer values are patched once the
    // offsets are known.
    std::vector<Tag> ifd0 = Ifd0, exif = Exif, interop = Interop, gps = Gps, ifd1 = Ifd1;
    // Interop is reached through the Exif IFD, so Interop tags alone also require an Exif
    // directory.
    if (!Exif.empty() || !Interop.empty()) ifd0.push_back(Long(0x8769, 0));
    if (!Gps.empty()) ifd0.push_back(Long(0x8825, 0));
    if (!Interop.empty()) exif.push_back(Long(0xA005, 0));
    if (!Thumbnail.empty()) {
        ifd1.push_back(Long(0x0201, 0));
        ifd1.push_back(Long(0x0202, std::uint32_t(Thumbnail.size())));
    }
    // Laid out in this order, the thumbnail's data last.
    std::vector<std::vector<Tag>*> ifds = {&ifd0, &exif, &interop, &gps, &ifd1};
    // Bytes for the entry count, the 12-byte entries, the next-IFD offset and the values that do
    // not fit in an entry, each rounded up to an even length: 7 bytes take 8.
    auto size = [](const std::vector<Tag>& t) {
        std::size_t n = 2 + 12 * t.size() + 4;
        for (const Tag& e : t)
            if (e.Value.size() > 4) n += (e.Value.size() + 1) & ~std::size_t(1);
        return n;
    };
    std::vector<std::size_t> at(ifds.size(), 0);
    std::size_t pos = 8;
    for (std::size_t i = 0; i < ifds.size(); ++i) {
        // An empty directory keeps offset 0, which means absent. IFD0 is laid out even when empty,
        // because the header points to it.
        if (ifds[i]->empty() && i != 0) continue;
        at[i] = pos;
        pos += size(*ifds[i]);
    }
    const std::size_t thumbAt = pos;
    auto patch = [&](std::vector<Tag>& t, std::uint16_t id, std::size_t v) {
        for (Tag& e : t)
            if (e.Id == id) e.Value = U32(std::uint32_t(v));
    };
    // Pointer values are four bytes and stay inside their entries, so filling them in now does not
    // shift the offsets just computed.
    patch(ifd0, 0x8769, at[1]);
    patch(ifd0, 0x8825, at[3]);
    patch(exif, 0xA005, at[2]);
    patch(ifd1, 0x0201, thumbAt);
    Bytes out = BigEndian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    const Bytes first = U32(8);
    out.insert(out.end(), first.begin(), first.end());
    for (std::size_t i = 0; i < ifds.size(); ++i) {
        if (at[i] == 0) continue;
        std::vector<Tag>& t = *ifds[i];
        // TIFF wants entries in ascending tag order, and the pointers were appended at the end.
        std::sort(t.begin(), t.end(), [](const Tag& a, const Tag& b) { return a.Id < b.Id; });
        out.resize(at[i]);
        std::size_t data = at[i] + 2 + 12 * t.size() + 4;
        Bytes table = U16(std::uint16_t(t.size())), tail;
        for (const Tag& e : t) {
            for (const Bytes& b : {U16(e.Id), U16(e.Type), U32(e.Count)}) table.insert(table.end(), b.begin(), b.end());
            // Short values sit at the start of the four-byte field, zeros after them: a SHORT of 6
            // is 06 00 00 00 in little-endian order and 00 06 00 00 in big-endian.
            if (e.Value.size() <= 4) {
                Bytes v = e.Value;
                v.resize(4, 0);
                table.insert(table.end(), v.begin(), v.end());
            } else {
                const Bytes off = U32(std::uint32_t(data));
                table.insert(table.end(), off.begin(), off.end());
                tail.insert(tail.end(), e.Value.begin(), e.Value.end());
                // The same rounding as in the size pass; otherwise data would no longer match
                // where the value really lands.
                if (tail.size() % 2) tail.push_back(0);
                data += (e.Value.size() + 1) & ~std::size_t(1);
            }
        }
        // Only IFD0 links onward, to IFD1; the other directories are reached through pointer tags
        // and end with 0.
        const Bytes next = U32(i == 0 && at[4] ? std::uint32_t(at[4]) : 0);
        table.insert(table.end(), next.begin(), next.end());
        out.insert(out.end(), table.begin(), table.end());
        out.insert(out.end(), tail.begin(), tail.end());
    }
    out.resize(thumbAt);
    out.insert(out.end(), Thumbnail.begin(), Thumbnail.end());
    return out;
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
    // An empty needle counts as found unless the haystack is empty too.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace vxtest
