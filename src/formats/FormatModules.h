// Start-up registration of each reader module, called in this order by
// InitializeFormats().
#pragma once

namespace vx {

void RegisterGifReaderFormats();     // "GIF" -> TGIFImage, clipboard "GIF Image"
void RegisterPcxCodecFormats();      // "PCX" -> TPCXImage, clipboard "PCX Image"
void RegisterPngReaderFormats();     // "PNG" -> TPNGObject
void RegisterReaderFamilyFormats();  // the reader family's extensions, in table order
void RegisterHeifReaderFormats();    // "heic", "heif", "hif" -> THEIFImage, "avif" -> THEIFImage
void RegisterWebpReaderFormats();    // "webp" -> TWebPImage
void RegisterJxlReaderFormats();     // "jxl" -> TJXLImage
void RegisterRawReaderFormats();     // "dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "pef", "srw" -> TRawImage
void RegisterJpeg2000ReaderFormats();  // "jp2", "j2k", "j2c", "jpf", "jpx" -> TJpeg2000Image

}  // namespace vx
