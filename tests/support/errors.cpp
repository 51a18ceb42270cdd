#include "support/errors.h"

#include "host/error.h"

namespace testsupport {

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ErrorException& e) {
    return e.get_What();
  }
  return "";
}

}  // namespace testsupport
