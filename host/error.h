#pragma once
/// @file
/// Host error and log library: the exception classes every host component raises, and the
/// error report through which the host's C-style functions (xfr_*, mif_*) record a failure.
#include <exception>
#include <string>

#include "host/export.h"

/// Where a host C function records a failure. A function given a null report records nothing.
struct HOST_API ErrorReport {
  /// Whether a failure has been recorded.
  bool failed = false;
  std::string function;  ///< the C function that failed
  std::string message;   ///< what went wrong
};

/// Records a failure in `report` (if not null). The first failure recorded is kept.
HOST_API void err_Report(ErrorReport* report, const char* function, const char* message);

namespace KorlinLog {

/// A message of the log library: the text and where it came from.
class HOST_API Message {
 public:
  virtual ~Message();
  /// The source file that raised the message.
  const std::string& get_File() const { return file_; }
  /// The qualified name of the function that raised the message.
  const std::string& get_Function() const { return function_; }

 protected:
  Message() = default;
  /// A message from `file` and `function`.
  Message(const char* file, const char* function);
  /// See get_File().
  std::string file_;
  /// See get_Function().
  std::string function_;
};

/// An exception of the log library: a message with a line and a text.
class HOST_API Exception : public virtual Message, public std::exception {
 public:
  ~Exception() override;
  /// The message text: for the library's failures one of its named message constants.
  const std::string& get_What() const { return what_; }
  /// The source line that raised the exception.
  long get_LineNum() const { return line_; }
  /// The message text, as get_What(); valid while the exception lives.
  const char* what() const noexcept override { return what_.c_str(); }
  /// One printable line: "function (file:line): message".
  std::string ToString() const;

 protected:
  Exception() = default;
  /// See get_LineNum().
  long line_ = 0;
  /// See get_What().
  std::string what_;
};

/// An exception object that exists before it is raised; destroying it unraised has no effect.
class HOST_API UnthrownException : public Exception {
 public:
  ~UnthrownException() override;

 protected:
  UnthrownException() = default;
};

}  // namespace KorlinLog

/// The host's error exception. Construct it at the start of an operation with the source file and
/// the qualified function name; then either `Throw` with a line and a message, or pass
/// `GetErrorReport()` to host C functions and `Check` after each.
class HOST_API ErrorException : public KorlinLog::UnthrownException {
 public:
  ErrorException();
  /// An exception of `function` in `file`, not yet raised, with an empty error report.
  ErrorException(const char* file, const char* function);
  /// A copy has the same file, function, line, message and error report.
  ErrorException(const ErrorException&);
  /// A copy has the same file, function, line, message and error report.
  ErrorException& operator=(const ErrorException&);
  ~ErrorException() override;

  /// Raises this exception with `line` and `message`. Does not return.
  [[noreturn]] virtual void Throw(long line, const char* message);
  /// The report that host C functions fill.
  virtual ErrorReport* GetErrorReport();
  /// Raises with `line` and the recorded message when a failure has been recorded; else returns.
  virtual void Check(long line);

 private:
  ErrorReport report_;
};
