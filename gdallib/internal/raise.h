#pragma once
// Raising a failure to the host: an ErrorException that names the library's source unit and
// the function that failed, thrown at a line with one of the message constants.
#include "host/error.h"

namespace korlin {
namespace gdallib {

[[noreturn]] inline void Raise(const char* sourceFile, const char* function, long line,
                               const char* message) {
  ErrorException error(sourceFile, function);
  error.Throw(line, message);
}

}  // namespace gdallib
}  // namespace korlin
