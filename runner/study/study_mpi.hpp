// The ranks of an MPI job (mpirun, or srun under Slurm) that a study's runs
// are spread over: the first rank hands out runs and gathers their result
// files; the others ask for a run, run it, send its file back, and ask
// again. MPI itself comes from a plugin (mpi_plugin.h), loaded only here,
// so that kestrom starts without MPI; a plain `kestrom run` never loads it.
#ifndef KESTROM_RUNNER_STUDY_MPI_HPP
#define KESTROM_RUNNER_STUDY_MPI_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ksrun {

// Whether an MPI launcher started this process as one of several ranks,
// from what mpirun and srun put in the environment.
bool launched_by_mpi();

// This process's rank as its launcher names it, before MPI starts; -1
// when the launcher says nothing.
int rank_from_launcher();

// The ranks of this process's MPI job on this host, from the launcher's
// environment; 1 when it says nothing.
unsigned ranks_on_this_host();

// Whether MPI's plugin (lib/libkestrom_mpi.so beside bin/kestrom, built
// where CMake finds MPI) loads; if not, why not in `why`.
bool mpi_available(std::string* why = nullptr);

// What a rank sends the first one.
struct RankMessage {
  enum Kind { kAsk, kResult } kind = kAsk;
  int from = 0;
  bool leaving = false;  // an ask from a rank that stops: it takes no run
  // A result: the run's index, how its process ended (as waitpid says),
  // the path of its result file on the rank's host, its standard output
  // and error. The file itself comes with fetch().
  int64_t index = -1;
  int64_t status = 0;
  std::string file, out, err;
};

class MpiRanks {
 public:
  // MPI_Init; nullptr when MPI's plugin does not load.
  static std::unique_ptr<MpiRanks> start();
  virtual ~MpiRanks() = default;  // MPI_Finalize, if finish() did not
  virtual int rank() const = 0;
  virtual int size() const = 0;

  // The first rank: a message that has come, if any, without waiting.
  virtual std::optional<RankMessage> poll() = 0;
  // The first rank: puts the result file of `result` at `dest`. A rank on
  // this host hands its file over by name, moved into place; one on
  // another host sends its bytes.
  virtual void fetch(const RankMessage& result, const std::string& dest) = 0;
  // The first rank: the run that rank `to` asked for; -1: there is none.
  virtual void hand_out(int to, int64_t index) = 0;

  // Another rank: asks for a run and waits for its index; -1: no more.
  // `leaving`: it stops, and takes none.
  virtual int64_t ask(bool leaving) = 0;
  // Another rank: sends a finished run, its file named by `result.file`,
  // and returns once the first rank has it (moved away, or copied).
  virtual void give(const RankMessage& result) = 0;

  // Ends every rank of the job: the first rank cannot go on.
  virtual void abort(int code) = 0;
  // MPI_Finalize, once every rank has been told there is no more: it
  // waits on the launcher for tens of milliseconds, which the first rank
  // spends while the last runs join its file.
  virtual void finish() = 0;
};

}  // namespace ksrun

#endif
