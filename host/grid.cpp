// The grid geometry types: GridCRS and GridBoundary.
#include "host/raster.h"

namespace korlin {
namespace raster {

// The constructor body checks nothing: a null crs or an empty source text raises no error here.
GridCRS::GridCRS(const XForm& mapToGrid,
                 const boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem>& crs,
                 const std::wstring& source, const std::wstring& sourceName)
    : mapToGrid_(mapToGrid), crs_(crs), source_(source), sourceName_(sourceName) {}

GridCRS::~GridCRS() = default;

// The limits come as column, row, column, row, and first is not compared with last, so a reversed
// range is stored as it stands.
GridBoundary::GridBoundary(long firstColumn, long firstRow, long lastColumn, long lastRow,
                           const boost::shared_ptr<GridCRS>& gridCRS)
    : firstColumn_(firstColumn),
      firstRow_(firstRow),
      lastColumn_(lastColumn),
      lastRow_(lastRow),
      gridCRS_(gridCRS) {}

GridBoundary::~GridBoundary() = default;

}  // namespace raster
}  // namespace korlin
