#include "common/ColourTestUtil.h"

#include <lcms2.h>

#include <cmath>
#include <stdexcept>

namespace vxtest {

namespace {

struct Transform {
    cmsHPROFILE in = nullptr, out = nullptr;
    cmsHTRANSFORM t = nullptr;
    ~Transform() {
        if (t) cmsDeleteTransform(t);
        if (in) cmsCloseProfile(in);
        if (out) cmsCloseProfile(out);
    }
};

std::array<double, 3> Lab(Rgb p) {
    Transform x;
    x.in = cmsCreate_sRGBProfile();
    x.out = cmsCreateLab4Profile(nullptr);
    x.t = cmsCreateTransform(x.in, TYPE_RGB_8, x.out, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (!x.t) throw std::runtime_error("no sRGB to Lab transform");
    cmsCIELab lab{};
    cmsDoTransform(x.t, p.data(), &lab, 1);
    return {lab.L, lab.a, lab.b};
}

}  // namespace

Rgb ToSrgb(const std::vector<std::uint8_t>& icc, Rgb pixel) {
    Transform x;
    x.in = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    x.out = cmsCreate_sRGBProfile();
    if (!x.in || !x.out) throw std::runtime_error("profile does not open");
    x.t = cmsCreateTransform(x.in, TYPE_RGB_8, x.out, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (!x.t) throw std::runtime_error("no transform to sRGB");
    Rgb out{};
    cmsDoTransform(x.t, pixel.data(), out.data(), 1);
    return out;
}

double DeltaE76(Rgb a, Rgb b) {
    const auto la = Lab(a), lb = Lab(b);
    return std::sqrt((la[0] - lb[0]) * (la[0] - lb[0]) + (la[1] - lb[1]) * (la[1] - lb[1]) +
                     (la[2] - lb[2]) * (la[2] - lb[2]));
}

}  // namespace vxtest
