// The lists of the GIF model: a frame's extensions in file order, and the
// image's frames.
#pragma once

#include <memory>
#include <vector>

#include "formats/gif/GifExtensions.h"
#include "formats/gif/GifTypes.h"

namespace vx {

class TGIFExtensionList : public TGIFList {
public:
    explicit TGIFExtensionList(TGIFSubImage* frame);

    int Count() const { return int(items_.size()); }
    TGIFExtension& operator[](int i) const { return *items_.at(std::size_t(i)); }
    void Add(std::unique_ptr<TGIFExtension> ext);
    void Clear() { items_.clear(); }
    // Reads extensions up to the byte that ends the list (left unread).
    void LoadFromStream(TStream& stream);

private:
    TGIFSubImage* frame_;
    std::vector<std::unique_ptr<TGIFExtension>> items_;
};

class TGIFImageList : public TGIFList {
public:
    using TGIFList::TGIFList;

    int Count() const { return int(items_.size()); }
    TGIFSubImage& operator[](int i) const { return *items_.at(std::size_t(i)); }
    void Add(std::unique_ptr<TGIFSubImage> frame);
    void Clear();
    // Reads frames up to the trailer, the end of the data or an unknown
    // block, or, when the image's options ask for the first frame only, up
    // to the end of that frame. True when it stopped after the first frame
    // for that reason (the trailer is then not read).
    bool LoadFromStream(TStream& stream);

private:
    std::vector<std::unique_ptr<TGIFSubImage>> items_;
};

}  // namespace vx
