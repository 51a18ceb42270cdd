#pragma once
// Shares of a run's inputs, for the array jobs of batch engines: every task runs the same
// command, finds its share through an index, and describes only the inputs whose text falls
// into it. The share of an input depends on its text alone (the argument, the line of a list,
// the path or s3:// URI a scan found), never on the order the inputs come in, so the shares
// of one collection are disjoint, their union is the whole, and a retried task does exactly
// the same work.
#include <cstdint>
#include <string>

namespace gdallibinfo {

// The index variables of the batch engines, in the order they are looked at: AWS Batch array
// jobs, Kubernetes Indexed Jobs, Slurm job arrays.
extern const char* const kShardIndexVariables[3];

// FNV-1a (64 bits) over the bytes of `text` (an input's UTF-8 text as given), then the 64-bit
// finaliser of MurmurHash3, so that texts that differ only in their last bytes still spread
// over all shares. Fixed constants and integer arithmetic: the same on every machine and in
// every version of the tool.
std::uint64_t InputHash(const std::string& text);

struct Shard {
  std::uint64_t index = 0;
  std::uint64_t count = 1;  // 1: the whole run

  bool whole() const { return count == 1; }
  // Whether the input of this text is in this share: InputHash(text) mod count == index.
  bool Contains(const std::string& text) const { return count == 1 || InputHash(text) % count == index; }
};

// Reads a --shard value: "I/N" (0 <= I < N), or "N" with I from the first of
// kShardIndexVariables that is set, looked up through `lookup` (std::getenv in the tool).
// Returns "" when `shard` is filled, else the message of the usage error.
std::string ParseShard(const std::string& value, Shard& shard, const char* (*lookup)(const char*));

}  // namespace gdallibinfo
