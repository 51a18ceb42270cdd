/*
 * Turns pixel types into fixed names and defines the coverage identifier's destructor out of line.
 */
#include "host/raster.h"

const char* raster_PixelTypeName(PixelType type) {
  switch (type) {
    case PT_BIT1: return "Bit1";
    case PT_BIT2: return "Bit2";
    case PT_BIT4: return "Bit4";
    case PT_UINT8: return "UInt8";
    case PT_INT8: return "Int8";
    case PT_UINT16: return "UInt16";
    case PT_INT16: return "Int16";
    case PT_UINT32: return "UInt32";
    case PT_INT32: return "Int32";
    case PT_FLOAT32: return "Float32";
    case PT_FLOAT64: return "Float64";
    case PT_CFLOAT64: return "CFloat64";
    // PT_UNKNOWN (-1) and values outside the enum, such as 12, land here, so the result is never
    // null.
    default: return "Unknown";
  }
}

namespace korlin {
namespace raster {
GridCoverageIdentifier::~GridCoverageIdentifier() = default;
}  // namespace raster
}  // namespace korlin
