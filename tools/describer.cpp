#include <cpl_vsi.h>
#include <gdal.h>

#include <deque>

#include "describer.h"
#include "describetask.h"
#include "listinginforce.h"

namespace gdallibinfo {
namespace {

const char* const kNoSignRequest = "AWS_NO_SIGN_REQUEST";

// Whether the first byte of a file (or the end of an empty one) can be read.
bool Readable(const std::string& gdalName) {
  VSILFILE* file = VSIFOpenL(gdalName.c_str(), "rb");
  if (file == nullptr) return false;
  char byte = 0;
  const bool read = VSIFReadL(&byte, 1, 1, file) == 1 || VSIFEofL(file) != 0;
  VSIFCloseL(file);
  return read;
}

// Describes each task when its answer is asked for, on the channel's thread.
class InProcessChannel : public Describer::Channel {
 public:
  InProcessChannel(const Options& options, const Sink& sink) : options_(options), sink_(sink) {}
  std::size_t depth() const override { return 1; }
  void Start(const Task& task) override { tasks_.push_back(task.item); }
  Answer Finish() override {
    const Item item = std::move(tasks_.front());
    tasks_.pop_front();
    try {
      listing_.For(item);
      return DescribeTask(options_, sink_, RequestOf(item), capture_);
    } catch (const std::exception& e) {  // the tool's own fault: that input fails, the run goes on
      return FailedTask(options_, sink_, item, e.what(), capture_);
    }
  }

 private:
  const Options& options_;
  const Sink& sink_;
  MessageCapture capture_;  // this thread's own
  ListingInForce listing_;  // this thread's own
  std::deque<Item> tasks_;
};

class InProcessDescriber : public Describer {
 public:
  InProcessDescriber(const Options& options, const Sink& sink) : options_(options), sink_(sink) {}
  std::unique_ptr<Channel> Open(std::size_t) override {
    return std::make_unique<InProcessChannel>(options_, sink_);
  }

 private:
  const Options& options_;
  const Sink& sink_;
};

}  // namespace

Request RequestOf(const Item& item) {
  Request request;
  request.input = item.input;
  request.error = item.error;
  request.detail = item.detail;
  request.reason = item.reason;
  if (item.folder && item.index >= 0) {
    request.scanned = true;
    request.gdalName = item.folder->GdalName(static_cast<std::size_t>(item.index));
    request.noSign = item.folder->noSign;
    if (item.folder->listing) request.listingFolder = item.folder->gdalDir;
    if (item.folder->listed) request.listedFolder = item.folder->gdalDir;
  }
  return request;
}

Answer DescribeTask(const Options& options, const Sink& sink, const Request& request,
                    MessageCapture& capture) {
  DescribeOptions describing = sink.Describing(options);
  // A scanned file is not asked again whether a driver recognises it: the scan asks that
  // itself below, and skips it.
  describing.askRecognised = !request.scanned;
  Described described = request.error.empty()
                            ? DescribeInput(request.input, describing, capture)
                            : FailedInput(request.input, request.error, request.reason, request.detail);
  Answer answer;
  answer.failed = !described.error.empty();
  answer.coverages = described.coverages;
  if (request.scanned) {
    if (answer.failed) {
      // Only a failed file pays for this: a file that no raster driver recognises is not a
      // raster of the scan; one a driver takes and cannot open is a failed input.
      std::unique_ptr<ThreadLocalItem> sign;
      if (request.noSign) sign = std::make_unique<ThreadLocalItem>(kNoSignRequest, "YES");
      // A file that cannot be read at all (no access, a network failure) is not known to be
      // no raster: it stays a failed input.
      answer.nonRaster =
          GDALIdentifyDriverEx(request.gdalName.c_str(), GDAL_OF_RASTER, nullptr, nullptr) == nullptr &&
          Readable(request.gdalName);
    }
    answer.files = std::move(described.files);
  }
  if (answer.failed) answer.errorLine = ErrorLine(described);
  answer.rendered = sink.Render(described);
  return answer;
}

Answer FailedTask(const Options& options, const Sink& sink, const Item& item,
                  const std::string& error, MessageCapture& capture) {
  Request failed = RequestOf(item);
  failed.error = error;
  return DescribeTask(options, sink, failed, capture);
}

std::unique_ptr<Describer> Describer::InProcess(const Options& options, const Sink& sink) {
  return std::make_unique<InProcessDescriber>(options, sink);
}

}  // namespace gdallibinfo
