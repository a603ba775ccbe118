// The scaling code lives in convert/scale/; this name stays for the includes
// that still use it.
#pragma once

#include "convert/scale/Resample.h"
