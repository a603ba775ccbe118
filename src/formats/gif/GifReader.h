// The GIF model: TGIFImage and the classes of its parts, one header each.
#pragma once

#include "formats/gif/GifColorMap.h"
#include "formats/gif/GifDIBWriter.h"
#include "formats/gif/GifDither.h"
#include "formats/gif/GifExtensions.h"
#include "formats/gif/GifFormat.h"
#include "formats/gif/GifHeader.h"
#include "formats/gif/GifImage.h"
#include "formats/gif/GifLists.h"
#include "formats/gif/GifSubImage.h"
#include "formats/gif/GifTypes.h"
