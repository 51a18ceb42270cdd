// The host's first-order transforms (xfr_*, XForm) and the grid geometry types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <boost/make_shared.hpp>

#include "host/crs.h"
#include "host/error.h"
#include "host/raster.h"

namespace {

// Checks affine transforms of six coefficients through both the C calls and the wrapper class that
// holds their handle, then the grid types built on them. Handles come from create, invert or copy
// calls and go into a wrapper whose second argument says whether it owns them. Failures travel
// through an error report: the call yields a null handle, and a later Check on the same
// ErrorException raises. The grid test at the end relies on the copying that the ownership test
// establishes.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(XForm, NewIsTheIdentityAndOwnsItsHandle) {
  XForm identity(xfr_XFormNew(), true);
  ASSERT_NE(identity.get_Handle(), nullptr);
  EXPECT_TRUE(identity.get_Owns());
  // The order is a, b, c, d, e, f in x' = a*x + b*y + c and y' = d*x + e*y + f, so the ones sit in
  // slots 0 and 4.
  const std::array<double, 6> expected{1, 0, 0, 0, 1, 0};
  EXPECT_EQ(identity.get_Coefficients(), expected);
  EXPECT_EQ(identity.Apply(12.5, -3.25), std::make_pair(12.5, -3.25));
  EXPECT_EQ(XForm().get_Coefficients(), expected);
}

// Six different primes make any two swapped coefficients show up, both on reading them back and in
// the mapped point.
TEST(XForm, CreateKeepsTheCoefficientsInOrderAndAppliesThem) {
  ErrorException ex("tests", "CreateKeepsTheCoefficients");
  XForm t(xfr_XFormCreateUsingCoeffs(2, 3, 5, 7, 11, 13, ex.GetErrorReport()), true);
  ex.Check(__LINE__);
  const std::array<double, 6> expected{2, 3, 5, 7, 11, 13};
  EXPECT_EQ(t.get_Coefficients(), expected);
  // x' = 2*1 + 3*10 + 5, y' = 7*1 + 11*10 + 13
  EXPECT_EQ(t.Apply(1, 10), std::make_pair(37.0, 130.0));
  double x = 0, y = 0;
  // At the origin the products vanish and the offsets remain: 2*0 + 3*0 + 5 = 5 and 7*0 + 11*0 +
  // 13 = 13.
  EXPECT_TRUE(xfr_XFormApply(t.get_Handle(), 0, 0, &x, &y));
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 13);
}

TEST(XForm, CreateWithACoefficientThatIsNotFiniteRaisesThroughCheck) {
  for (double bad : {kNaN, kInf, -kInf}) {
    for (int slot = 0; slot < 6; ++slot) {
      double c[6] = {1, 0, 0, 0, 1, 0};
      // One bad value goes into an otherwise valid identity, so the failure can come from that
      // slot alone.
      c[slot] = bad;
      ErrorException ex("tests", "CreateNotFinite");
      XForm t(xfr_XFormCreateUsingCoeffs(c[0], c[1], c[2], c[3], c[4], c[5], ex.GetErrorReport()),
              true);
      EXPECT_EQ(t.get_Handle(), nullptr) << "slot " << slot;
      try {
        // The create call itself does not throw; the error waits in the report until Check. 77 is
        // an arbitrary line number that must come back from the raised exception.
        ex.Check(77);
        ADD_FAILURE() << "Check did not raise for slot " << slot;
      } catch (const ErrorException& raised) {
        EXPECT_EQ(raised.get_LineNum(), 77);
        EXPECT_NE(raised.get_What().find("xfr_XFormCreateUsingCoeffs"), std::string::npos);
      }
    }
  }
}

TEST(XForm, InverseUndoesTheTransform) {
  struct Case {
    const char* name;
    double c[6];
  };
  // The determinants are -4, -0.21875 and -1, so each case is invertible. The swap has zeros on
  // its diagonal, which an inverse that divided by the first coefficient could not handle.
  const Case cases[] = {
      {"north-up", {2, 0, 101, 0, -2, 499}},
      {"rotated", {0.5, 0.25, 1000, -0.125, -0.5, 2000}},
      {"swap axes", {0, 1, 0, 1, 0, 0}},
  };
  for (const Case& k : cases) {
    ErrorException ex("tests", "Inverse");
    XForm forward(xfr_XFormCreateUsingCoeffs(k.c[0], k.c[1], k.c[2], k.c[3], k.c[4], k.c[5],
                                             ex.GetErrorReport()),
                  true);
    ex.Check(__LINE__);
    XForm inverse(xfr_XFormInvert(forward.get_Handle(), nullptr, ex.GetErrorReport()), true);
    ex.Check(__LINE__);
    for (auto p : {std::make_pair(0.0, 0.0), std::make_pair(3.0, -7.5), std::make_pair(511.0, 255.0)}) {
      auto mapped = forward.Apply(p.first, p.second);
      auto back = inverse.Apply(mapped.first, mapped.second);
      // A tolerance is needed because dividing by a determinant such as -0.21875 leaves quotients
      // that binary doubles cannot hold exactly.
      EXPECT_NEAR(back.first, p.first, 1e-9) << k.name;
      EXPECT_NEAR(back.second, p.second, 1e-9) << k.name;
    }
  }
}

TEST(XForm, InverseOfNorthUpGridHasTheExpectedCoefficients) {
  ErrorException ex("tests", "InverseCoefficients");
  XForm forward(xfr_XFormCreateUsingCoeffs(2, 0, 101, 0, -2, 499, ex.GetErrorReport()), true);
  XForm inverse(xfr_XFormInvert(forward.get_Handle(), nullptr, ex.GetErrorReport()), true);
  // One Check covers both calls: a failed create yields a null handle, and inverting null is
  // reported too.
  ex.Check(__LINE__);
  const std::array<double, 6> c = inverse.get_Coefficients();
  EXPECT_DOUBLE_EQ(c[0], 0.5);
  EXPECT_DOUBLE_EQ(c[1], 0);
  // Solving x' = 2x + 101 gives x = 0.5x' - 50.5, and y' = -2y + 499 gives y = -0.5y' + 249.5.
  EXPECT_DOUBLE_EQ(c[2], -50.5);
  EXPECT_DOUBLE_EQ(c[3], 0);
  EXPECT_DOUBLE_EQ(c[4], -0.5);
  EXPECT_DOUBLE_EQ(c[5], 249.5);
}

TEST(XForm, InvertOfSingularNullOrHugeTransformRaisesThroughCheck) {
  struct Case {
    const char* name;
    double c[6];
    bool nullHandle;
  };
  // Proportional rows give 1*4 - 2*2 = 0. The product 1e-300 * 1e-300 is too small for a double
  // and becomes 0. With 1e-160 the determinant is about 1e-320, still not zero, but the inverse's
  // offset would be near 1e300 * 1e160, beyond the range of a double.
  const Case cases[] = {
      {"all zero", {0, 0, 0, 0, 0, 0}, false},
      {"rows proportional", {1, 2, 3, 2, 4, 5}, false},
      {"column zero", {0, 1, 0, 0, 1, 0}, false},
      {"determinant underflows to zero", {1e-300, 0, 0, 0, 1e-300, 0}, false},
      {"inverse overflows", {1e-160, 0, 1e300, 0, 1e-160, 0}, false},
      {"null handle", {1, 0, 0, 0, 1, 0}, true},
  };
  for (const Case& k : cases) {
    ErrorException ex("tests", "InvertFails");
    XForm forward(xfr_XFormCreateUsingCoeffs(k.c[0], k.c[1], k.c[2], k.c[3], k.c[4], k.c[5],
                                             ex.GetErrorReport()),
                  true);
    // Creating a singular transform is allowed, since only finite coefficients are demanded.
    // Checking here ensures that the error expected below comes from the inversion.
    ex.Check(__LINE__);
    XForm inverse(xfr_XFormInvert(k.nullHandle ? nullptr : forward.get_Handle(), nullptr,
                                  ex.GetErrorReport()),
                  true);
    EXPECT_EQ(inverse.get_Handle(), nullptr) << k.name;
    EXPECT_THROW(ex.Check(__LINE__), ErrorException) << k.name;
  }
}

TEST(XForm, CopiesOwnTheirOwnHandleAndNonOwningWrappersReleaseNothing) {
  xfr_XFormHandle raw = xfr_XFormCreateUsingCoeffs(1, 2, 3, 4, 5, 6, nullptr);
  {
    XForm borrowed(raw, false);
    // A copy duplicates the handle and owns the duplicate, even when its source merely borrows.
    XForm copy(borrowed);
    EXPECT_NE(copy.get_Handle(), raw);
    EXPECT_TRUE(copy.get_Owns());
    EXPECT_EQ(copy.get_Coefficients(), borrowed.get_Coefficients());
    XForm moved(std::move(copy));
    // Moving hands the handle over and leaves null behind, so the two wrappers cannot both release
    // it.
    EXPECT_EQ(copy.get_Handle(), nullptr);
    EXPECT_EQ(moved.get_Coefficients()[5], 6);
    XForm assigned;
    assigned = borrowed;
    EXPECT_NE(assigned.get_Handle(), raw);
    EXPECT_EQ(assigned.get_Coefficients()[2], 3);
  }
  // The borrowed handle is still alive after its non-owning wrapper went away.
  double c[6] = {};
  ASSERT_TRUE(xfr_XFormGetCoeffs(raw, c));
  EXPECT_EQ(c[3], 4);
  // No wrapper owned this handle, so it has to be released by hand.
  xfr_XFormDestroy(raw);
  EXPECT_FALSE(xfr_XFormGetCoeffs(nullptr, c));
  EXPECT_EQ(xfr_XFormCopy(nullptr), nullptr);
}

TEST(GridGeometry, GridCRSKeepsItsOwnCopyOfTheTransform) {
  boost::shared_ptr<korlin::raster::GridCRS> grid;
  {
    // This transform is destroyed at the end of the block, so the grid can answer below only from
    // a copy of its own.
    XForm t(xfr_XFormCreateUsingCoeffs(0.5, 0, -50.5, 0, -0.5, 249.5, nullptr), true);
    grid = boost::make_shared<korlin::raster::GridCRS>(
        t, boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem>(), L"file:///a.tif",
        L"GDALDataset");
    EXPECT_NE(grid->get_MapToGrid().get_Handle(), t.get_Handle());
  }
  // 0.5*101 - 50.5 = 0 and -0.5*499 + 249.5 = 0. These values are exact in binary, so plain
  // equality holds.
  EXPECT_EQ(grid->get_MapToGrid().Apply(101, 499), std::make_pair(0.0, 0.0));
  EXPECT_EQ(grid->get_CRS(), nullptr);
  EXPECT_EQ(grid->get_Source(), L"file:///a.tif");
  EXPECT_EQ(grid->get_SourceName(), L"GDALDataset");

  korlin::raster::GridBoundary boundary(0, 0, 511, 255, grid);
  EXPECT_EQ(boundary.get_FirstColumn(), 0);
  EXPECT_EQ(boundary.get_FirstRow(), 0);
  EXPECT_EQ(boundary.get_LastColumn(), 511);
  EXPECT_EQ(boundary.get_LastRow(), 255);
  // Unlike the transform, the grid is shared: the boundary returns the same pointer it was given.
  EXPECT_EQ(boundary.get_GridCRS(), grid);
}

}  // namespace
