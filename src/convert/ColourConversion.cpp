#include "convert/ColourConversion.h"

#include <lcms2.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "convert/MetadataCopy.h"
#include "platform/Errors.h"
#include "platform/IccText.h"
#include "platform/LcmsContext.h"
#include "platform/SafeMath.h"
#include "platform/Translation.h"

namespace vx {

namespace {


// One lcms2 context per use, through the bounded context of
// platform/LcmsContext.h (our memory budget, the error log silenced), and
// the objects made in it.
struct LcmsContext {
    TLcmsContext Bounded;
    cmsContext Ctx = Bounded.Get();
    cmsHPROFILE In = nullptr, Out = nullptr;
    cmsHTRANSFORM Transform = nullptr;
    LcmsContext() = default;
    ~LcmsContext() {
        if (Transform) cmsDeleteTransform(Transform);
        if (In) cmsCloseProfile(In);
        if (Out) cmsCloseProfile(Out);
    }
    // A step that failed because the system had no memory left is the
    // program's out-of-memory error, not a profile to warn about.
    void CheckMemory() const {
        if (Bounded.SystemOutOfMemory()) throw EOutOfMemory();
    }
    LcmsContext(const LcmsContext&) = delete;
    LcmsContext& operator=(const LcmsContext&) = delete;
};

// The pixel layout lcms2 reads a 24-bit picture with under a profile of
// this colour space; 0 for spaces the pixels cannot be in. Gray profiles
// read the first byte of each blue-green-red pixel (the three are equal in
// a gray picture) and skip the other two.
cmsUInt32Number InputFormat(std::uint32_t colourSpace) {
    if (colourSpace == IccSignature("RGB ")) return TYPE_BGR_8;
    if (colourSpace == IccSignature("GRAY")) return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);
    return 0;
}

// The transform from a checked profile to sRGB; empty Transform when lcms2
// refuses it, with the reason in why.
void OpenToSrgb(LcmsContext& lc, std::span<const std::uint8_t> icc, cmsUInt32Number inFormat, std::string& why) {
    if (!lc.Ctx) { why = "lcms2 indisponible"; return; }
    lc.In = cmsOpenProfileFromMemTHR(lc.Ctx, icc.data(), ReadIccHeader(icc).Size);
    lc.Out = cmsCreate_sRGBProfileTHR(lc.Ctx);
    if (!lc.In || !lc.Out) {
        lc.CheckMemory();
        why = "profil illisible";
        return;
    }
    lc.Transform = cmsCreateTransformTHR(lc.Ctx, lc.In, inFormat, lc.Out, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    if (!lc.Transform) {
        lc.CheckMemory();
        why = "transformation vers sRGB impossible";
    }
}

}  // namespace

void ConvertToSrgb(TBitmap& picture, std::span<const std::uint8_t> icc, std::vector<std::string>& warnings) {
    if (icc.empty() || picture.Empty()) return;
    auto refuse = [&](const std::string& why) { warnings.push_back(TrFormat("profil ICC non appliqué : %s", {why})); };
    if (const std::string problem = CheckIccProfile(icc); !problem.empty()) return refuse(problem);
    const TIccHeader h = ReadIccHeader(icc);
    const cmsUInt32Number inFormat = InputFormat(h.ColourSpace);
    if (inFormat == 0)
        return refuse(
            TrFormat("espace %s non pris en charge (les pixels sont déjà en RVB)", {IccSignatureText(h.ColourSpace)}));
    if (picture.PixelFormat() != TPixelFormat::pf24bit) picture.SetPixelFormat(TPixelFormat::pf24bit);
    LcmsContext lc;
    std::string why;
    OpenToSrgb(lc, icc, inFormat, why);
    if (!lc.Transform) return refuse(why);
    const std::size_t rowBytes = CheckedMul(std::size_t(picture.Width()), 3);
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < picture.Height(); ++y) {
        std::uint8_t* line = picture.ScanLine(y);
        std::memcpy(row.data(), line, rowBytes);
        cmsDoTransform(lc.Transform, row.data(), line, cmsUInt32Number(picture.Width()));
    }
}

namespace {

// The answers of IsSrgbEquivalent for the last profiles seen: the files of a
// batch mostly share one profile (a camera's, a phone's), which is then
// tested once. Keyed by the profile's bytes (a 64-bit FNV-1a hash and the
// size; a false match needs both to agree).
struct TSrgbAnswers {
    struct Entry {
        std::uint64_t Hash = 0;
        std::size_t Size = 0;
        bool Srgb = false;
    };
    std::mutex Lock;
    std::vector<Entry> Entries;  // newest last, at most kKept
    static constexpr std::size_t kKept = 16;
};
TSrgbAnswers& SrgbAnswers() {
    static TSrgbAnswers answers;
    return answers;
}

std::uint64_t Fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

bool TestSrgbEquivalent(std::span<const std::uint8_t> icc, cmsUInt32Number inFormat) {
    LcmsContext lc;
    std::string why;
    if (!lc.Ctx) return false;
    lc.In = cmsOpenProfileFromMemTHR(lc.Ctx, icc.data(), ReadIccHeader(icc).Size);
    lc.Out = cmsCreate_sRGBProfileTHR(lc.Ctx);
    if (!lc.In || !lc.Out) return false;
    // Not optimised: a few hundred pixels cost less than building the
    // optimised pipeline.
    lc.Transform = cmsCreateTransformTHR(lc.Ctx, lc.In, inFormat, lc.Out, TYPE_BGR_8, INTENT_PERCEPTUAL,
                                         cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (!lc.Transform) return false;
    // A 9 x 9 x 9 grid of blue-green-red pixels, corners and greys included
    // (a gray profile reads the first byte of each).
    constexpr int kSteps = 9;
    std::vector<std::uint8_t> in, out(std::size_t(kSteps) * kSteps * kSteps * 3);
    for (int b = 0; b < kSteps; ++b)
        for (int g = 0; g < kSteps; ++g)
            for (int r = 0; r < kSteps; ++r)
                for (int v : {b, g, r}) in.push_back(std::uint8_t(std::min(255, v * 32)));
    cmsDoTransform(lc.Transform, in.data(), out.data(), cmsUInt32Number(in.size() / 3));
    const bool gray = ReadIccHeader(icc).ColourSpace == IccSignature("GRAY");
    for (std::size_t i = 0; i < in.size(); i += 3)
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(int(out[i + c]) - int(in[gray ? i : i + c])) > 1) return false;
    return true;
}

}  // namespace

bool IsSrgbEquivalent(std::span<const std::uint8_t> icc) {
    if (!CheckIccProfile(icc).empty()) return false;
    const cmsUInt32Number inFormat = InputFormat(ReadIccHeader(icc).ColourSpace);
    if (inFormat == 0) return false;
    const std::span<const std::uint8_t> profile = icc.first(ReadIccHeader(icc).Size);
    const std::uint64_t hash = Fnv1a(profile);
    TSrgbAnswers& answers = SrgbAnswers();
    {
        std::lock_guard<std::mutex> hold(answers.Lock);
        for (const TSrgbAnswers::Entry& e : answers.Entries)
            if (e.Hash == hash && e.Size == profile.size()) return e.Srgb;
    }
    const bool srgb = TestSrgbEquivalent(profile, inFormat);
    std::lock_guard<std::mutex> hold(answers.Lock);
    if (answers.Entries.size() == TSrgbAnswers::kKept) answers.Entries.erase(answers.Entries.begin());
    answers.Entries.push_back({hash, profile.size(), srgb});
    return srgb;
}

void ApplyIccMode(TBitmap& picture, std::span<const std::uint8_t> icc, TIccMode mode,
                  std::vector<std::string>& warnings) {
    if (icc.empty()) return;
    if (mode == TIccMode::Srgb) return ConvertToSrgb(picture, icc, warnings);
    if (mode != TIccMode::Auto) return;
    // A profile the checks refuse is named; one of another colour space is
    // left alone, as before this step existed.
    if (const std::string problem = CheckIccProfile(icc); !problem.empty()) {
        warnings.push_back(TrFormat("profil ICC non appliqué : %s", {problem}));
        return;
    }
    if (InputFormat(ReadIccHeader(icc).ColourSpace) == 0 || IsSrgbEquivalent(icc)) return;
    ConvertToSrgb(picture, icc, warnings);
}

std::string IccProfileDescription(std::span<const std::uint8_t> icc) {
    // Our own bounded reader: lcms2 allocated and cleared every record an
    // mluc tag declared before reading one.
    if (icc.empty() || !CheckIccProfile(icc).empty()) return {};
    return ReadIccDescription(icc);
}

}  // namespace vx
