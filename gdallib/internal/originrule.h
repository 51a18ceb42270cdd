#pragma once
// The origin rule: what the names a dataset holds may reach.
//
// GDAL follows the names a dataset's contents hold (a VRT's sources, a nested VRT, a tiled-web
// description's capabilities and server URLs, side files), and those names come from whoever
// wrote the file. The rule, for the open and every read of a dataset:
//   - a dataset read over the network (an object of one of GDAL's network file systems, also
//     inside an archive on one) reaches its own origin only: for the S3-like systems the same
//     file system and bucket (container), for /vsicurl/ and /vsiwebhdfs/ the same scheme, host
//     and port. A local file, another bucket, another host is refused, as are the local names
//     that GDAL's own data folders do not hold;
//   - a local dataset keeps GDAL's behaviour for local files and network objects (a local
//     mosaic of S3 objects is the user's own file);
//   - no dataset reads standard input (/vsistdin/).
// The host widens it for its process (AllowOriginForProcess): further origins every dataset may
// reach, or all of them.
//
// The rule is put in force on the calling thread by OriginInForce, which the dataset's settings
// scope (SettingsInForce) holds, and checked by the library's file system handlers in front of
// GDAL's (originhandlers.h) and by its HTTP fetch callback. Where no scope is in force (the
// host's own GDAL calls) nothing is refused.
#include <string>
#include <vector>

class GDALDataset;

namespace korlin {
namespace gdallib {

// Where one name leads: a local file, standard input, or an origin on the network, written
// "s3:bucket", "gs:bucket", "az:container", ..., or "http://host:port" (lower case, default port
// filled in).
struct NameOrigin {
  enum class Kind { kLocal, kStandardInput, kNetwork, kUnknownNetwork };
  Kind kind = Kind::kLocal;
  std::string key;  // for kNetwork
};

// Where `name` (a file system name or a GDAL identifier, UTF-8) leads: the first network path
// it holds (also inside an archive or sub-dataset name), else standard input when it names it,
// else a local file. ".." segments are resolved as curl resolves them before sending; a network
// name whose bucket or host cannot be read is kUnknownNetwork.
NameOrigin OriginOfName(const std::string& name);

// The rule of one dataset.
class Origin {
 public:
  // A local dataset's rule.
  Origin() = default;
  // The rule of the dataset GDAL opens as `gdalIdentifier`.
  static Origin OfIdentifier(const std::string& gdalIdentifier);

  bool Network() const { return network_; }
  const std::string& Key() const { return key_; }

  // Whether a name this dataset holds may be reached: `name` as the file system, or GDAL's HTTP
  // client, is given it.
  bool Allows(const std::string& name) const;

 private:
  bool network_ = false;
  std::string key_;
};

// Puts a dataset's rule in force on the calling thread for the life of the scope; scopes nest
// (the innermost one is in force). Created and destroyed on the same thread; `origin` must
// outlive it. An outermost scope starts a fresh record of refused names (NameAllowedHere).
class OriginInForce {
 public:
  explicit OriginInForce(const Origin& origin);
  ~OriginInForce();
  OriginInForce(const OriginInForce&) = delete;
  OriginInForce& operator=(const OriginInForce&) = delete;

 private:
  const Origin* previous_;
  bool pushedFetchCallback_ = false;
};

// Checks `name` against the rule in force on this thread: true when no rule is in force or the
// rule allows it and it is no netCDF name that IsRefusedRemoteNetCDF refuses (a VRT's source).
// A refused name is recorded for the outermost scope (FileListWithinRule reads the record) and
// reported once per scope as a GDAL warning naming it, in the words of kRefusedReferenceMessage.
bool NameAllowedHere(const char* name);

// Notes the folder GDAL finds its own data files in (its built-in one, unless the host's
// GDAL_DATA names another), which network datasets may read. Environment::Initialize calls it
// once, before the library sets GDAL_DATA to the home's folder and before any rule is in force.
void NoteGdalData();

// Whether `dataset` is of a driver that opens the further names its files hold when pixels are
// read, not when the dataset opens (GDAL's VRT driver: its sources).
bool OpensFurtherNamesWhenRead(GDALDataset& dataset);

// For a dataset of the drivers that open the further names their files hold when pixels are
// read, not when the dataset opens (GDAL's VRT driver): checks the names of its file list against
// the rule in force. False when one is refused: it is reported as a GDAL failure in the words of
// kRefusedReferenceMessage, so that the open fails with a reason that names it. Asks nothing of
// the network for a name the rule refuses; for any other dataset, asks nothing at all. A WMS
// description of a network dataset is refused whole (kRefusedTileServerMessage) unless the host
// widened the rule to every origin.
bool FileListWithinRule(GDALDataset& dataset);

// While it lives, GDAL's own work on this thread for a name the rule allowed (a request of a
// network file system, an HTTP fetch) is not checked: the local files GDAL reads for it (the
// host's credential and configuration files, a header file the host names) are GDAL's
// machinery, not names the dataset holds.
class GdalAtWork {
 public:
  // An inactive scope changes nothing.
  explicit GdalAtWork(bool active = true);
  ~GdalAtWork();
  GdalAtWork(const GdalAtWork&) = delete;
  GdalAtWork& operator=(const GdalAtWork&) = delete;

 private:
  bool active_;
};

// The words of the refusal, followed by the refused name.
extern const char* const kRefusedReferenceMessage;
// The words of the refusal of a WMS description read over the network (FileListWithinRule),
// followed by its name.
extern const char* const kRefusedTileServerMessage;

// The host's widening (Environment::AllowOrigin): `origin` is "*" for every origin, or an
// origin as OriginOfName writes it, or a name that leads to one ("s3://bucket",
// "/vsis3/bucket", "http://host:8080/"). Text that names no network origin is ignored.
void AllowOriginForProcess(const std::string& origin);

// Whether GDAL's netCDF driver would hand `gdalIdentifier` to netCDF-C's own network client
// (NETCDF:"http://...":v, DAP), outside GDAL's file systems and time-outs, and the host has not
// widened the rule to its origin.
bool IsRefusedRemoteNetCDF(const std::string& gdalIdentifier);

}  // namespace gdallib
}  // namespace korlin
