// The HEIF and JPEG XL decoding libraries, opened when a file first needs
// them. Linked into the programs, they and the codecs they bring (x265,
// de265, dav1d and aom for HEIF, highway and brotli for JPEG XL) cost every
// start about 11 ms of loading and static initialisation, twice what the
// rest of a start costs, while most runs read neither format. Their
// functions are taken by name into the tables below; the readers call them
// through the tables.
#pragma once

#include <jxl/butteraugli.h>
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <libheif/heif.h>

namespace vx {

#define VX_HEIF_FUNCTIONS(X)                                                                                  \
    X(heif_init)                                                                                              \
    X(heif_context_alloc)                                                                                     \
    X(heif_context_free)                                                                                      \
    X(heif_context_get_primary_image_handle)                                                                  \
    X(heif_context_read_from_memory_without_copy)                                                             \
    X(heif_context_set_max_decoding_threads)                                                                  \
    X(heif_context_set_maximum_image_size_limit)                                                              \
    X(heif_decode_image)                                                                                      \
    X(heif_decoding_options_alloc)                                                                            \
    X(heif_decoding_options_free)                                                                             \
    X(heif_image_get_bits_per_pixel_range)                                                                    \
    X(heif_image_get_height)                                                                                  \
    X(heif_image_get_plane_readonly)                                                                          \
    X(heif_image_get_width)                                                                                   \
    X(heif_image_handle_get_color_profile_type)                                                               \
    X(heif_image_handle_get_height)                                                                           \
    X(heif_image_handle_get_list_of_metadata_block_IDs)                                                       \
    X(heif_image_handle_get_ispe_height)                                                                      \
    X(heif_image_handle_get_ispe_width)                                                                       \
    X(heif_image_handle_get_luma_bits_per_pixel)                                                              \
    X(heif_image_handle_get_metadata)                                                                         \
    X(heif_image_handle_get_metadata_content_type)                                                            \
    X(heif_image_handle_get_metadata_size)                                                                    \
    X(heif_image_handle_get_metadata_type)                                                                    \
    X(heif_image_handle_get_number_of_metadata_blocks)                                                        \
    X(heif_image_handle_get_raw_color_profile)                                                                \
    X(heif_image_handle_get_raw_color_profile_size)                                                           \
    X(heif_image_handle_get_width)                                                                            \
    X(heif_image_handle_has_alpha_channel)                                                                    \
    X(heif_image_handle_is_premultiplied_alpha)                                                               \
    X(heif_image_handle_release)                                                                              \
    X(heif_image_release)

#define VX_JXL_FUNCTIONS(X)                                                                                   \
    X(JxlDecoderCloseInput)                                                                                   \
    X(JxlDecoderCreate)                                                                                       \
    X(JxlDecoderDestroy)                                                                                      \
    X(JxlDecoderGetBasicInfo)                                                                                 \
    X(JxlDecoderGetBoxType)                                                                                   \
    X(JxlDecoderGetColorAsEncodedProfile)                                                                     \
    X(JxlDecoderGetColorAsICCProfile)                                                                         \
    X(JxlDecoderGetICCProfileSize)                                                                            \
    X(JxlDecoderProcessInput)                                                                                 \
    X(JxlDecoderReleaseBoxBuffer)                                                                             \
    X(JxlDecoderSetBoxBuffer)                                                                                 \
    X(JxlDecoderSetDecompressBoxes)                                                                           \
    X(JxlDecoderSetImageOutCallback)                                                                          \
    X(JxlDecoderSetInput)                                                                                     \
    X(JxlDecoderSetKeepOrientation)                                                                           \
    X(JxlDecoderSetParallelRunner)                                                                            \
    X(JxlDecoderSetUnpremultiplyAlpha)                                                                        \
    X(JxlDecoderSubscribeEvents)                                                                              \
    X(JxlSignatureCheck)

#define VX_JXL_THREADS_FUNCTIONS(X)                                                                           \
    X(JxlResizableParallelRunner)                                                                             \
    X(JxlResizableParallelRunnerCreate)                                                                       \
    X(JxlResizableParallelRunnerDestroy)                                                                      \
    X(JxlResizableParallelRunnerSetThreads)                                                                   \
    X(JxlResizableParallelRunnerSuggestThreads)

// The perceptual-distance functions of the same library, in their own table:
// a library without them still decodes JPEG XL.
#define VX_BUTTERAUGLI_FUNCTIONS(X)                                                                          \
    X(JxlButteraugliApiCreate)                                                                                \
    X(JxlButteraugliApiDestroy)                                                                               \
    X(JxlButteraugliApiSetHFAsymmetry)                                                                        \
    X(JxlButteraugliApiSetIntensityTarget)                                                                    \
    X(JxlButteraugliCompute)                                                                                  \
    X(JxlButteraugliResultDestroy)                                                                            \
    X(JxlButteraugliResultGetDistmap)                                                                         \
    X(JxlButteraugliResultGetMaxDistance)

#define VX_LIBRARY_ENTRY(name) decltype(&::name) name = nullptr;
struct THeifLibrary {
    VX_HEIF_FUNCTIONS(VX_LIBRARY_ENTRY)
};
struct TJxlLibrary {
    VX_JXL_FUNCTIONS(VX_LIBRARY_ENTRY)
    VX_JXL_THREADS_FUNCTIONS(VX_LIBRARY_ENTRY)
};
struct TButteraugliLibrary {
    VX_BUTTERAUGLI_FUNCTIONS(VX_LIBRARY_ENTRY)
};
#undef VX_LIBRARY_ENTRY

// The library's functions; the first call opens it (once for the process,
// whichever thread comes first). When it cannot be opened, or lacks one of
// the functions, each call raises EInvalidGraphic: "Erreur HEIF : ..." or
// "Erreur JPEG XL : ..." with the library's name and the loader's reason.
const THeifLibrary& HeifLibrary();
const TJxlLibrary& JxlLibrary();
// The same for the distance functions: "Erreur de mesure : ..." when missing.
const TButteraugliLibrary& ButteraugliLibrary();

}  // namespace vx
