// The writer's statistic sink: where the kernel hands over its batches of
// samples, on the simulation's thread, and takes back a buffer to fill.
#ifndef KESTROM_RUNNER_WRITER_INTAKE_HPP
#define KESTROM_RUNNER_WRITER_INTAKE_HPP

#include <cstdint>
#include <vector>

#include "kestrom/simulation.hpp"
#include "results/result_writer.hpp"

namespace ksrun {

class ResultWriter::Sink : public kestrom::StatSink {
 public:
  explicit Sink(ResultWriter& w) : w_(w) {}
  void registered(const kestrom::StatInfo& info) override;
  void samples(std::vector<kestrom::StatRecord>& batch,
               const std::vector<kestrom::StatTally>& tallies, double horizon) override;
  void buckets(uint32_t id, std::vector<kestrom::Bucket>&& finished) override;

 private:
  ResultWriter& w_;
};

}  // namespace ksrun

#endif
