#include "study/rank_runs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "pipeline/stages.hpp"
#include "pipeline/status_line.hpp"
#include "pipeline/version.hpp"
#include "results/result_writer.hpp"
#include "results/run_copy.hpp"
#include "study/study_mpi.hpp"

extern char** environ;

namespace fs = std::filesystem;
using kestrom::Outcome;
#include "study/run_process.hpp"

namespace ksrun {

fs::path rank_folder(int rank, std::ostream& err) {
  fs::path dir = fs::temp_directory_path() /
                 fmt::format("kestrom-rank{}-{}", rank, static_cast<long>(getpid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    err << "kestrom: rank " << rank << ": cannot make " << dir << " (" << ec.message() << ")\n";
  }
  return dir;
}

int serve_runs(const StudyOptions& opt, MpiRanks& ranks, StopSignals& stop, const fs::path& dir,
               std::optional<std::pair<int64_t, pid_t>> head) {
  std::error_code ec;
  const size_t slots = static_cast<size_t>(std::max(opt.jobs, 1));
  std::vector<std::pair<int64_t, pid_t>> running;
  if (head) running.push_back(*head);
  std::vector<RankMessage> ended;  // runs to send back
  bool no_more = false, stopping = false;
  for (;;) {
    if (stop.asked() && !stopping) {
      stopping = true;
      for (const auto& [index, pid] : running) kill(pid, SIGINT);
    }
    for (size_t i = 0; i < running.size();) {
      int st = 0;
      if (waitpid(running[i].second, &st, WNOHANG) != running[i].second) {
        ++i;
        continue;
      }
      std::string base = (dir / ("run-" + std::to_string(running[i].first))).string();
      RankMessage& m = ended.emplace_back();
      m.kind = RankMessage::kResult;
      m.index = running[i].first;
      m.status = st;
      m.file = base + ".db";
      m.out = read_all(base + ".out");
      m.err = read_all(base + ".err");
      std::remove((base + ".out").c_str());
      std::remove((base + ".err").c_str());
      running.erase(running.begin() + static_cast<long>(i));
    }
    // The next runs start before the last ones go back, which waits for
    // the first rank to take them. Asked until told there is no more, even
    // when stopping: the first rank ends only once every rank has been told.
    while (!no_more && (running.size() < slots || stopping)) {
      int64_t index = ranks.ask(stopping);
      if (index < 0) {
        no_more = true;
        break;
      }
      running.emplace_back(index, start_run_in(opt, dir, static_cast<size_t>(index)).pid);
    }
    bool busy = !ended.empty();
    for (const RankMessage& m : ended) {
      ranks.give(m);
      remove_result_file(m.file);  // sent as bytes, or already gone
    }
    ended.clear();
    if (no_more && running.empty()) break;
    if (!busy) std::this_thread::sleep_for(kPollEvery);
  }
  fs::remove_all(dir, ec);
  return 0;
}

}  // namespace ksrun
