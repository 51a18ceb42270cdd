// First-order polynomial transforms: the xfr_* functions and the XForm object around them.
#include <cmath>
#include <limits>
#include <memory>

#include "host/raster.h"

// Holds the six coefficients of a planar map, x' = a x + b y + c and y' = d x + e y + f, which
// start as the identity. The functions that make a transform return a new heap object, or null on
// failure, and whoever receives it must end it with xfr_XFormDestroy. XForm pairs such a handle
// with a flag saying whether it has to destroy it, and passes its calculations on to the C
// functions.
struct xfr_XFormData {
  double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
};

namespace {

const char* const kCreateFunction = "xfr_XFormCreateUsingCoeffs";
const char* const kInvertFunction = "xfr_XFormInvert";
const char* const kNotFiniteMessage = "A transform coefficient is not a finite number.";
const char* const kNullHandleMessage = "No transform was given.";
const char* const kSingularMessage = "The transform cannot be inverted: its determinant is zero.";
const char* const kInverseNotFiniteMessage =
    "The transform cannot be inverted: the inverse has coefficients that are not finite.";

bool AllFinite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

xfr_XFormHandle Make(const xfr_XFormData& data) {
  // Ownership leaves the unique_ptr here; xfr_XFormDestroy later takes the raw handle back into
  // one to delete it.
  return std::make_unique<xfr_XFormData>(data).release();
}

}  // namespace

xfr_XFormHandle xfr_XFormNew() { return Make(xfr_XFormData{}); }

xfr_XFormHandle xfr_XFormCreateUsingCoeffs(double a, double b, double c, double d, double e,
                                           double f, ErrorReport* err) {
  if (!AllFinite({a, b, c, d, e, f})) {
    err_Report(err, kCreateFunction, kNotFiniteMessage);
    return nullptr;
  }
  return Make(xfr_XFormData{a, b, c, d, e, f});
}

xfr_XFormHandle xfr_XFormInvert(xfr_XFormHandle xform, void* /*reserved*/, ErrorReport* err) {
  if (xform == nullptr) {
    err_Report(err, kInvertFunction, kNullHandleMessage);
    return nullptr;
  }
  const xfr_XFormData& t = *xform;
  if (!AllFinite({t.a, t.b, t.c, t.d, t.e, t.f})) {
    err_Report(err, kInvertFunction, kNotFiniteMessage);
    return nullptr;
  }
  const double det = t.a * t.e - t.b * t.d;
  // Only an exact zero is refused, which includes products that underflow: a = e = 1e-200 with b =
  // d = 0 also ends here.
  if (det == 0.0) {
    err_Report(err, kInvertFunction, kSingularMessage);
    return nullptr;
  }
  // x = ( e (x' - c) - b (y' - f)) / det,  y = (-d (x' - c) + a (y' - f)) / det
  xfr_XFormData inv;
  // With a=2, c=10, e=-4, f=20 and b=d=0, det is -8 and the inverse is a=0.5, c=-5, e=-0.25, f=5.
  inv.a = t.e / det;
  inv.b = -t.b / det;
  inv.c = (t.b * t.f - t.e * t.c) / det;
  inv.d = -t.d / det;
  inv.e = t.a / det;
  inv.f = (t.d * t.c - t.a * t.f) / det;
  // A tiny determinant passes the zero test but can overflow the divisions: a=1e-320, e=1 makes
  // inv.a infinite.
  if (!AllFinite({inv.a, inv.b, inv.c, inv.d, inv.e, inv.f})) {
    err_Report(err, kInvertFunction, kInverseNotFiniteMessage);
    return nullptr;
  }
  return Make(inv);
}

xfr_XFormHandle xfr_XFormCopy(xfr_XFormHandle xform) {
  return xform == nullptr ? nullptr : Make(*xform);
}

void xfr_XFormDestroy(xfr_XFormHandle xform) { std::unique_ptr<xfr_XFormData> owned(xform); }

bool xfr_XFormGetCoeffs(xfr_XFormHandle xform, double coeffs[6]) {
  if (xform == nullptr || coeffs == nullptr) return false;
  coeffs[0] = xform->a;
  coeffs[1] = xform->b;
  coeffs[2] = xform->c;
  coeffs[3] = xform->d;
  coeffs[4] = xform->e;
  coeffs[5] = xform->f;
  return true;
}

bool xfr_XFormApply(xfr_XFormHandle xform, double x, double y, double* outX, double* outY) {
  if (xform == nullptr || outX == nullptr || outY == nullptr) return false;
  *outX = xform->a * x + xform->b * y + xform->c;
  *outY = xform->d * x + xform->e * y + xform->f;
  return true;
}

// --- XForm ---

XForm::XForm() : handle_(xfr_XFormNew()), own_(true) {}

// With own false the handle is only borrowed, so the caller must keep it alive as long as this
// object uses it.
XForm::XForm(xfr_XFormHandle handle, bool own) : handle_(handle), own_(own) {}

XForm::XForm(const XForm& other) : handle_(xfr_XFormCopy(other.handle_)), own_(true) {}

XForm& XForm::operator=(const XForm& other) {
  if (this != &other) {
    // The copy comes before Release because other may borrow the very handle this object owns.
    xfr_XFormHandle copy = xfr_XFormCopy(other.handle_);
    Release();
    handle_ = copy;
    own_ = true;
  }
  return *this;
}

XForm::XForm(XForm&& other) noexcept : handle_(other.handle_), own_(other.own_) {
  // Clearing the source keeps its destructor from destroying the handle a second time.
  other.handle_ = nullptr;
  other.own_ = false;
}

XForm& XForm::operator=(XForm&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    own_ = other.own_;
    other.handle_ = nullptr;
    other.own_ = false;
  }
  return *this;
}

XForm::~XForm() { Release(); }

void XForm::Release() noexcept {
  if (own_) xfr_XFormDestroy(handle_);
  handle_ = nullptr;
  own_ = false;
}

std::array<double, 6> XForm::get_Coefficients() const {
  std::array<double, 6> coeffs{};
  // The result is ignored: a null handle leaves the six zeros in place.
  xfr_XFormGetCoeffs(handle_, coeffs.data());
  return coeffs;
}

std::pair<double, double> XForm::Apply(double x, double y) const {
  // NaN stays in both results when the handle is null, since xfr_XFormApply then writes nothing.
  double outX = std::numeric_limits<double>::quiet_NaN();
  double outY = outX;
  xfr_XFormApply(handle_, x, y, &outX, &outY);
  return {outX, outY};
}
