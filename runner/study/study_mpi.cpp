#include "study/study_mpi.hpp"

#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "build/library.hpp"
#include "results/result_file.hpp"
#include "study/mpi_plugin.h"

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

int rank_from_launcher() {
  // OpenMPI's mpirun, PMIx and PMI launchers, then Slurm's srun.
  for (const char* var : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK", "SLURM_PROCID"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v >= '0' && *v <= '9') return std::atoi(v);
  }
  return -1;
}

unsigned ranks_on_this_host() {
  // OpenMPI's mpirun, MPICH's Hydra, then Slurm's srun.
  for (const char* var :
       {"OMPI_COMM_WORLD_LOCAL_SIZE", "MPI_LOCALNRANKS", "SLURM_NTASKS_PER_NODE"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && std::atoi(v) > 0) return static_cast<unsigned>(std::atoi(v));
  }
  return 1;
}

namespace {

// The plugin, loaded once: nullptr, with why in `error`, where it cannot be.
const KsMpi* plugin(std::string* error) {
  static std::string why;
  static const KsMpi* loaded = []() -> const KsMpi* {
    std::string path = resolve_library("kestrom_mpi", "");
    // Global: Open MPI's own components, which it loads, bind its symbols.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
      why = dlerror();
      return nullptr;
    }
    auto entry = reinterpret_cast<const KsMpi* (*)()>(dlsym(handle, "ks_mpi_plugin"));
    const KsMpi* p = entry != nullptr ? entry() : nullptr;
    if (p == nullptr || p->version != KS_MPI_PLUGIN_VERSION) {
      why = path + ": not the MPI plugin of this kestrom (version " +
            std::to_string(KS_MPI_PLUGIN_VERSION) + ")";
      return nullptr;
    }
    return p;
  }();
  if (error != nullptr) *error = why;
  return loaded;
}

}  // namespace

bool mpi_available(std::string* why) {
  return plugin(why) != nullptr;
}

namespace {

enum Tag { kAskTag = 1, kWorkTag, kResultTag, kDataTag };

// MPI counts in int: large payloads go in pieces.
constexpr size_t kPiece = size_t{1} << 30;

const KsMpi* mpi() {
  return plugin(nullptr);
}

void send(const void* data, size_t bytes, int to, int tag) {
  mpi()->send(data, static_cast<int>(bytes), to, tag);
}

void receive(void* data, size_t bytes, int from, int tag) {
  mpi()->receive(data, static_cast<int>(bytes), from, tag);
}

// Open MPI, left to choose, probes the fast interconnects it was built for
// (PSM, PSM2, OFI) on every start, which takes a quarter of a second here
// even where there are none. When every rank of the job is on this host,
// shared memory is what it will use, and the ob1 layer goes straight to
// it. The user's own choice (`mpirun --mca pml ...`, which mpirun passes
// on in the environment, or OMPI_MCA_pml itself) comes first.
void choose_transport() {
  const char* world = std::getenv("OMPI_COMM_WORLD_SIZE");
  const char* local = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
  if (world == nullptr || local == nullptr || std::strcmp(world, local) != 0) return;
  setenv("OMPI_MCA_pml", "ob1", 0);
}

// A text whose length the other side knows, in pieces.
void send_text(const std::string& t, int to) {
  for (size_t at = 0; at < t.size(); at += kPiece) {
    send(t.data() + at, std::min(kPiece, t.size() - at), to, kDataTag);
  }
}

std::string receive_text(int from, size_t size) {
  std::string t(size, '\0');
  for (size_t at = 0; at < t.size(); at += kPiece) {
    receive(t.data() + at, std::min(kPiece, t.size() - at), from, kDataTag);
  }
  return t;
}

// A text with its length first.
void send_sized(const std::string& t, int to) {
  auto n = static_cast<int64_t>(t.size());
  send(&n, sizeof n, to, kDataTag);
  send_text(t, to);
}

std::string receive_sized(int from) {
  int64_t n = 0;
  receive(&n, sizeof n, from, kDataTag);
  return receive_text(from, static_cast<size_t>(n));
}

// A file as a rank sees it: its host, device, inode and size.
struct FileId {
  char host[256] = {};
  int64_t dev = -1, ino = -1, size = -1;

  static FileId here() {
    FileId id;
    gethostname(id.host, sizeof id.host - 1);
    return id;
  }
  static FileId of(const std::string& path) {
    FileId id = here();
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
      id.dev = static_cast<int64_t>(st.st_dev);
      id.ino = static_cast<int64_t>(st.st_ino);
      id.size = static_cast<int64_t>(st.st_size);
    }
    return id;
  }
};

// Whether `path` here is the file `id` names on its rank's host.
bool same_file(const std::string& path, FileId id) {
  id.host[sizeof id.host - 1] = '\0';
  FileId mine = FileId::of(path);
  return id.ino >= 0 && std::strcmp(mine.host, id.host) == 0 && mine.dev == id.dev &&
         mine.ino == id.ino && mine.size == id.size;
}

// The sockets this process holds, each as /proc names it ("socket:[INODE]"):
// the same name is the same socket, whichever descriptor it has.
std::set<std::string> open_sockets() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    std::string target = std::filesystem::read_symlink(e.path(), lec).string();
    if (!lec && target.rfind("socket:", 0) == 0) out.insert(target);
  }
  return out;
}

// Open MPI talks to its launcher over TCP, in messages of a few bytes each
// way: Nagle's algorithm holds the last of them back until the delayed
// acknowledgement of the one before, which made MPI_Finalize take 45 ms
// where it takes 3-5. Only the TCP sockets that MPI_Init opened (those not
// in `before`) are changed: the others are not MPI's to tune.
void send_without_delay(const std::set<std::string>& before) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    std::string target = std::filesystem::read_symlink(e.path(), lec).string();
    if (lec || target.rfind("socket:", 0) != 0 || before.count(target)) continue;
    int fd = std::atoi(e.path().filename().c_str());
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) continue;
    sockaddr_storage addr{};
    socklen_t alen = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0) continue;
    if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

class Ranks : public MpiRanks {
 public:
  Ranks() {
    choose_transport();
    const std::set<std::string> before = open_sockets();
    mpi()->start(&rank_, &size_);
    send_without_delay(before);
  }
  ~Ranks() override { finish(); }
  Ranks(const Ranks&) = delete;
  Ranks& operator=(const Ranks&) = delete;

  int rank() const override { return rank_; }
  int size() const override { return size_; }

  std::optional<RankMessage> poll() override {
    int from = 0, tag = 0;
    if (!mpi()->probe(&from, &tag)) return std::nullopt;
    RankMessage m;
    m.from = from;
    if (tag == kAskTag) {
      int64_t leaving = 0;
      receive(&leaving, sizeof leaving, m.from, kAskTag);
      m.kind = RankMessage::kAsk;
      m.leaving = leaving != 0;
      return m;
    }
    // A result: its header, then its texts from the same rank.
    int64_t head[4] = {};
    receive(head, sizeof head, m.from, kResultTag);
    m.kind = RankMessage::kResult;
    m.index = head[0];
    m.status = head[1];
    m.out = receive_text(m.from, static_cast<size_t>(head[2]));
    m.err = receive_text(m.from, static_cast<size_t>(head[3]));
    m.file = receive_sized(m.from);
    return m;
  }

  void fetch(const RankMessage& r, const std::string& dest) override {
    // Where the rank's file is one this process sees, as that rank does
    // (same host, same file), it is moved: nothing is copied.
    FileId id;
    receive(&id, sizeof id, r.from, kDataTag);
    int64_t taken = same_file(r.file, id) && move_result_file(r.file, dest);
    send(&taken, sizeof taken, r.from, kDataTag);
    if (taken) return;
    std::string bytes = receive_sized(r.from);
    std::ofstream o(dest, std::ios::binary | std::ios::trunc);
    o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!o.flush()) throw ResultError(dest + ": cannot be written (" + std::strerror(errno) + ")");
  }

  void hand_out(int to, int64_t index) override { send(&index, sizeof index, to, kWorkTag); }

  int64_t ask(bool leaving) override {
    int64_t flag = leaving ? 1 : 0, index = -1;
    send(&flag, sizeof flag, 0, kAskTag);
    receive(&index, sizeof index, 0, kWorkTag);
    return index;
  }

  void give(const RankMessage& r) override {
    int64_t head[4] = {r.index, r.status, static_cast<int64_t>(r.out.size()),
                       static_cast<int64_t>(r.err.size())};
    send(head, sizeof head, 0, kResultTag);
    send_text(r.out, 0);
    send_text(r.err, 0);
    send_sized(r.file, 0);
    FileId id = FileId::of(r.file);
    send(&id, sizeof id, 0, kDataTag);
    int64_t taken = 0;
    receive(&taken, sizeof taken, 0, kDataTag);
    if (taken) return;
    // A run killed mid-write left a journal beside its file: rolled back
    // here, as the bytes go alone.
    settle_result_file(r.file);
    std::ifstream in(r.file, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    send_sized(os.str(), 0);
  }

  // Once finished, every other rank has been told there is no more.
  void abort(int code) override {
    if (!finished_) mpi()->abort(code);
  }

  void finish() override {
    if (finished_) return;
    finished_ = true;
    mpi()->finish();
  }

 private:
  int rank_ = 0;
  int size_ = 1;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<MpiRanks> MpiRanks::start() {
  if (mpi() == nullptr) return nullptr;
  return std::make_unique<Ranks>();
}

}  // namespace ksrun
