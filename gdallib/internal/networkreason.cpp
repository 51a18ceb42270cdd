#include "gdallib/internal/networkreason.h"

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <cpl_vsi_error.h>

namespace korlin {
namespace gdallib {

const char* const kNetworkTimeoutMessage =
    "`%s' could not be read: the request timed out or stalled (no answer within the network "
    "time-outs in force): %s";
const char* const kNetworkFailureMessage = "`%s' could not be read: %s";

namespace {

// What curl says of a transfer that ended on one of its time-outs: the connection, the whole
// transfer, or the low-speed bound (a peer that accepts and then sends nothing).
const char* const kTimeoutTexts[] = {"timed out", "Operation too slow", "Timeout was reached"};

bool IsTimeout(const std::string& reason) {
  for (const char* text : kTimeoutTexts) {
    if (reason.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool NetworkObjectReadableOrReported(const std::string& path) {
  VSIErrorReset();
  VSIStatBufL stat;
  if (VSIStatExL(path.c_str(), &stat, VSI_STAT_EXISTS_FLAG | VSI_STAT_SET_ERROR_FLAG) == 0) {
    return true;
  }
  const char* gdalReason = VSIGetLastErrorNo() != VSIE_None ? VSIGetLastErrorMsg() : nullptr;
  const std::string reason = gdalReason != nullptr ? gdalReason : "";
  VSIErrorReset();
  if (reason.empty()) return true;
  CPLError(CE_Failure, CPLE_OpenFailed, IsTimeout(reason) ? kNetworkTimeoutMessage : kNetworkFailureMessage,
           path.c_str(), reason.c_str());
  return false;
}

}  // namespace gdallib
}  // namespace korlin
