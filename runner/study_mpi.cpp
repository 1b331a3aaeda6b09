#include "study_mpi.hpp"

#include <cstdlib>
#include <cstring>

#ifdef KS_WITH_MPI
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>
#endif

namespace ksrun {

bool launched_by_mpi() {
  // OpenMPI's mpirun, then the PMI and PMIx of srun and other launchers.
  for (const char* size_var :
       {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_SIZE", "MPI_LOCALNRANKS"}) {
    const char* v = std::getenv(size_var);
    if (v != nullptr && std::atoi(v) > 1) return true;
  }
  // srun with PMIx names no size, only a rank.
  return std::getenv("PMIX_RANK") != nullptr && std::getenv("SLURM_NTASKS") != nullptr &&
         std::atoi(std::getenv("SLURM_NTASKS")) > 1;
}

#ifndef KS_WITH_MPI

bool mpi_built_in() {
  return false;
}

std::unique_ptr<MpiRanks> MpiRanks::start() {
  return nullptr;
}

#else

bool mpi_built_in() {
  return true;
}

namespace {

enum Tag { kAskTag = 1, kWorkTag, kResultTag, kDataTag };

// MPI counts in int: large payloads go in pieces.
constexpr size_t kPiece = size_t{1} << 30;

// Waits for a request: calling MPI for a moment, as a transfer under way
// needs both sides to, then as a sleeper, not as MPI's blocking calls do,
// which spin a core each for as long as they wait: the cores are for the
// runs.
void wait_for(MPI_Request* req) {
  auto busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  for (;;) {
    int done = 0;
    MPI_Test(req, &done, MPI_STATUS_IGNORE);
    if (done) return;
    if (std::chrono::steady_clock::now() > busy_until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

void send(const void* data, int count, MPI_Datatype type, int to, int tag) {
  MPI_Request req;
  MPI_Isend(data, count, type, to, tag, MPI_COMM_WORLD, &req);
  wait_for(&req);
}

void receive(void* data, int count, MPI_Datatype type, int from, int tag) {
  MPI_Request req;
  MPI_Irecv(data, count, type, from, tag, MPI_COMM_WORLD, &req);
  wait_for(&req);
}

class Ranks : public MpiRanks {
 public:
  Ranks() {
    int provided = 0;
    MPI_Init_thread(nullptr, nullptr, MPI_THREAD_SINGLE, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
  }
  ~Ranks() override { MPI_Finalize(); }
  Ranks(const Ranks&) = delete;
  Ranks& operator=(const Ranks&) = delete;

  int rank() const override { return rank_; }
  int size() const override { return size_; }

  std::optional<RankMessage> poll() override {
    int flag = 0;
    MPI_Status st;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &st);
    if (!flag) return std::nullopt;
    RankMessage m;
    m.from = st.MPI_SOURCE;
    if (st.MPI_TAG == kAskTag) {
      int64_t leaving = 0;
      receive(&leaving, 1, MPI_INT64_T, m.from, kAskTag);
      m.kind = RankMessage::kAsk;
      m.leaving = leaving != 0;
      return m;
    }
    // A result: its header, then its bytes from the same rank.
    int64_t head[5] = {};
    receive(head, 5, MPI_INT64_T, m.from, kResultTag);
    m.kind = RankMessage::kResult;
    m.index = head[0];
    m.status = head[1];
    std::string all(static_cast<size_t>(head[2] + head[3] + head[4]), '\0');
    for (size_t at = 0; at < all.size(); at += kPiece) {
      int n = static_cast<int>(std::min(kPiece, all.size() - at));
      receive(all.data() + at, n, MPI_BYTE, m.from, kDataTag);
    }
    auto file = static_cast<size_t>(head[2]), out = static_cast<size_t>(head[3]);
    m.file = all.substr(0, file);
    m.out = all.substr(file, out);
    m.err = all.substr(file + out);
    return m;
  }

  void hand_out(int to, int64_t index) override { send(&index, 1, MPI_INT64_T, to, kWorkTag); }

  int64_t ask(bool leaving) override {
    int64_t flag = leaving ? 1 : 0, index = -1;
    send(&flag, 1, MPI_INT64_T, 0, kAskTag);
    receive(&index, 1, MPI_INT64_T, 0, kWorkTag);
    return index;
  }

  void give(const RankMessage& r) override {
    int64_t head[5] = {r.index, r.status, static_cast<int64_t>(r.file.size()),
                       static_cast<int64_t>(r.out.size()), static_cast<int64_t>(r.err.size())};
    send(head, 5, MPI_INT64_T, 0, kResultTag);
    std::string all = r.file + r.out + r.err;
    for (size_t at = 0; at < all.size(); at += kPiece) {
      int n = static_cast<int>(std::min(kPiece, all.size() - at));
      send(all.data() + at, n, MPI_BYTE, 0, kDataTag);
    }
  }

  void abort(int code) override { MPI_Abort(MPI_COMM_WORLD, code); }

 private:
  int rank_ = 0;
  int size_ = 1;
};

}  // namespace

std::unique_ptr<MpiRanks> MpiRanks::start() {
  return std::make_unique<Ranks>();
}

#endif

}  // namespace ksrun
