// libkestrom_mpi.so: MPI's calls for a study over the ranks of a job
// (study_mpi.cpp holds what the ranks say to each other).
#include "study/mpi_plugin.h"

#include <mpi.h>

#include <chrono>
#include <thread>

namespace {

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

void start(int* rank, int* size) {
  int provided = 0;
  MPI_Init_thread(nullptr, nullptr, MPI_THREAD_SINGLE, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, rank);
  MPI_Comm_size(MPI_COMM_WORLD, size);
}

void send(const void* data, int bytes, int to, int tag) {
  MPI_Request req;
  MPI_Isend(data, bytes, MPI_BYTE, to, tag, MPI_COMM_WORLD, &req);
  wait_for(&req);
}

void receive(void* data, int bytes, int from, int tag) {
  MPI_Request req;
  MPI_Irecv(data, bytes, MPI_BYTE, from, tag, MPI_COMM_WORLD, &req);
  wait_for(&req);
}

int probe(int* from, int* tag) {
  int flag = 0;
  MPI_Status st;
  MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &st);
  if (flag) {
    *from = st.MPI_SOURCE;
    *tag = st.MPI_TAG;
  }
  return flag;
}

void abort_job(int code) {
  MPI_Abort(MPI_COMM_WORLD, code);
}

void finish() {
  MPI_Finalize();
}

const KsMpi kPlugin = {KS_MPI_PLUGIN_VERSION, start, send, receive, probe, abort_job, finish};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KsMpi* ks_mpi_plugin(void) {
  return &kPlugin;
}
