#include "platform/IccText.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/LcmsContext.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

void Put(Bytes& b, const char* four) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(four[i]));
}

// A display profile (version 4) whose one tag is 'desc' with the given
// content; tagSize overrides the size the table gives it.
Bytes Profile(const Bytes& desc, std::uint32_t tagSize = 0) {
    Bytes p;
    Put(p, 0, 4);  // size, set below
    Put(p, "lcms");
    Put(p, 0x04300000, 4);
    Put(p, "mntr");
    Put(p, "RGB ");
    Put(p, "XYZ ");
    p.resize(36, 0);
    Put(p, "acsp");
    p.resize(68, 0);
    Put(p, 0xF6D6, 4);  // D50 illuminant
    Put(p, 0x10000, 4);
    Put(p, 0xD32D, 4);
    p.resize(128, 0);
    Put(p, 1, 4);
    Put(p, "desc");
    Put(p, 144, 4);
    Put(p, tagSize ? tagSize : desc.size(), 4);
    p.insert(p.end(), desc.begin(), desc.end());
    const std::uint32_t size = std::uint32_t(p.size());
    for (int i = 0; i < 4; ++i) p[std::size_t(i)] = std::uint8_t(size >> (24 - 8 * i));
    return p;
}

Bytes TextDescription(const std::string& text, std::uint32_t count) {
    Bytes d;
    Put(d, "desc");
    Put(d, 0, 4);
    Put(d, count, 4);
    d.insert(d.end(), text.begin(), text.end());
    d.push_back(0);
    return d;
}

struct Record {
    const char* language;
    std::u16string text;
};

// A multi-localized text; count overrides the number of records declared.
Bytes Mluc(const std::vector<Record>& records, std::uint32_t count = 0, std::uint32_t shift = 0) {
    Bytes d;
    Put(d, "mluc");
    Put(d, 0, 4);
    Put(d, count ? count : records.size(), 4);
    Put(d, 12, 4);
    std::uint32_t offset = std::uint32_t(16 + 12 * records.size());
    Bytes texts;
    for (const Record& r : records) {
        d.push_back(std::uint8_t(r.language[0]));
        d.push_back(std::uint8_t(r.language[1]));
        d.push_back('F');
        d.push_back('R');
        Put(d, 2 * r.text.size(), 4);
        Put(d, offset + texts.size() + shift, 4);
        for (const char16_t c : r.text) Put(texts, c, 2);
    }
    d.insert(d.end(), texts.begin(), texts.end());
    return d;
}

}  // namespace

TEST(IccText, DescriptionIsReadWithinItsTag) {
    struct Case {
        const char* name;
        Bytes profile;
        std::string description;
    };
    const Case cases[] = {
        {"version 2 text", Profile(TextDescription("sRGB IEC61966-2.1", 18)), "sRGB IEC61966-2.1"},
        {"version 2 text whose count passes the tag", Profile(TextDescription("abc", 4000)), ""},
        {"multi-localized, the French record first", Profile(Mluc({{"en", u"Display"}, {"fr", u"Écran"}})), "Écran"},
        {"multi-localized, English when there is no French", Profile(Mluc({{"de", u"Anzeige"}, {"en", u"Display"}})),
         "Display"},
        {"multi-localized, else the first record", Profile(Mluc({{"de", u"Anzeige"}})), "Anzeige"},
        {"a character outside the basic plane", Profile(Mluc({{"en", u"A\U0001F600"}})), "A\xF0\x9F\x98\x80"},
        // The first finding: 564 bytes declaring 33 554 433 records (lcms2
        // allocated and cleared 405 MB for them).
        {"records beyond the tag", Profile(Mluc({{"en", u"x"}}, 33554433)), ""},
        {"text beyond the tag", Profile(Mluc({{"en", u"x"}}, 0, 1000)), ""},
        {"tag beyond the profile", Profile(TextDescription("abc", 4), 100000), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vx::ReadIccDescription(c.profile), c.description);
    }
    const std::string longText(400, 'a');
    EXPECT_EQ(vx::ReadIccDescription(Profile(TextDescription(longText, 401))).size(), vx::kMaxIccDescriptionChars);
}

TEST(LcmsContext, AllocationsBeyondTheBudgetFailTheCall) {
    {
        vx::TLcmsContext lc;
        ASSERT_TRUE(lc);
        cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(lc.Get());
        ASSERT_NE(srgb, nullptr);
        EXPECT_GT(lc.InUse(), 0u);
        cmsCloseProfile(srgb);
        EXPECT_FALSE(lc.Refused());
    }
    // The record count of the first finding, read through lcms2 itself:
    // the budget refuses the records' table and the call fails.
    const Bytes hostile = Profile(Mluc({{"en", u"x"}}, 33554433));
    vx::TLcmsContext lc(std::size_t(16) << 20);
    ASSERT_TRUE(lc);
    cmsHPROFILE p = cmsOpenProfileFromMemTHR(lc.Get(), hostile.data(), cmsUInt32Number(hostile.size()));
    ASSERT_NE(p, nullptr);
    char text[256] = {0};
    EXPECT_EQ(cmsGetProfileInfoASCII(p, cmsInfoDescription, "fr", "FR", text, sizeof text), 0u);
    EXPECT_TRUE(lc.Refused());
    EXPECT_FALSE(lc.SystemOutOfMemory());
    EXPECT_LE(lc.InUse(), std::size_t(16) << 20);
    cmsCloseProfile(p);
}
