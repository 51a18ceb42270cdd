/*
 * Records failures of C-style functions and turns them into C++ exceptions. err_Report fills an
 * ErrorReport; ErrorException::Check, called after such a function, builds one text from it and
 * hands it to Throw, which raises a copy of the object. Check does not clear the report, so an
 * exception object serves one operation up to its first failure.
 */
#include "host/error.h"

#include <sstream>

void err_Report(ErrorReport* report, const char* function, const char* message) {
  if (report == nullptr || report->failed) return;
  report->failed = true;
  report->function = function ? function : "";
  report->message = message ? message : "";
}

namespace KorlinLog {

Message::Message(const char* file, const char* function)
    : file_(file ? file : ""), function_(function ? function : "") {}
Message::~Message() = default;

Exception::~Exception() = default;

std::string Exception::ToString() const {
  std::ostringstream out;
  out << (get_Function().empty() ? "(unknown function)" : get_Function()) << " ("
      << (get_File().empty() ? "(unknown file)" : get_File()) << ":" << line_ << "): " << what_;
  return out.str();
}

UnthrownException::~UnthrownException() = default;

}  // namespace KorlinLog

ErrorException::ErrorException() = default;

// Message is a virtual base, so the most derived class has to initialise it here; otherwise its
// default constructor would run and leave file and function empty.
ErrorException::ErrorException(const char* file, const char* function)
    : KorlinLog::Message(file, function) {}

ErrorException::ErrorException(const ErrorException& other)
    : KorlinLog::Message(other), KorlinLog::UnthrownException(other), report_(other.report_) {}

ErrorException& ErrorException::operator=(const ErrorException& other) {
  if (this != &other) {
    file_ = other.file_;
    function_ = other.function_;
    line_ = other.line_;
    what_ = other.what_;
    report_ = other.report_;
  }
  return *this;
}

ErrorException::~ErrorException() = default;

void ErrorException::Throw(long line, const char* message) {
  line_ = line;
  what_ = message ? message : "";
  throw *this;
}

ErrorReport* ErrorException::GetErrorReport() { return &report_; }

void ErrorException::Check(long line) {
  if (!report_.failed) return;
  // Function "mif_DesignCopy" with message "out of memory" gives "mif_DesignCopy: out of memory".
  // Throw copies the text into what_ before this local string is destroyed.
  std::string text = report_.function.empty() ? report_.message
                                              : report_.function + ": " + report_.message;
  Throw(line, text.c_str());
}
