#pragma once
// Where the time of a describe goes: the time of each of its steps, summed over calls.
#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

class StepTimes {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StepTimes(std::size_t steps) : ns_(steps, 0.0) {}

  // Starts a call: the first step is timed from here.
  void Start() {
    ++calls_;
    last_ = Clock::now();
  }
  // Ends step `step`: the time since the previous mark is added to it.
  void Mark(std::size_t step) {
    const Clock::time_point now = Clock::now();
    ns_[step] += std::chrono::duration<double, std::nano>(now - last_).count();
    last_ = now;
  }
  // Nanoseconds per call of each step.
  std::vector<double> PerCall() const {
    std::vector<double> out(ns_);
    for (double& v : out) v /= calls_ > 0 ? static_cast<double>(calls_) : 1.0;
    return out;
  }

 private:
  std::vector<double> ns_;
  long calls_ = 0;
  Clock::time_point last_;
};

// Marks `step` on `times` when there is one to record into.
inline void Mark(StepTimes* times, std::size_t step) {
  if (times) times->Mark(step);
}

}  // namespace bench
