#pragma once
#include <functional>
#include <string>

namespace testsupport {

// The message of the host error (ErrorException) that `call` raises; "" when it raises none.
// Any other exception passes through.
std::string ErrorOf(const std::function<void()>& call);
// The function named by the host error that `call` raises; "" when it raises none.
std::string FunctionOf(const std::function<void()>& call);

}  // namespace testsupport
