#include "support/errors.h"

#include <optional>

#include "host/error.h"

namespace testsupport {
namespace {

// The host error that `call` raises, if it raises one.
std::optional<ErrorException> Caught(const std::function<void()>& call) {
  try {
    call();
  } catch (const ErrorException& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace

std::string ErrorOf(const std::function<void()>& call) {
  const std::optional<ErrorException> e = Caught(call);
  return e ? e->get_What() : "";
}

std::string FunctionOf(const std::function<void()>& call) {
  const std::optional<ErrorException> e = Caught(call);
  return e ? e->get_Function() : "";
}

}  // namespace testsupport
