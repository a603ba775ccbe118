#include "platform/MetafilePlayer.h"

#include "platform/Streams.h"

namespace vx {

bool ReadMetafileHeader(const std::uint8_t* data, std::size_t size, TMetafileHeaderInfo& info) {
    try {
        ByteReader r(data, size);
        const std::uint32_t key = r.U32LE();
        if (key == 0x9AC6CDD7) {  // placeable WMF: bounding box in logical units, units per inch
            r.U16LE();
            const int left = std::int16_t(r.U16LE()), top = std::int16_t(r.U16LE());
            const int right = std::int16_t(r.U16LE()), bottom = std::int16_t(r.U16LE());
            int inch = r.U16LE();
            if (inch == 0) inch = 1440;
            info.Enhanced = false;
            info.Width = std::abs(right - left) * 96 / inch;
            info.Height = std::abs(bottom - top) * 96 / inch;
            return info.Width > 0 && info.Height > 0;
        }
        if (key == 1 && size >= 88) {  // EMF header record
            r.U32LE();  // record size
            r.Skip(16);  // bounds in device units
            const int fl = r.I32LE(), ft = r.I32LE(), fr = r.I32LE(), fb = r.I32LE();  // frame, 0.01 mm
            if (r.U32LE() != 0x464D4520) return false;  // " EMF"
            info.Enhanced = true;
            info.Width = int(std::llabs((long long)fr - fl) * 96 / 2540);
            info.Height = int(std::llabs((long long)fb - ft) * 96 / 2540);
            return info.Width > 0 && info.Height > 0;
        }
    } catch (const EReadError&) {
        return false;
    }
    return false;
}

void PlayMetafile(TCanvas&, const TRect&, const std::uint8_t*, std::size_t, bool) {}

}  // namespace vx
