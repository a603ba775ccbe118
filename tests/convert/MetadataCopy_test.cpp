#include <gtest/gtest.h>

#include <cstring>

#include "common/TestUtil.h"
#include "convert/Exiv2Adapter.h"
#include "convert/ExifStructure.h"
#include "convert/MetadataCopy.h"
#include "convert/OutputTestUtil.h"

using namespace vx;
using vxtest::Bytes;
using vxtest::Contains;
using vxtest::ExifBlock;

namespace {

// These 24 bytes occur once in a built block, so a plain byte search gives the note's position. In
// CameraBlock's layout that is offset 196 in either byte order.
const Bytes kMakerNote = {'M', 'A', 'K', 'E', 'R', 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                          0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 'N', 'O', 'T', 'E'};
// The 300 pattern bytes bring the thumbnail to 309 bytes, between JPEG's start (FF D8) and end (FF
// D9) markers.
const Bytes kThumbnail = [] {
    Bytes t = {0xFF, 0xD8, 'T', 'H', 'U', 'M', 'B'};
    for (int i = 0; i < 300; ++i) t.push_back(std::uint8_t(i * 7 + 3));
    t.push_back(0xFF);
    t.push_back(0xD9);
    return t;
}();

// A camera's block: orientation 6, 72 dpi, pixel dimensions of the original
// (one SHORT, one LONG), a maker note, an Interop IFD, a GPS position and a
// JPEG thumbnail in IFD1.
ExifBlock CameraBlock(bool bigEndian) {
    ExifBlock b;
    // The byte order has to be set before any value is made: Short, Long and Rational encode with
    // the current BigEndian at once, and Build does not convert values afterwards.
    b.BigEndian = bigEndian;
    b.Ifd0 = {b.Ascii(0x010F, "Camera"), b.Short(0x0112, 6), {0x011A, 5, 1, b.Rational(72, 1)},
              {0x011B, 5, 1, b.Rational(72, 1)}, b.Short(0x0128, 2)};
    b.Exif = {{0x829A, 5, 1, b.Rational(1, 250)}, b.Short(0xA002, 4000), b.Long(0xA003, 3000),
              {0x927C, 7, std::uint32_t(kMakerNote.size()), kMakerNote}};
    b.Interop = {b.Ascii(0x0001, "R98")};
    Bytes lat;
    // Degrees, minutes and seconds as three rationals: 48/1, 51/1 and 2957/100, that is 48° 51'
    // 29.57". At 8 bytes each they give the 24 bytes that the tag's count of 3 stands for. The
    // first pair names its type so that the list's type can be deduced.
    for (auto [n, d] : {std::pair{48u, 1u}, {51u, 1u}, {2957u, 100u}}) {
        const Bytes r = b.Rational(n, d);
        lat.insert(lat.end(), r.begin(), r.end());
    }
    b.Gps = {{0x0000, 1, 4, {2, 3, 0, 0}}, b.Ascii(0x0001, "N"), {0x0002, 5, 3, lat}};
    b.Ifd1 = {b.Short(0x0103, 6)};
    b.Thumbnail = kThumbnail;
    return b;
}

// Index 2 relies on the order in which CameraBlock lists the GPS tags. Build sorts copies of the
// lists, so the index still holds after a build.
Bytes GpsLatitude(const ExifBlock& b) { return b.Gps[2].Value; }

// Reads an unsigned value from an IFD that was parsed out of the same bytes. A missing tag fails
// the expectation and yields 0 instead of dereferencing a null entry, so the test goes on to its
// other checks.
std::uint32_t Value(const Bytes& tiff, const TExifIfd& ifd, std::uint16_t tag) {
    const TExifStructure s = ReadExifStructure(tiff);
    const TExifEntry* e = ifd.Find(tag);
    std::uint32_t v = 0;
    EXPECT_TRUE(e && ExifUnsigned(tiff, s, *e, v)) << "tag " << tag;
    return v;
}

// Offset of the first match. A needle that does not occur gives haystack.size(), not a negative or
// special value.
std::size_t Find(const Bytes& haystack, const Bytes& needle) {
    return std::size_t(std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) - haystack.begin());
}

}  // namespace

TEST(ExifRewrite, UpdatesTheBlockInPlaceForTheConvertedPicture) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        const ExifBlock block = CameraBlock(big);
        const Bytes in = block.Build();
        TExifEdit edit;
        edit.PixelWidth = 800;
        edit.PixelHeight = 70000;  // above a SHORT: becomes a LONG
        edit.Dpi = 300;
        const Bytes out = RewriteExifBlock(in, edit);
        const TExifStructure s = ReadExifStructure(out);
        EXPECT_EQ(s.BigEndian, big);
        EXPECT_EQ(Value(out, s.Ifd0, exiftag::Orientation), 1u);
        EXPECT_EQ(Value(out, s.Exif, exiftag::PixelXDimension), 800u);
        EXPECT_EQ(s.Exif.Find(exiftag::PixelXDimension)->Type, 3);
        EXPECT_EQ(Value(out, s.Exif, exiftag::PixelYDimension), 70000u);
        EXPECT_EQ(s.Exif.Find(exiftag::PixelYDimension)->Type, 4);
        EXPECT_EQ(Value(out, s.Ifd0, exiftag::ResolutionUnit), 2u);
        const TExifEntry* xres = s.Ifd0.Find(exiftag::XResolution);
        ASSERT_NE(xres, nullptr);
        EXPECT_EQ(Bytes(out.begin() + std::ptrdiff_t(xres->DataPos), out.begin() + std::ptrdiff_t(xres->DataPos + 8)),
                  block.Rational(300, 1));
        // The thumbnail is gone, bytes included; the file ends with what is used.
        EXPECT_EQ(s.Ifd0.Next, 0u);
        EXPECT_EQ(s.Ifd1.Pos, 0u);
        EXPECT_FALSE(Contains(out, Bytes(kThumbnail.begin() + 2, kThumbnail.begin() + 40)));
        EXPECT_LT(out.size(), in.size() - kThumbnail.size());
        // The rest stays where it was: the maker note's own offsets still hold.
        EXPECT_EQ(Find(out, kMakerNote), Find(in, kMakerNote));
        EXPECT_NE(s.Interop.Pos, 0u);
        EXPECT_NE(s.Gps.Pos, 0u);
        EXPECT_TRUE(Contains(out, GpsLatitude(block)));
    }
}

TEST(ExifRewrite, StripsTheGpsDirectoryAndItsValues) {
    const ExifBlock block = CameraBlock(false);
    TExifEdit edit;
    edit.StripGps = true;
    const Bytes out = RewriteExifBlock(block.Build(), edit);
    const TExifStructure s = ReadExifStructure(out);
    EXPECT_EQ(s.Gps.Pos, 0u);
    EXPECT_EQ(s.Ifd0.Find(exiftag::GpsIfd), nullptr);
    EXPECT_FALSE(Contains(out, GpsLatitude(block)));
    EXPECT_NE(s.Ifd0.Find(0x010F), nullptr);  // the other tags stay
    EXPECT_TRUE(Contains(out, kMakerNote));
}

TEST(ExifRewrite, KeepsTheOrientationOfPixelsNotTurned) {
    TExifEdit edit;
    edit.ResetOrientation = false;
    const Bytes out = RewriteExifBlock(CameraBlock(true).Build(), edit);
    EXPECT_EQ(Value(out, ReadExifStructure(out).Ifd0, exiftag::Orientation), 6u);
}

TEST(ExifRewrite, RemovesAnotherFilesLayoutAndEmbeddedBlocks) {
    // A TIFF file's IFD0: strips, samples, an ICC profile and an XMP packet.
    ExifBlock b;
    const Bytes icc(200, 0xC5), xmp(150, 0xD6);
    b.Ifd0 = {b.Long(0x0100, 4000), b.Long(0x0101, 3000), {0x0111, 4, 2, b.U32(1000)}, b.Short(0x0115, 3),
              {0x0117, 4, 1, b.U32(5000)}, {0x8773, 7, std::uint32_t(icc.size()), icc},
              {0x02BC, 1, std::uint32_t(xmp.size()), xmp}, b.Ascii(0x0131, "Editor")};
    b.Ifd0[2].Value = b.U32(1000);
    const Bytes more = b.U32(2000);
    b.Ifd0[2].Value.insert(b.Ifd0[2].Value.end(), more.begin(), more.end());
    const Bytes out = RewriteExifBlock(b.Build(), {});
    const TExifStructure s = ReadExifStructure(out);
    ASSERT_EQ(s.Ifd0.Entries.size(), 1u);
    EXPECT_EQ(s.Ifd0.Entries[0].Tag, 0x0131);
    EXPECT_FALSE(Contains(out, Bytes(16, 0xC5)));
    EXPECT_FALSE(Contains(out, Bytes(16, 0xD6)));
}

TEST(ExifRewrite, RefusesMalformedBlocks) {
    auto patched = [](std::size_t at, Bytes bytes) {
        Bytes b = CameraBlock(false).Build();
        std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    // IFD0 starts at 8; its first entry's type is at 12, count at 14, value at 18.
    ExifBlock loop;
    loop.Ifd0 = {loop.Long(0x8769, 8)};  // the Exif IFD is IFD0 itself
    ExifBlock shortPointer;
    shortPointer.Ifd0 = {shortPointer.Short(0x8769, 8)};
    ExifBlock huge;  // still above an APP1 segment once rewritten
    huge.Exif = {{0x927C, 7, 70000, Bytes(70000, 1)}};
    struct Case {
        const char* name;
        Bytes block;
    };
    const Case cases[] = {
        {"too short", {'I', 'I', 42, 0, 8}},
        {"byte order", patched(0, {'X', 'X'})},
        {"magic", patched(2, {43, 0})},
        {"IFD0 beyond the end", patched(4, {0xFF, 0xFF, 0, 0})},
        {"entry count beyond the end", patched(8, {0xFF, 0x00})},
        {"unknown type", patched(12, {99, 0})},
        {"value beyond the end", patched(14, {0xFF, 0xFF, 0, 0})},
        {"value count overflowing", patched(14, {0xFF, 0xFF, 0xFF, 0xFF})},
        // Edited in place, a value over a table would break the table.
        {"value over IFD0", patched(18, {10, 0, 0, 0})},
        {"value over the header", patched(18, {2, 0, 0, 0})},
        {"IFD reached twice", loop.Build()},
        {"pointer not a LONG", shortPointer.Build()},
        {"too large", huge.Build()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(RewriteExifBlock(c.block, {}), EExifError);
        // Through the copy: a warning and no segment.
        TPictureMetadata m;
        m.Exif = c.block;
        TMetadataOptions o;
        o.Exif = true;
        std::vector<std::string> warnings;
        EXPECT_TRUE(PrepareOutputMetadata(m, o, 10, 10, -1, warnings).Segments.empty());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("EXIF non copié : ", 0), 0u) << warnings[0];
    }
}

TEST(ExifRewrite, AnUnreadableThumbnailDirectoryIsDroppedAlone) {
    Bytes b = CameraBlock(false).Build();
    const TExifStructure s = ReadExifStructure(b);
    // IFD0's next-IFD offset points past the end.
    const std::size_t next = s.Ifd0.End() - 4;
    b[next] = 0xF0;
    b[next + 1] = 0xFF;
    const Bytes out = RewriteExifBlock(b, {});
    EXPECT_EQ(ReadExifStructure(out).Ifd0.Next, 0u);
    EXPECT_TRUE(Contains(out, kMakerNote));
}

TEST(ExifRewrite, AcceptsTheApp1Prefix) {
    // The six bytes that precede the TIFF header in a JPEG's APP1 segment; a source may hand over
    // its block with or without them.
    Bytes withPrefix = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = CameraBlock(false).Build();
    withPrefix.insert(withPrefix.end(), tiff.begin(), tiff.end());
    TPictureMetadata m;
    m.Exif = withPrefix;
    TMetadataOptions o;
    o.Exif = true;
    std::vector<std::string> warnings;
    const TOutputMetadata out = PrepareOutputMetadata(m, o, 10, 10, -1, warnings);
    ASSERT_EQ(out.Segments.size(), 1u);
    EXPECT_TRUE(warnings.empty());
    // One prefix, not two.
    EXPECT_EQ(Bytes(out.Segments[0].Data.begin() + 6, out.Segments[0].Data.begin() + 8), (Bytes{'I', 'I'}));
}

TEST(XmpCopy, EditsOrientationDimensionsAndGps) {
    const std::string head =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'"
        " xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'";
    const std::string tail = "</rdf:Description></rdf:RDF></x:xmpmeta>";
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"attributes",
         head + " tiff:Orientation=\"6\" exif:PixelXDimension=\"4000\"\n"
                "  exif:PixelYDimension='3000' exif:GPSLatitude=\"48,51.5N\" exif:GPSLongitude='2,21.1E'"
                " exif:DateTimeOriginal=\"2024-05-01\">" + tail,
         {"tiff:Orientation=\"1\"", "exif:PixelXDimension=\"320\"", "exif:PixelYDimension=\"240\"",
          "exif:DateTimeOriginal=\"2024-05-01\""},
         {"GPS", "48,51"}},
        {"elements",
         head + "><tiff:Orientation>8</tiff:Orientation>"
                "<exif:PixelXDimension>4000</exif:PixelXDimension><exif:GPSLatitude>48,51.5N</exif:GPSLatitude>"
                "<exif:GPSTimeStamp>2024-05-01T12:00:00Z</exif:GPSTimeStamp>"
                "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Trip</rdf:li></rdf:Alt></dc:title>" + tail,
         {"tiff:Orientation=\"1\"", "exif:PixelXDimension=\"320\"", "Trip"},
         {"GPS", "12:00"}},
        // Only whole names: a longer name that starts like one is left alone,
        // and a property the packet lacks is not added.
        {"longer names", head + " tiff:OrientationNote=\"6\">" + tail, {"tiff:OrientationNote=\"6\""},
         {"tiff:Orientation=", "PixelXDimension"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TExifEdit edit;
        edit.PixelWidth = 320;
        edit.PixelHeight = 240;
        edit.StripGps = true;
        std::string out = RewriteXmpPacket(c.in, edit);
        for (const std::string& p : c.present) EXPECT_NE(out.find(p), std::string::npos) << p << "\n" << out;
        for (const std::string& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << a << "\n" << out;
        // Through the copy: one APP1 segment with the identifier and the packet.
        TPictureMetadata m;
        m.Xmp.assign(c.in.begin(), c.in.end());
        TMetadataOptions o;
        o.Xmp = true;
        o.StripGps = true;
        std::vector<std::string> warnings;
        const TOutputMetadata blocks = PrepareOutputMetadata(m, o, 320, 240, -1, warnings);
        EXPECT_TRUE(warnings.empty());
        ASSERT_EQ(blocks.Segments.size(), 1u);
        EXPECT_EQ(std::string(blocks.Segments[0].Data.begin() + 29, blocks.Segments[0].Data.end()),
                  out);
    }
    // GPS only in a comment is no property: nothing to remove, the packet reads.
    TExifEdit strip;
    strip.StripGps = true;
    EXPECT_NO_THROW(RewriteXmpPacket(head + "><!-- exif:GPSLatitude 48 -->" + tail, strip));
    // A packet the XMP parser refuses is an error the copy turns into a warning.
    for (const std::string& bad : {head + " tiff:Orientation='6'>", std::string("<x:xmpmeta><a:b/></x:xmpmeta>")}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(RewriteXmpPacket(bad, strip), EExifError);
        TPictureMetadata m;
        m.Xmp.assign(bad.begin(), bad.end());
        TMetadataOptions o;
        o.Xmp = true;
        std::vector<std::string> warnings;
        EXPECT_TRUE(PrepareOutputMetadata(m, o, 1, 1, -1, warnings).Segments.empty());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("XMP non copié : ", 0), 0u) << warnings[0];
    }
}

TEST(XmpCopy, ChecksThePacket) {
    const std::string good = "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'>\xC3\xA9t\xC3\xA9</x:xmpmeta>";
    // An empty string means the packet is accepted; otherwise the result is the reason for
    // refusing it.
    EXPECT_EQ(CheckXmpPacket(good), "");
    struct Case {
        const char* name;
        std::string packet;
    };
    // C3 must be followed by a continuation byte and 28 is none; C0 AF is a two-byte form of "/";
    // E2 82 lacks its third byte. The zero-byte case passes its length, 11 + 1 + 12 = 24, because
    // the text would otherwise end at the zero. In the last case the 11-byte tag takes the packet
    // over kMaxXmpBytes.
    const Case bad[] = {
        {"invalid UTF-8", "<x:xmpmeta>\xC3\x28</x:xmpmeta>"},
        {"overlong UTF-8", "<x:xmpmeta>\xC0\xAF</x:xmpmeta>"},
        {"truncated UTF-8", "<x:xmpmeta>\xE2\x82"},
        {"zero byte", std::string("<x:xmpmeta>\0</x:xmpmeta>", 24)},
        {"not XMP", "hello"},
        {"too large", "<x:xmpmeta>" + std::string(kMaxXmpBytes, ' ')},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(CheckXmpPacket(c.packet), "");
        TPictureMetadata m;
        m.Xmp.assign(c.packet.begin(), c.packet.end());
        TMetadataOptions o;
        o.Xmp = true;
        std::vector<std::string> warnings;
        EXPECT_TRUE(PrepareOutputMetadata(m, o, 1, 1, -1, warnings).Segments.empty());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("XMP non copié : ", 0), 0u);
    }
}

TEST(IccCopy, ChecksTheProfile) {
    const Bytes srgb = vxtest::SrgbProfile();
    // Guarantees that the slice of 100 bytes and the patches up to offset 139 stay inside the
    // profile.
    ASSERT_GT(srgb.size(), 200u);
    EXPECT_EQ(CheckIccProfile(srgb), "");
    auto patched = [&](std::size_t at, Bytes bytes) {
        Bytes b = srgb;
        std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    const std::uint32_t size = std::uint32_t(srgb.size());
    // ICC numbers are big-endian, whatever the machine, so the size is split by hand.
    const Bytes sizePlusOne = {std::uint8_t((size + 1) >> 24), std::uint8_t((size + 1) >> 16),
                               std::uint8_t((size + 1) >> 8), std::uint8_t(size + 1)};
    struct Case {
        const char* name;
        Bytes profile;
    };
    // Each patch hits one header or table field: size at 0, class at 12, signature at 36, tag
    // count at 128 and the first tag's offset at 136. A count of 00 01 00 00 means 65536 tags of
    // 12 bytes each, far more than the profile holds.
    const Case bad[] = {
        {"truncated", Bytes(srgb.begin(), srgb.begin() + 100)},
        {"declared size above the bytes", patched(0, sizePlusOne)},
        {"declared size below the header", patched(0, {0, 0, 0, 64})},
        {"no signature", patched(36, {'x', 's', 'p', 'a'})},
        {"device link", patched(12, {'l', 'i', 'n', 'k'})},
        {"tag table beyond the profile", patched(128, {0, 1, 0, 0})},
        {"tag beyond the profile", patched(136, {0x7F, 0, 0, 0})},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(CheckIccProfile(c.profile), "");
        TPictureMetadata m;
        m.Icc = c.profile;
        TMetadataOptions o;
        o.Icc = TIccMode::Keep;
        std::vector<std::string> warnings;
        EXPECT_TRUE(PrepareOutputMetadata(m, o, 1, 1, -1, warnings).Icc.empty());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("profil ICC non copié : ", 0), 0u);
    }
    // A valid profile of another colour space does not describe RGB pixels.
    TPictureMetadata gray;
    gray.Icc = vxtest::LinearGrayProfile();
    TMetadataOptions keep;
    keep.Icc = TIccMode::Keep;
    std::vector<std::string> warnings;
    EXPECT_TRUE(PrepareOutputMetadata(gray, keep, 1, 1, -1, warnings).Icc.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("GRAY"), std::string::npos);
    // Bytes after the declared size are not copied.
    TPictureMetadata padded;
    padded.Icc = srgb;
    padded.Icc.resize(srgb.size() + 10, 0xEE);
    // The list still holds the warning about the gray profile, which would make the last check
    // fail.
    warnings.clear();
    EXPECT_EQ(PrepareOutputMetadata(padded, keep, 1, 1, -1, warnings).Icc, srgb);
    EXPECT_TRUE(warnings.empty());
}

TEST(IccCopy, ConvertsPixelsToSrgb) {
    auto grayPixel = [](std::uint8_t v) {
        TBitmap b(2, 1, TPixelFormat::pf24bit);
        // Two pixels of three bytes each, all set to the same value.
        std::memset(b.ScanLine(0), v, 6);
        return b;
    };
    struct Case {
        const char* name;
        Bytes profile;
        int expected;  // the channels' value after conversion
        bool warns;
    };
    // 128 in linear light is 188 once sRGB-encoded.
    Bytes cmyk = vxtest::SrgbProfile();
    // Only the colour space field at offset 16 changes; the rest remains the sRGB profile.
    std::copy_n("CMYK", 4, cmyk.begin() + 16);
    // 128/255 is 0.502 in linear light, and the sRGB curve turns that into about 0.737, or 188.
    // Where a profile cannot be applied the pixels must keep their 128 and a warning is due;
    // having no profile at all is normal and gives none.
    const Case cases[] = {
        {"linear RGB", vxtest::LinearRgbProfile(), 188, false},
        {"linear gray", vxtest::LinearGrayProfile(), 188, false},
        {"sRGB itself", vxtest::SrgbProfile(), 128, false},
        {"no profile", {}, 128, false},
        {"CMYK", cmyk, 128, true},
        {"malformed", Bytes(40, 1), 128, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap b = grayPixel(128);
        std::vector<std::string> warnings;
        ConvertToSrgb(b, c.profile, warnings);
        // One step of tolerance leaves room for rounding in the colour conversion.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(b.ScanLine(0)[i], c.expected, 1);
        EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            ASSERT_FALSE(warnings.empty());
            EXPECT_EQ(warnings[0].rfind("profil ICC non appliqué : ", 0), 0u);
        }
    }
}

TEST(MetadataSummary, TellsWhatAFileCarries) {
    TPictureMetadata m;
    m.Exif = CameraBlock(true).Build();
    m.Icc = vxtest::SrgbProfile();
    // Four bytes are enough here: HasXmp is expected for a packet that holds no properties.
    m.Xmp = {'<', 'x', '/', '>'};
    const TMetadataSummary s = SummarizeMetadata(m);
    EXPECT_TRUE(s.HasExif && s.HasXmp && s.HasIcc && s.HasGps);
    // m.Orientation is not set yet, so the 6 comes from the EXIF block.
    EXPECT_EQ(s.Orientation, 6);
    EXPECT_EQ(s.IccDescription, "sRGB built-in");
    // The reader's own orientation wins; nothing at all gives an empty summary.
    m.Orientation = 3;
    EXPECT_EQ(SummarizeMetadata(m).Orientation, 3);
    const TMetadataSummary none = SummarizeMetadata({});
    EXPECT_FALSE(none.HasExif || none.HasXmp || none.HasIcc || none.HasGps);
    EXPECT_EQ(none.Orientation, 0);
}

namespace {

// An IPTC-NAA dataset: marker, record, dataset number, 16-bit length, value.
Bytes IptcDataset(std::uint8_t record, std::uint8_t dataset, const std::string& value) {
    Bytes d = {0x1C, record, dataset, std::uint8_t(value.size() >> 8), std::uint8_t(value.size())};
    for (char ch : value) d.push_back(std::uint8_t(ch));
    return d;
}

// A Photoshop image resource: "8BIM", id, empty name, size, data (even).
Bytes ImageResource(std::uint16_t id, const Bytes& data) {
    Bytes r = {'8', 'B', 'I', 'M', std::uint8_t(id >> 8), std::uint8_t(id), 0, 0};
    for (int shift = 24; shift >= 0; shift -= 8) r.push_back(std::uint8_t(data.size() >> shift));
    r.insert(r.end(), data.begin(), data.end());
    if (data.size() & 1) r.push_back(0);
    return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(IptcCopy, KeepsTheRecordsAloneInOneSegment) {
    const Bytes records = Concat({IptcDataset(2, 0, std::string("\0\4", 2)), IptcDataset(2, 90, "Paris"),
                                  IptcDataset(2, 116, "(c) Anne Martin"), IptcDataset(2, 120, "Feu d'artifice")});
    // A preview larger than a segment before the records, as photo editors
    // write them (joined from several APP13 segments by the reader).
    const Bytes preview = ImageResource(0x040C, Bytes(70000, 0x5A));
    struct Case {
        const char* name;
        Bytes block;
    };
    const Case cases[] = {
        {"image resources", ImageResource(0x0404, records)},
        {"after a large preview", Concat({preview, ImageResource(0x0404, records)})},
        {"bare records", records},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPictureMetadata m;
        m.Iptc = c.block;
        TMetadataOptions o;
        o.Iptc = true;
        std::vector<std::string> warnings;
        const TOutputMetadata out = PrepareOutputMetadata(m, o, 10, 10, -1, warnings);
        EXPECT_TRUE(warnings.empty()) << warnings[0];
        ASSERT_EQ(out.Segments.size(), 1u);
        const TJpegSegment& s = out.Segments[0];
        EXPECT_EQ(s.Marker, 0xED);
        EXPECT_LE(s.Data.size(), 65533u);
        ASSERT_GT(s.Data.size(), 14u);
        EXPECT_EQ(std::string(s.Data.begin(), s.Data.begin() + 14), std::string("Photoshop 3.0\0", 14));
        for (const char* value : {"Paris", "(c) Anne Martin", "Feu d'artifice"})
            EXPECT_TRUE(Contains(s.Data, Bytes(value, value + std::strlen(value)))) << value;
        EXPECT_FALSE(Contains(s.Data, Bytes(64, 0x5A)));
        // The written block reads again.
        EXPECT_NO_THROW(RewriteIptcBlock(Bytes(s.Data.begin() + 14, s.Data.end())));
    }
    // Not copied unless asked.
    TPictureMetadata m;
    m.Iptc = ImageResource(0x0404, records);
    std::vector<std::string> warnings;
    EXPECT_TRUE(PrepareOutputMetadata(m, TMetadataOptions{}, 10, 10, -1, warnings).Segments.empty());
}

TEST(IptcCopy, RefusesWhatDoesNotRead) {
    Bytes longRecord = IptcDataset(2, 90, "Paris");
    longRecord[3] = 0x7F;  // a length far beyond the block
    Bytes truncated = ImageResource(0x0404, IptcDataset(2, 90, "Paris"));
    truncated.resize(truncated.size() - 6);  // the resource's size beyond the bytes
    struct Case {
        const char* name;
        Bytes block;
    };
    const Case cases[] = {
        {"no IPTC resource", ImageResource(0x040C, Bytes(20, 1))},
        {"a record beyond its block", ImageResource(0x0404, longRecord)},
        {"a resource beyond the block", truncated},
        {"only empty values", ImageResource(0x0404, IptcDataset(2, 90, ""))},
        {"no records at all", Bytes(40, 0)},
        {"too large", Concat({Bytes(kMaxIptcSourceBytes, 0), Bytes{1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(RewriteIptcBlock(c.block), EExifError);
        TPictureMetadata m;
        m.Iptc = c.block;
        TMetadataOptions o;
        o.Iptc = true;
        std::vector<std::string> warnings;
        EXPECT_TRUE(PrepareOutputMetadata(m, o, 1, 1, -1, warnings).Segments.empty());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("IPTC non copié : ", 0), 0u) << warnings[0];
    }
}
