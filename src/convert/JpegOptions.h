// The output options as text: each option's value parsed with a French
// message for a bad one, and a builder that applies options by name and
// refuses contradictory ones, for the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/JpegOutput.h"
#include "platform/Errors.h"

namespace vx {

// A bad option value or a contradiction, with the message to show.
class EOptionError : public Exception {
public:
    using Exception::Exception;
};

// The largest picture side a JPEG file may have.
constexpr int kMaxJpegSide = 65500;

// Each raises EOptionError naming the option ("--max-size"...) and the value.
//
// A size in bytes: a number, decimal point or comma allowed, with an
// optional unit: none, o or B (bytes); k, K, ko, kB (1000 bytes); M, Mo, MB
// (1000000); Ki, Kio, KiB (1024); Mi, Mio, MiB (1048576). "200k" is 200000,
// "1.5M" 1500000. The result is rounded down and at least 1.
std::uint64_t ParseByteSize(const std::string& text, const std::string& option = "--max-size");
// A perceptual distance: a decimal number (point or comma) above 0, at most 100.
double ParseDistance(const std::string& text, const std::string& option = "--max-distance");
// "444", "422", "420" (also written 4:4:4...).
TChromaSubsampling ParseSubsampling(const std::string& text, const std::string& option = "--subsampling");
// A picture side: an integer from 1 to kMaxJpegSide.
int ParsePictureSide(const std::string& text, const std::string& option);
// A box "WxH" (x, X or the multiplication sign), both sides as ParsePictureSide.
TSize ParseBox(const std::string& text, const std::string& option = "--fit");
// "keep", "srgb", "drop".
TIccMode ParseIccMode(const std::string& text, const std::string& option = "--icc");
// "standard", "smallest", "smallest-perceptual".
TJpegEncoder ParseEncoder(const std::string& text, const std::string& option = "--encoder");
// "box", "lanczos3".
TResampler ParseResampler(const std::string& text, const std::string& option = "--resample");

// One output option of the command line.
struct TOutputOptionInfo {
    const char* Name;  // long name without the dashes
    bool TakesValue;
    const char* Value; // what the value looks like, for the help ("N", "WxH"...), empty for a switch
    const char* Help;  // French
};

// Applies the output options by name, in the order given, and resolves them:
//   reduction P | width N | height N | fit WxH | long-edge N   (one of them)
//   no-enlarge | enlarge, resample box|lanczos3,
//   progressive, optimize, subsampling 444|422|420, encoder standard|smallest|smallest-perceptual,
//   max-size SIZE, max-distance D, measure,
//   keep-metadata (EXIF, IPTC, XMP and ICC profile), strip-gps (the same
//   copy without GPS), icc keep|srgb|drop.
// fit and long-edge never enlarge unless enlarge is given; width and height
// do unless no-enlarge is. Without --icc a profile other than sRGB is
// converted to sRGB (TIccMode::Auto). --icc wins over the ICC part of
// --keep-metadata in whichever order they come. Quality and resolution are the caller's (Options().Quality, .Dpi).
class TOutputOptionParser {
public:
    // The options this parser knows.
    static const std::vector<TOutputOptionInfo>& Known();
    static const TOutputOptionInfo* Find(const std::string& name);

    // Applies one option (value ignored for a switch). Returns false when the
    // name is not one of Known(); raises EOptionError for a bad value or a
    // second resize mode.
    bool Apply(const std::string& name, const std::string& value = {});

    // The options so far, with Quality and Dpi as the caller set them.
    TJpegOutputOptions& Options();
    const TJpegOutputOptions& Options() const;

private:
    void SetMode(const std::string& name);
    void Resolve();
    TJpegOutputOptions options_;
    std::string modeOption_;  // the resize option given, empty for none
    bool keepMetadata_ = false;
    bool iccGiven_ = false;
    bool enlarge_ = false;
    bool noEnlarge_ = false;
    TIccMode icc_ = TIccMode::Auto;
};

}  // namespace vx
