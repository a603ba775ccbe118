#include "formats/ole/OleGraphic.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "formats/Registry.h"
#include "platform/SafeMath.h"
#include "platform/Translation.h"

namespace vx {

VX_DEFINE_GRAPHIC_CLASS(TOleGraphic, nullptr)

const char* SniffPictureExtension(const std::uint8_t* d, std::size_t n) {
    auto starts = [&](const char* sig, std::size_t len) { return n >= len && std::memcmp(d, sig, len) == 0; };
    if (starts("BM", 2)) return "bmp";
    if (starts("\xFF\xD8\xFF", 3)) return "jpg";
    if (starts("GIF8", 4)) return "gif";
    if (starts("\x89PNG\r\n\x1A\n", 8)) return "png";
    if (starts("8BPS", 4)) return "psd";
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return "tif";
    if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) return "webp";
    // ISO base media files: a first box "ftyp" whose major brand names the kind.
    if (n >= 12 && std::memcmp(d + 4, "ftyp", 4) == 0) {
        const std::string brand(reinterpret_cast<const char*>(d + 8), 4);
        if (brand == "avif" || brand == "avis") return "avif";
        if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" ||
            brand == "hevx" || brand == "mif1" || brand == "msf1")
            return "heic";
    }
    // JPEG XL: a bare codestream, or the container's signature box.
    if (starts("\xFF\x0A", 2) || starts("\0\0\0\x0CJXL \r\n\x87\n", 12)) return "jxl";
    if (starts("\xD7\xCD\xC6\x9A", 4)) return "wmf";
    if (n >= 44 && d[0] == 1 && d[1] == 0 && d[2] == 0 && d[3] == 0 && std::memcmp(d + 40, " EMF", 4) == 0)
        return "emf";
    if (starts("\0\0\1\0", 4)) return "ico";
    if (n >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7') return "ppm";
    if (n >= 2 && d[0] == 0x01 && d[1] == 0xDA) return "sgi";
    if (n >= 128 && d[0] == 10 && d[2] <= 1) return "pcx";
    return "";
}

TOleSignature ReadOleSignature(TStream& stream) {
    TOleSignature s;
    s.Count = stream.Read(s.Bytes.data(), s.Bytes.size());
    return s;
}

const TGraphicClass& CheckOleSignature(const TOleSignature& s) {
    const char* ext = SniffPictureExtension(s.Bytes.data(), s.Count);
    const TGraphicClass* cls = *ext ? FindReaderByExtension(ext) : nullptr;
    if (!cls || cls == &TOleGraphic::StaticClass()) {
        std::string text = Tr("Format d'image non reconnu");
        if (s.Count > 0) {
            std::string bytes;
            for (std::size_t i = 0; i < std::min<std::size_t>(s.Count, 8); ++i) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02X", s.Bytes[i]);
                bytes += hex;
            }
            text = TrFormat("Format d'image non reconnu (premiers octets :%s)", {bytes});
        }
        throw EInvalidGraphic(text);
    }
    return *cls;
}

// The file is handed to the sniffed format's reader as it is, from where it
// starts: no copy of it is made, so a picture that fits the memory limit
// opens whatever the size of the file.
void TOleGraphic::LoadFromStream(TStream& stream) {
    const std::int64_t start = stream.Position();
    const TGraphicClass& cls = CheckOleSignature(ReadOleSignature(stream));
    stream.SetPosition(start);
    std::shared_ptr<TGraphic> g = cls.Create();
    g->LoadFromStream(stream);
    inner_ = std::move(g);
    Changed();
}

bool TOleGraphic::ReadInfo(TStream& stream, TPictureInfo& info) {
    const std::int64_t start = stream.Position();
    const TGraphicClass& cls = CheckOleSignature(ReadOleSignature(stream));
    stream.SetPosition(start);
    return cls.Create()->ReadInfo(stream, info);
}

void TOleGraphic::SaveToStream(TStream& stream) {
    if (inner_) inner_->SaveToStream(stream);
}

void TOleGraphic::Draw(TCanvas& canvas, const TRect& rect) {
    if (inner_) inner_->Draw(canvas, rect);
}

void TOleGraphic::Assign(const TGraphic* source) {
    if (source == this) return;
    if (const auto* o = dynamic_cast<const TOleGraphic*>(source)) {
        inner_ = o->inner_;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

bool TOleGraphic::AssignTo(TGraphic& dest) const {
    if (!inner_) return false;
    if (auto* o = dynamic_cast<TOleGraphic*>(&dest)) {
        o->inner_ = inner_;
        o->Changed();
        return true;
    }
    return inner_->AssignTo(dest);
}

}  // namespace vx
