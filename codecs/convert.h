// The ten conversion entry points: what the window, the CLI and the tests call.
#pragma once

#include "codecs/jpeg.h"
#include "codecs/pcx.h"
#include "codecs/pic.h"
#include "codecs/png.h"
#include "codecs/pnm.h"
#include "codecs/sgi.h"
#include "codecs/tiff.h"
#include "codecs/loader.h"
#include "engine/status.h"
