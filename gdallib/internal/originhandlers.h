#pragma once
// The origin rule's one gate (originrule.h): file system handlers in front of GDAL's handlers
// of the names a dataset can lead to (the local file system, the network file systems, standard
// input). Each checks every name it is given against the rule in force on the calling thread
// and hands an allowed name to GDAL's handler as it came; a refused name is neither opened nor
// looked up: its open fails and its stat and listing find nothing (errno ENOENT), as for a name
// that does not exist. Where no rule is in force every name passes.
//
// Every name GDAL follows reaches a file through one of these: the drivers open further names
// (VRT sources, nested VRTs, side files, tiled-web descriptions) with GDAL's file functions, file
// lists are checked with them, and the archive and part-of-file systems (/vsizip/, /vsisubfile/,
// ...) read their container through them. /vsimem/ is the exception: GDAL reaches into its
// handler by type from outside the handler interface, so nothing may stand in front of it.
//
// GDAL's own helper threads run with no rule in force; what they read was named by the opening
// thread, which the rule checked (datasetsettings.h says which threads there are).

namespace korlin {
namespace gdallib {

// Installs the handlers once per process (later calls do nothing); Environment::Initialize calls
// it after GDAL's drivers are registered. GDAL's handlers stay alive behind them.
//
// GDAL's VSICurlClearCache finds its network handlers by their type, under every registered
// prefix: each network handler behind a guard is therefore also registered under a prefix of its
// own, PREFIX without its "/" and with kBehindSuffix ("/vsis3" + "\x01behind/"), where the cache
// clearing finds it; the streaming handlers, which that clearing looks up under their own
// prefixes only, are not (the guard answers there: their caches are not cleared). GDAL's handler answers nothing for a name that does not start with its own
// prefix, so a name that starts with that one reaches no object. VSICurlPartialClearCache looks
// the handler up by the file's name and finds the guard: it clears nothing.
void InstallOriginHandlers();

// What follows a guarded prefix (without its "/") in the prefix GDAL's handler is also
// registered under.
extern const char* const kBehindSuffix;

}  // namespace gdallib
}  // namespace korlin
