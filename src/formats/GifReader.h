// The GIF model: TGIFImage and the classes of its parts, one header each.
#pragma once

#include "formats/GifColorMap.h"
#include "formats/GifDIBWriter.h"
#include "formats/GifDither.h"
#include "formats/GifExtensions.h"
#include "formats/GifFormat.h"
#include "formats/GifHeader.h"
#include "formats/GifImage.h"
#include "formats/GifLists.h"
#include "formats/GifSubImage.h"
#include "formats/GifTypes.h"
