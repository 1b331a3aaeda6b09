#include "study/rank_runs.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "results/result_file.hpp"
#include "study/run_process.hpp"

namespace fs = std::filesystem;

namespace ksrun {

namespace {

// "kestrom-rank<r>-<host>-<pid>-": the host, as a temporary folder may be
// shared between the job's hosts, and process numbers are only a host's.
std::string rank_folder_head(int rank) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return fmt::format("kestrom-rank{}-{}-", rank, host);
}

// A rank that MPI's abort ended (another rank refused the study's file)
// left its folder with the runs it had started; they go with the next
// study that this rank number runs on this host.
void remove_folders_of_gone_ranks(const fs::path& tmp, const std::string& head) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    const std::string name = e.path().filename().string();
    if (name.compare(0, head.size(), head) != 0) continue;
    const std::string digits = name.substr(head.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (!process_gone(pid)) continue;
    std::error_code gone;
    fs::remove_all(e.path(), gone);
  }
}

}  // namespace

fs::path rank_folder(int rank, std::ostream& err) {
  const std::string head = rank_folder_head(rank);
  remove_folders_of_gone_ranks(fs::temp_directory_path(), head);
  fs::path dir = fs::temp_directory_path() / (head + std::to_string(static_cast<long>(getpid())));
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
