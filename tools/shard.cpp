/*
 * Parses the --shard text and computes the hash that places an input in a share. ParseShard reads
 * the count from the text and the index from the text or from a task variable, checks both, and
 * only then fills the Shard. Shard::Contains later compares InputHash modulo that count with that
 * index, so every task of one array must compute the same hash and be given the same count.
 */
#include "shard.h"

#include <cctype>

namespace gdallibinfo {

const char* const kShardIndexVariables[3] = {"AWS_BATCH_JOB_ARRAY_INDEX", "JOB_COMPLETION_INDEX",
                                             "SLURM_ARRAY_TASK_ID"};

namespace {

// Changing a constant or a shift moves inputs to other shares, so tasks of one array must not mix
// builds that differ here.
constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t kMixMultiplier1 = 0xff51afd7ed558ccdULL;
constexpr std::uint64_t kMixMultiplier2 = 0xc4ceb9fe1a85ec53ULL;
// A share count far past any array job, and small enough that "I/N" never overflows.
constexpr std::uint64_t kMaxShards = 1000000000ULL;

const char* const kShardFormMessage =
    "--shard takes I/N (the share I of N, 0 <= I < N) or N (I from the batch engine's index)";
const char* const kShardRangeMessage = "--shard I/N needs 0 <= I < N";
const char* const kNoIndexMessage =
    "--shard N takes the task's index from AWS_BATCH_JOB_ARRAY_INDEX, JOB_COMPLETION_INDEX or "
    "SLURM_ARRAY_TASK_ID, and none of them is set";
const char* const kBadIndexMessagePrefix = "--shard N: the index ";

// A decimal number of at most kMaxShards, no sign, no spaces.
bool ParseCount(const std::string& text, std::uint64_t& value) {
  // Ten digits are enough for kMaxShards and stay below 10^10, so the loop cannot overflow 64
  // bits.
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (unsigned char c : text) {
    if (!std::isdigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= kMaxShards;
}

}  // namespace

std::uint64_t InputHash(const std::string& text) {
  std::uint64_t h = kFnvOffsetBasis;
  for (unsigned char c : text) {
    h ^= c;
    h *= kFnvPrime;
  }
  h ^= h >> 33;
  h *= kMixMultiplier1;
  h ^= h >> 33;
  h *= kMixMultiplier2;
  h ^= h >> 33;
  return h;
}

std::string ParseShard(const std::string& value, Shard& shard, const char* (*lookup)(const char*)) {
  const std::size_t slash = value.find('/');
  std::uint64_t index = 0, count = 0;
  if (slash != std::string::npos) {
    // Only the first slash splits: "2/8" gives index 2 and count 8, while "1/2/3" fails because
    // "2/3" is not a number.
    if (!ParseCount(value.substr(0, slash), index) || !ParseCount(value.substr(slash + 1), count)) {
      return kShardFormMessage;
    }
    if (count == 0 || index >= count) return kShardRangeMessage;
  } else {
    if (!ParseCount(value, count) || count == 0) return kShardFormMessage;
    const char* name = nullptr;
    const char* text = nullptr;
    for (const char* variable : kShardIndexVariables) {
      text = lookup(variable);
      // The first variable that is set decides, even when its text is empty or bad; such a text
      // gives the error below rather than a look at the next variable.
      if (text != nullptr) {
        name = variable;
        break;
      }
    }
    if (name == nullptr) return kNoIndexMessage;
    if (!ParseCount(text, index) || index >= count) {
      return kBadIndexMessagePrefix + std::string(name) + "='" + text + "' is not a number from 0 to " +
             std::to_string(count - 1);
    }
  }
  // Assigned only after all checks, so a failed parse leaves the caller's shard as it was.
  shard.index = index;
  shard.count = count;
  return "";
}

}  // namespace gdallibinfo
