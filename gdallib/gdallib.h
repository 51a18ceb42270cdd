#pragma once
/// @file
/// Everything a host program needs: every public class of the library and the host types they use.
#include "gdallib/environment.h"
#include "gdallib/gdalcrsutils.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/listedfolder.h"
#include "gdallib/networklisting.h"
#include "gdallib/spcsxref.h"
#include "gdallib/version.h"
#include "host/common.h"
#include "host/crs.h"
#include "host/error.h"
#include "host/raster.h"
#include "host/uri.h"
