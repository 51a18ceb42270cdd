// gdallib-info: describes rasters through gdallib, the way a host sees them.
//
//   gdallib-info [options] [PATH-or-URI ...]
//
// With no input it describes the bundled sample under $MORVANE_HOME/share/gdallib/sample.
// Exit status: 0 when every input was described, 1 when any failed, 2 for a usage error,
// 128 + the signal's number when interrupted (130 for Ctrl-C).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "gdallib/gdallib.h"
#include "inputs.h"
#include "options.h"
#include "run.h"

namespace {

const char* const kSampleFolder = "$MORVANE_HOME/share/gdallib/sample";
const char* const kSampleFiles[] = {"sample.tif", "sample.nc"};
const char* const kUnreadableListMessage = "gdallib-info: cannot read the list of inputs '";
const char* const kListIsFolderReason = "it is a folder, not a file";

}  // namespace

int main(int argc, char** argv) {
  gdallibinfo::Options options;
  const int status = gdallibinfo::ParseOptions(argc, argv, options);
  if (status >= 0) return status;
  for (const std::string& list : options.filesFrom) {
    // Looked at, not opened: opening a named pipe here and closing it again would end its
    // writer, and the list's own open would then wait for a writer forever.
    if (list == "-") continue;
    struct stat st {};
    std::string reason;
    if (::stat(list.c_str(), &st) != 0 || ::access(list.c_str(), R_OK) != 0) {
      reason = std::strerror(errno);  // "No such file or directory", "Permission denied"
    } else if (S_ISDIR(st.st_mode)) {
      reason = kListIsFolderReason;
    }
    if (!reason.empty()) {
      return gdallibinfo::UsageError(kUnreadableListMessage + list + "': " + reason);
    }
  }
  if (options.inputs.empty() && options.filesFrom.empty()) {
    std::string folder = txt::narrow(str_PathExpand(txt::widen(std::string(kSampleFolder))));
    for (const char* name : kSampleFiles) options.inputs.push_back(folder + "/" + name);
  }
  gdallibinfo::InputSource source(options.inputs, options.filesFrom, options.recursive);
  const int exitStatus = gdallibinfo::Run(options, source);
#ifdef GDALLIB_INFO_QUICK_EXIT
  // Run has written, flushed and closed every output and joined its threads: what is left is
  // freeing memory and closing GDAL's and PROJ's read-only handles one by one, which the end of
  // the process does at once (a describe's exit measured 1.5 to 2.5 ms shorter). Sanitizer
  // builds leave the normal way, so that their checks at exit run.
  std::cout.flush();
  std::fflush(nullptr);
  ::_exit(exitStatus);
#else
  return exitStatus;
#endif
}
