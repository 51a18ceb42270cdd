/*
 * Forwards file system calls to a handler it owns, passing the arguments on and returning the
 * result as it came. A derived class changes a call by overriding it, and reaches the unchanged
 * behaviour through Gdal(). Calls the handler behind makes to its own methods stay with that
 * handler, so overriding one method here does not alter what its other methods find.
 */
#pragma once
// A file system handler that stands in front of one of GDAL's own and hands every call to it.
// The library's handlers (localfileprobes.h, originhandlers.h) derive from it and override the
// calls they change; the rest reach GDAL's handler as they came.
#include <cpl_vsi_virtual.h>

#include <memory>
#include <string>

namespace korlin {
namespace gdallib {

// A virtual of the base class without a forward here is answered by the base's own default, not by
// the handler behind, so one that GDAL adds needs its forward too.
class ForwardingHandler : public VSIFilesystemHandler {
 public:
  // Takes GDAL's handler over: GDAL destroys the handlers it holds when it cleans up its file
  // systems, and the one behind goes with the one in front.
  explicit ForwardingHandler(VSIFilesystemHandler* gdal) : gdal_(gdal) {}
  ForwardingHandler(const ForwardingHandler&) = delete;
  ForwardingHandler& operator=(const ForwardingHandler&) = delete;

  // The handle is the one behind's own: later reads through it do not pass this class, so a
  // derived class that must see them has to wrap the handle it returns.
  VSIVirtualHandle* Open(const char* name, const char* access, bool setError,
                         CSLConstList options) override {
    return gdal_->Open(name, access, setError, options);
  }
  int Stat(const char* name, VSIStatBufL* buf, int flags) override {
    return gdal_->Stat(name, buf, flags);
  }
  int Unlink(const char* name) override { return gdal_->Unlink(name); }
  int* UnlinkBatch(CSLConstList files) override { return gdal_->UnlinkBatch(files); }
  int Mkdir(const char* name, long mode) override { return gdal_->Mkdir(name, mode); }
  int Rmdir(const char* name) override { return gdal_->Rmdir(name); }
  int RmdirRecursive(const char* name) override { return gdal_->RmdirRecursive(name); }
  // The list goes to the caller, who frees it with CSLDestroy; an override that drops names must
  // return a list that can be freed the same way.
  char** ReadDir(const char* name) override { return gdal_->ReadDir(name); }
  char** ReadDirEx(const char* name, int maxFiles) override {
    return gdal_->ReadDirEx(name, maxFiles);
  }
  char** SiblingFiles(const char* name) override { return gdal_->SiblingFiles(name); }
  int Rename(const char* from, const char* to) override { return gdal_->Rename(from, to); }
  int IsCaseSensitive(const char* name) override { return gdal_->IsCaseSensitive(name); }
  GIntBig GetDiskFreeSpace(const char* name) override { return gdal_->GetDiskFreeSpace(name); }
  int SupportsSparseFiles(const char* name) override { return gdal_->SupportsSparseFiles(name); }
  int HasOptimizedReadMultiRange(const char* name) override {
    return gdal_->HasOptimizedReadMultiRange(name);
  }
  const char* GetActualURL(const char* name) override { return gdal_->GetActualURL(name); }
  const char* GetOptions() override { return gdal_->GetOptions(); }
  char* GetSignedURL(const char* name, CSLConstList options) override {
    return gdal_->GetSignedURL(name, options);
  }
  bool Sync(const char* source, const char* target, const char* const* options,
            GDALProgressFunc progress, void* progressData, char*** outputs) override {
    return gdal_->Sync(source, target, options, progress, progressData, outputs);
  }
  // As with Open, the entries are then read from the returned VSIDIR, past this class.
  VSIDIR* OpenDir(const char* name, int depth, const char* const* options) override {
    return gdal_->OpenDir(name, depth, options);
  }
  char** GetFileMetadata(const char* name, const char* domain, CSLConstList options) override {
    return gdal_->GetFileMetadata(name, domain, options);
  }
  bool SetFileMetadata(const char* name, CSLConstList metadata, const char* domain,
                       CSLConstList options) override {
    return gdal_->SetFileMetadata(name, metadata, domain, options);
  }
  bool AbortPendingUploads(const char* name) override { return gdal_->AbortPendingUploads(name); }
  std::string GetStreamingFilename(const std::string& name) const override {
    return gdal_->GetStreamingFilename(name);
  }
  bool IsLocal(const char* name) override { return gdal_->IsLocal(name); }
  // These answers describe the handler behind; a derived class that narrows what Open allows must
  // override the matching ones to agree.
  bool SupportsSequentialWrite(const char* name, bool localTemp) override {
    return gdal_->SupportsSequentialWrite(name, localTemp);
  }
  bool SupportsRandomWrite(const char* name, bool localTemp) override {
    return gdal_->SupportsRandomWrite(name, localTemp);
  }
  bool SupportsRead(const char* name) override { return gdal_->SupportsRead(name); }

 protected:
  // The reference is valid only while this object lives, and ownership stays here.
  VSIFilesystemHandler& Gdal() const { return *gdal_; }

 private:
  // Must not be null, since the forwards use it unchecked; const, so it stays the same handler
  // until destruction.
  const std::unique_ptr<VSIFilesystemHandler> gdal_;
};

}  // namespace gdallib
}  // namespace korlin
