#pragma once
// The line formats that a resumed run reads back from its output file: how a line names its
// input, and whether it is complete. Another line format becomes resumable by a reader here.
#include <string>

#include "options.h"
#include "output.h"

namespace gdallibinfo {

// The format of `format`'s lines for a resumed run; its `read` is null when that format cannot
// be resumed.
LineFormat ResumableLines(Format format);

// The key under which an input's line is found again: its text, byte for byte (a name that is
// not UTF-8 is read back to its bytes from its percent-encoded "input_bytes").
std::string InputKey(const std::string& input);

}  // namespace gdallibinfo
