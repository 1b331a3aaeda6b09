#include "study/study_jobs.hpp"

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

namespace ksrun {

namespace {

constexpr int kBadInput = static_cast<int>(Outcome::kBadInput);
constexpr const char* kParentVar = "KESTROM_STUDY_PARENT";
// A run's process ended by a signal: recorded as 128 + the signal, as a
// shell says it; the study counts it as a model error.
constexpr const char* kCrashed = "crashed";
// How often a study looks for runs that ended and ranks that ask, when
// nothing happened: a run's core idles up to this long between runs, and
// the study costs a few microseconds of a core each time it looks.
constexpr auto kPollEvery = std::chrono::milliseconds(1);

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

// The arguments of the process of one run: the scenario and what the
// command line gave, that run's index, and its own result file.
std::vector<std::string> run_args(const RunOptions& opt, size_t index, const std::string& file) {
  std::vector<std::string> a = {"kestrom", "run"};
  if (!opt.scenario.empty()) a.push_back(opt.scenario);
  a.insert(a.end(), {"--study-run", std::to_string(index), "--out", file, "--no-progress"});
  unsigned side_by_side = static_cast<unsigned>(std::max(opt.jobs, 1)) * ranks_on_this_host();
  a.insert(a.end(), {"--side-by-side", std::to_string(side_by_side)});
  for (const std::string& s : opt.sets) a.insert(a.end(), {"--set", s});
  if (opt.seed) a.insert(a.end(), {"--seed", *opt.seed});
  if (opt.duration) a.insert(a.end(), {"--duration", *opt.duration});
  if (!opt.library.empty()) a.insert(a.end(), {"--library", opt.library});
  if (opt.strict) a.push_back("--strict");
  if (opt.trace) a.push_back("--trace");
  for (const std::string& m : opt.trace_modules) a.insert(a.end(), {"--trace-module", m});
  if (opt.trace_packets) a.push_back("--trace-packets");
  return a;
}

// Starts this executable on one run, its output into files beside its
// result file. The environment is this one's, less what would make it a
// rank of an MPI job, and with this process named as the study's.
pid_t spawn_run(const std::vector<std::string>& args, const std::string& base) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.rfind("OMPI_", 0) == 0 || v.rfind("PMI_", 0) == 0 || v.rfind("PMIX_", 0) == 0) continue;
    if (v.rfind(std::string(kParentVar) + "=", 0) == 0) continue;
    env.push_back(std::move(v));
  }
  env.push_back(std::string(kParentVar) + "=" + std::to_string(getpid()));
  std::vector<char*> argv, envp;
  std::vector<std::string> copy = args;
  for (std::string& s : copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string out = base + ".out", err = base + ".err";
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Its own signals: Ctrl-C reaches it through the study, which forwards it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw ResultError(std::string("cannot start a run's process: ") + std::strerror(rc));
  return pid;
}

// A run that has ended, waiting to join the study's file.
struct Finished {
  size_t pos = 0;        // among the runs to run
  int status = 0;        // as waitpid gives it
  std::string file;      // its result file
  std::string out, err;  // what it printed
};

// Whether a run's process ended by a signal that stops a run (Ctrl-C,
// SIGTERM) before it could catch it, as one just started does: the run
// was interrupted, not crashed.
bool stopped_early(int status) {
  return WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM);
}

// Whether it ended by any other signal.
bool crashed(int status) {
  return WIFSIGNALED(status) && !stopped_early(status);
}

// How a run's process ended, for the study's count and the file: the
// exit code, or 128 + the signal of a crash.
int code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (stopped_early(status)) return static_cast<int>(Outcome::kInterrupted);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

// The study's result file: runs join it in their order. A fresh study is
// written beside --out and takes its place with the first run worth more
// than bad input, so that a study of bad input never replaces a good file;
// a resumed one adds to the file in place.
class StudyFile {
 public:
  StudyFile(const std::string& path, bool resume, const std::string& holder)
      : path_(path), lock_(path, holder) {
    check_replaceable(path);
    struct stat st {};
    bool there = stat(path.c_str(), &st) == 0 && st.st_size > 0;
    if (resume && there) {
      db_ = std::make_unique<Database>(path, OpenMode::kAppend);
      in_place_ = true;
      Statement runs(db_->handle(), "SELECT runId, runName, outcome FROM run ORDER BY runId");
      while (runs.step()) {
        std::string outcome = runs.null_at(2) ? "" : runs.text_at(2);
        // A run cut short, by a signal or its process's end, is run again;
        // what it left goes once the run again has joined.
        if (outcome.empty() || outcome == kestrom::outcome_name(Outcome::kInterrupted) ||
            outcome == kCrashed) {
          unfinished_[runs.text_at(1)].push_back(runs.int_at(0));
        } else {
          complete_.insert(runs.text_at(1));
        }
      }
    } else {
      scratch_ = scratch_path_for(path);
      db_ = std::make_unique<Database>(scratch_, OpenMode::kReplace);
    }
    tune();
  }
  ~StudyFile() {
    if (!scratch_.empty() && !in_place_) {
      db_.reset();
      remove_result_file(scratch_);
    }
  }
  StudyFile(const StudyFile&) = delete;
  StudyFile& operator=(const StudyFile&) = delete;

  bool complete(const std::string& name) const { return complete_.count(name) > 0; }
  const std::string& path() const { return path_; }

  // Joins the run's file; returns its runId here. With `keep`, a fresh
  // study's file takes --out's place now.
  int64_t join(const std::string& file, const std::string& name, bool keep) {
    std::vector<int64_t> replacing;
    auto it = unfinished_.find(name);
    if (it != unfinished_.end()) replacing = it->second;
    std::vector<int64_t> ids = copy_runs(*db_, file, replacing);
    if (it != unfinished_.end()) unfinished_.erase(it);
    if (keep && !in_place_) {
      db_->move_to(path_);
      in_place_ = true;
      tune();
    }
    return ids.empty() ? 0 : ids.front();
  }

  Database& db() { return *db_; }

  // As the writer has it: a commit per run that joins, not synced, as a
  // lost study costs its rerun; a kill leaves the journal, which the next
  // open rolls back.
  void tune() {
    db_->exec("PRAGMA synchronous = OFF");
    db_->exec("PRAGMA cache_size = -32768");
  }

  // The end of the study: a fresh study's file that holds only bad input
  // takes the place of nothing but an absent or empty file. False when
  // it was left out.
  bool close() {
    if (in_place_) return true;
    struct stat st {};
    bool there = stat(path_.c_str(), &st) == 0 && st.st_size > 0;
    if (!there) {
      db_->move_to(path_);
      in_place_ = true;
      return true;
    }
    return false;
  }

 private:
  std::string path_;
  OutputLock lock_;
  std::string scratch_;
  bool in_place_ = false;
  std::unique_ptr<Database> db_;
  std::set<std::string> complete_;
  std::map<std::string, std::vector<int64_t>> unfinished_;
};

// A run's process under way on this machine.
struct Local {
  size_t pos = 0;
  pid_t pid = -1;
  std::string base;  // its files: base.db, base.out, base.err
};

// Starts the study's run `index` in a process of its own, its files in `dir`.
Local start_run_in(const RunOptions& opt, const fs::path& dir, size_t index) {
  Local l;
  l.base = (dir / ("run-" + std::to_string(index))).string();
  l.pid = spawn_run(run_args(opt, index, l.base + ".db"), l.base);
  return l;
}

// The study: hands its runs out to processes here and to the other ranks,
// and joins them into the file in order.
class Study {
 public:
  Study(const RunOptions& opt, const stage::Loaded& in, const std::vector<StudyRun>& todo,
        StudyFile& file, const std::string& dir, std::ostream& out, std::ostream& err,
        size_t skipped)
      : opt_(opt),
        in_(in),
        todo_(todo),
        file_(file),
        dir_(dir),
        out_(out),
        err_(err),
        skipped_(skipped),
        status_(err, opt.progress.value_or(StatusStyle::for_stderr().terminal),
                StatusStyle::for_stderr(), todo.size()) {
    for (size_t p = 0; p < todo_.size(); ++p) pos_of_[todo_[p].index] = p;
  }

  ~Study() { stop_joining(); }
  Study(const Study&) = delete;
  Study& operator=(const Study&) = delete;

  // `head_start`: every other rank r below the count of runs runs run r
  // without asking, started before MPI was, so that it runs while MPI
  // starts; `first`, when this rank started run 0 so too.
  int go(StopSignals& stop, MpiRanks* ranks, bool head_start, std::optional<Local> first) {
    // Runs join the file on a thread of their own, so that the next runs
    // start while the last ones are copied.
    joiner_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "kestrom-joiner");
      join_loop();
    });
    const size_t slots = static_cast<size_t>(std::max(opt_.jobs, 1));
    const int others = ranks ? ranks->size() - 1 : 0;
    std::set<int> retired;  // ranks told there is no more
    size_t remote = 0;      // runs handed to other ranks, not yet back
    // Every other rank r has run r of its own.
    if (ranks != nullptr && head_start && !todo_.empty()) {
      size_t k = std::min(static_cast<size_t>(ranks->size()), todo_.size());
      if (first) {
        first->pos = 0;
        local_.push_back(*first);
      } else {
        start_local(0);
      }
      remote = k - 1;
      next_ = k;
    }
    bool stopping = false;
    bool mpi_done = false;  // every other rank told there is no more, and all back
    for (;;) {
      bool busy = false;
      if (stop.asked() && !stopping) {
        stopping = true;
        for (const Local& l : local_) kill(l.pid, SIGINT);
      }
      while (!stopping && local_.size() < slots && next_ < todo_.size()) {
        start_local(next_++);
        busy = true;
      }
      while (ranks != nullptr && !mpi_done) {
        std::optional<RankMessage> m = ranks->poll();
        if (!m) break;
        busy = true;
        if (m->kind == RankMessage::kAsk) {
          if (!stopping && !m->leaving && next_ < todo_.size()) {
            ranks->hand_out(m->from, static_cast<int64_t>(todo_[next_++].index));
            ++remote;
          } else {
            ranks->hand_out(m->from, -1);
            retired.insert(m->from);
          }
          continue;
        }
        --remote;
        auto p = pos_of_.find(static_cast<size_t>(m->index));
        if (p == pos_of_.end()) continue;
        Finished f;
        f.pos = p->second;
        f.status = static_cast<int>(m->status);
        f.file = dir_ + "/run-" + std::to_string(m->index) + ".db";
        ranks->fetch(*m, f.file);
        f.out = std::move(m->out);
        f.err = std::move(m->err);
        finished(std::move(f));
      }
      for (size_t i = 0; i < local_.size();) {
        int st = 0;
        if (waitpid(local_[i].pid, &st, WNOHANG) != local_[i].pid) {
          ++i;
          continue;
        }
        Finished f;
        f.pos = local_[i].pos;
        f.status = st;
        f.file = local_[i].base + ".db";
        f.out = read_all(local_[i].base + ".out");
        f.err = read_all(local_[i].base + ".err");
        local_.erase(local_.begin() + static_cast<long>(i));
        finished(std::move(f));
        busy = true;
      }
      {
        std::lock_guard<std::mutex> lock(print_mu_);
        status_.update(done_, failed_, local_.size() + remote);
      }
      bool handed_all = stopping || next_ >= todo_.size();
      bool ranks_done = handed_all && remote == 0 && static_cast<int>(retired.size()) >= others;
      // MPI_Finalize waits on the launcher for tens of milliseconds: spent
      // while the runs here go on, and the last ones join the file.
      if (ranks != nullptr && ranks_done && !mpi_done) {
        ranks->finish();
        mpi_done = true;
      }
      if (local_.empty() && ranks_done) break;
      if (!busy) std::this_thread::sleep_for(kPollEvery);
    }
    {
      std::lock_guard<std::mutex> lock(print_mu_);
      status_.update(done_, failed_, 0, true);
      status_.clear();
    }
    // An interrupted study keeps every run that ended, in order, gaps and all.
    for (auto& [pos, f] : waiting_) to_join(std::move(f));
    waiting_.clear();
    stop_joining();
    bool kept = file_.close();
    size_t not_run = todo_.size() - done_;
    err_ << "kestrom: study: " << done_ - failed_ << " of " << todo_.size() << " runs succeeded";
    if (not_run > 0) err_ << ", " << not_run << " not run (interrupted; --resume runs them)";
    if (skipped_ > 0) err_ << "; " << skipped_ << " already complete in the file";
    err_ << "\n";
    err_ << "results: "
         << (kept ? file_.path()
                  : file_.path() +
                        " is left as it was; this study's runs, all bad input, are "
                        "not in it")
         << "\n";
    if (stopping && worst_ < static_cast<int>(Outcome::kInterrupted)) {
      worst_ = static_cast<int>(Outcome::kInterrupted);
    }
    return std::max(worst_, join_error_.load());
  }

 private:
  void start_local(size_t pos) {
    Local l = start_run_in(opt_, dir_, todo_[pos].index);
    l.pos = pos;
    local_.push_back(l);
  }

  // A run that ended: what it printed now, its rows once those before it
  // have joined.
  void finished(Finished f) {
    const StudyRun& r = todo_[f.pos];
    std::unique_lock<std::mutex> lock(print_mu_);
    status_.clear();
    out_ << f.out;
    out_.flush();
    err_ << f.err;
    int code = code_of(f.status);
    std::string how = crashed(f.status)
                          ? fmt::format("{} by signal {} ({})", kCrashed, WTERMSIG(f.status),
                                        strsignal(WTERMSIG(f.status)))
                          : fmt::format("exit code {}", code);
    err_ << "kestrom: study run " << r.index << " " << r.name << ": " << how << "\n";
    err_.flush();
    lock.unlock();
    ++done_;
    if (code != 0) ++failed_;
    worst_ = std::max(
        worst_, crashed(f.status) ? static_cast<int>(Outcome::kModelError) : std::min(code, 127));
    size_t pos = f.pos;
    waiting_.emplace(pos, std::move(f));
    while (!waiting_.empty() && waiting_.begin()->first == joined_) {
      to_join(std::move(waiting_.begin()->second));
      waiting_.erase(waiting_.begin());
      ++joined_;
    }
  }

  void to_join(Finished f) {
    {
      std::lock_guard<std::mutex> lock(join_mu_);
      joins_.push_back(std::move(f));
    }
    join_cv_.notify_one();
  }

  // Joins what is queued, in order, until stop_joining().
  void join_loop() {
    std::unique_lock<std::mutex> lock(join_mu_);
    for (;;) {
      join_cv_.wait(lock, [this] { return !joins_.empty() || closing_; });
      if (joins_.empty()) return;
      Finished f = std::move(joins_.front());
      joins_.pop_front();
      lock.unlock();
      join(f);
      lock.lock();
    }
  }

  // Waits until everything queued has joined.
  void stop_joining() {
    if (!joiner_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(join_mu_);
      closing_ = true;
    }
    join_cv_.notify_one();
    joiner_.join();
  }

  // Whether the file holds a run, as a run's process leaves it.
  static bool holds_a_run(const std::string& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || st.st_size == 0) return false;
    try {
      Database d(file, OpenMode::kRead);
      Statement s(d.handle(), "SELECT count(*) FROM run");
      return s.step() && s.int_at(0) > 0;
    } catch (const ResultError&) {
      return false;
    }
  }

  // A run whose process left no run in its file (it ended before it
  // opened one): a run of its own name that says how it ended.
  void write_bare_run(const Finished& f) {
    const StudyRun& r = todo_[f.pos];
    RunOptions one = study_run_options(opt_, *in_.sc.study, r);
    RunInfo info;
    info.run_name = r.name;
    info.scenario = in_.embedded ? "(embedded) " + in_.name : in_.name;
    info.seed = in_.sc.seed;
    info.duration = in_.sc.duration;
    info.version = version();
    info.library = one.library.empty() ? in_.sc.library : one.library;
    info.started_at = stage::utc_now();
    info.itervars = r.values;
    info.repetition = r.repetition;
    info.replication = one.replication;
    info.run_number = r.index;
    remove_result_file(f.file);
    ResultWriter w(f.file, info, OpenMode::kReplace);
    std::string said = f.err;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    w.message("runner",
              "the run's process left no result" + (said.empty() ? std::string() : ": " + said));
    w.settle(true);
    RunEnd e;
    e.ended_at = stage::utc_now();
    e.exit_code = code_of(f.status);
    e.outcome =
        crashed(f.status) ? kCrashed : kestrom::outcome_name(static_cast<Outcome>(e.exit_code));
    w.end(e);
  }

  void join(Finished& f) {
    const StudyRun& r = todo_[f.pos];
    try {
      if (!holds_a_run(f.file)) write_bare_run(f);
      int64_t id = file_.join(f.file, r.name, code_of(f.status) != kBadInput);
      if (WIFSIGNALED(f.status)) {
        // It ended without saying so: the file does.
        Database& db = file_.db();
        Statement up(db.handle(),
                     "UPDATE run SET outcome = ?, exitCode = ?, endedAt = coalesce(endedAt, ?) "
                     "WHERE runId = ?");
        up.bind(1, std::string(crashed(f.status) ? kCrashed
                                                 : kestrom::outcome_name(Outcome::kInterrupted)))
            .bind(2, int64_t{code_of(f.status)})
            .bind(3, stage::utc_now())
            .bind(4, id)
            .run();
        Statement msg(db.handle(),
                      "INSERT INTO message SELECT ?, coalesce(max(seq), 0) + 1, 'runner', ? FROM "
                      "message WHERE runId = ?");
        msg.bind(1, id)
            .bind(2, fmt::format("the run's process ended by signal {} ({})", WTERMSIG(f.status),
                                 strsignal(WTERMSIG(f.status))))
            .bind(3, id)
            .run();
      }
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(print_mu_);
      err_ << "kestrom: write error: study run " << r.index << " " << r.name << " could not join "
           << file_.path() << ": " << e.what() << "\n";
      join_error_ = static_cast<int>(Outcome::kWriteError);
    }
    remove_result_file(f.file);
    std::remove((dir_ + "/run-" + std::to_string(r.index) + ".out").c_str());
    std::remove((dir_ + "/run-" + std::to_string(r.index) + ".err").c_str());
  }

  const RunOptions& opt_;
  const stage::Loaded& in_;
  const std::vector<StudyRun>& todo_;
  StudyFile& file_;
  std::string dir_;
  std::ostream& out_;
  std::ostream& err_;
  size_t skipped_;
  StudyStatus status_;
  std::map<size_t, size_t> pos_of_;  // run index -> position
  std::vector<Local> local_;
  std::map<size_t, Finished> waiting_;  // ended, not joined: by position
  size_t next_ = 0;                     // the next position to hand out
  size_t joined_ = 0;                   // positions before it have joined
  size_t done_ = 0, failed_ = 0;
  int worst_ = 0;
  std::mutex print_mu_;  // the study's stderr: the status line, runs' output, errors
  // The runs queued to join, and the thread that joins them.
  std::mutex join_mu_;
  std::condition_variable join_cv_;
  std::deque<Finished> joins_;
  bool closing_ = false;
  std::atomic<int> join_error_{0};
  std::thread joiner_;
};

// Where a rank's runs write their files: made here.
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

// A rank other than the first: asks for runs, runs them here, and sends
// each one's file back. `head`: the run it took without asking, if any.
int serve_runs(const RunOptions& opt, MpiRanks& ranks, StopSignals& stop, const fs::path& dir,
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

uint64_t fnv1a(const std::string& text, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

RunOptions study_run_options(const RunOptions& opt, const StudyDef& study, const StudyRun& r) {
  RunOptions one = opt;
  one.in_study = true;
  one.study_run.reset();
  one.run_name = r.name;
  one.itervars = r.values;
  one.repetition = r.repetition;
  one.run_number = r.index;
  one.sets.clear();
  for (const std::string& s : r.sets) {
    // The library is the run's, not a setting of its network.
    if (s.rfind("library=", 0) == 0) {
      one.library = s.substr(8);
    } else {
      one.sets.push_back(s);
    }
  }
  // The command line has the last word.
  one.sets.insert(one.sets.end(), opt.sets.begin(), opt.sets.end());
  // Common random numbers: the points of one repetition draw the same
  // streams; without, every run streams of its own.
  one.replication = study.common_random_numbers ? static_cast<uint64_t>(r.repetition) : r.index;
  return one;
}

std::string study_default_out(const stage::Loaded& in, const RunOptions& opt,
                              const std::vector<StudyRun>& runs) {
  uint64_t h = fnv1a(in.name);
  for (const StudyRun& r : runs) {
    h = fnv1a(std::to_string(r.index) + "\n" + r.name + "\n", h);
    for (const std::string& s : r.sets) h = fnv1a(s + "\n", h);
  }
  for (const std::string& s : opt.sets) h = fnv1a("--set " + s + "\n", h);
  if (opt.seed) h = fnv1a("--seed " + *opt.seed + "\n", h);
  if (opt.duration) h = fnv1a("--duration " + *opt.duration + "\n", h);
  if (!opt.library.empty()) h = fnv1a("--library " + opt.library + "\n", h);
  return fmt::format("results/{}-study-{:08x}.db", fs::path(in.name).stem().string(),
                     static_cast<uint32_t>(h ^ (h >> 32)));
}

void tie_to_study_process() {
  const char* parent = std::getenv(kParentVar);
  if (parent == nullptr) return;
  // Ended in order, as by Ctrl-C, when the study goes; and at once when it
  // went before this line.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (std::to_string(getppid()) != parent) raise(SIGTERM);
}

// The folder this process's runs of a study write their files in, beside
// the study's file.
fs::path runs_folder(const std::string& out_path) {
  fs::path p(out_path);
  fs::path parent = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  return parent / ("." + p.filename().string() + ".runs-" + std::to_string(getpid()));
}

// A run started before the study's file was open: ended, and its files
// gone, unless the study takes it.
class EarlyRun {
 public:
  EarlyRun() = default;
  EarlyRun(const EarlyRun&) = delete;
  EarlyRun& operator=(const EarlyRun&) = delete;
  ~EarlyRun() { end(); }
  void end() {
    std::optional<Local> r = take();
    if (!r) return;
    kill(r->pid, SIGTERM);
    waitpid(r->pid, nullptr, 0);
    for (const char* ext : {".out", ".err"}) std::remove((r->base + ext).c_str());
    remove_result_file(r->base + ".db");
  }
  void start(const RunOptions& opt, const fs::path& dir, size_t index) {
    run_ = start_run_in(opt, dir, index);
  }
  std::optional<Local> take() { return std::exchange(run_, std::nullopt); }

 private:
  std::optional<Local> run_;
};

int run_study_jobs(const RunOptions& opt, const stage::Loaded& in,
                   const std::vector<StudyRun>& runs, const std::string& out_path,
                   StopSignals& stop, std::ostream& out, std::ostream& err) {
  if (!opt.trace_file.empty()) {
    err << "kestrom: bad input: --trace-file " << opt.trace_file
        << ": the runs of a study in processes of their own would write one file at once; "
           "trace one run (-r INDEX) without -j\n";
    return kBadInput;
  }
  if (opt.jobs < 0) {
    err << "kestrom: bad input: -j " << opt.jobs << ": expected 1 or more runs at a time\n";
    return kBadInput;
  }
  std::unique_ptr<MpiRanks> ranks;
  bool head_start = false;
  EarlyRun first;  // the first rank's run 0
  if (launched_by_mpi()) {
    if (!mpi_built_in()) {
      err << "kestrom: bad input: started by an MPI launcher, but this kestrom was built "
             "without MPI; run the study with -j N, or build kestrom where CMake finds MPI\n";
      return kBadInput;
    }
    // MPI takes tens of milliseconds to start: rank r starts run r before
    // it, where every rank knows the runs (not so when resuming, as only the
    // first rank reads the file), and where the launcher names the rank.
    head_start = !opt.resume;
    int named = rank_from_launcher();
    fs::path dir;
    std::optional<std::pair<int64_t, pid_t>> head;
    auto start_head = [&](int rank) {
      dir = rank_folder(rank, err);
      if (head_start && static_cast<size_t>(rank) < runs.size()) {
        int64_t index = static_cast<int64_t>(runs[static_cast<size_t>(rank)].index);
        head.emplace(index, start_run_in(opt, dir, static_cast<size_t>(index)).pid);
      }
    };
    if (named > 0) start_head(named);
    std::error_code made;
    if (named == 0 && head_start && !runs.empty() &&
        fs::create_directories(runs_folder(out_path), made) && !made) {
      first.start(opt, runs_folder(out_path), runs[0].index);
    }
    ranks = MpiRanks::start();
    if (head_start && named >= 0 && ranks->rank() != named) {
      err << "kestrom: rank " << ranks->rank() << ": its launcher named it rank " << named << "\n";
      ranks->abort(kBadInput);
      return kBadInput;
    }
    if (ranks->rank() != 0) {
      if (named < 0) start_head(ranks->rank());
      return serve_runs(opt, *ranks, stop, dir, head);
    }
  }
  int code = kBadInput;
  bool served = false;  // every other rank was told there is no more
  try {
    StudyFile file(out_path, opt.resume,
                   "kestrom run " + in.name + " (a study), process " + std::to_string(getpid()));
    std::vector<StudyRun> todo;
    for (const StudyRun& r : runs) {
      if (!file.complete(r.name)) todo.push_back(r);
    }
    // The runs' own files, beside the study's. What a study killed before
    // left goes; runs of it that live on for a moment write to a folder
    // of another name.
    fs::path p(out_path);
    const std::string stem = "." + p.filename().string() + ".runs-";
    fs::path parent = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    fs::path dir = runs_folder(out_path);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(parent, ec)) {
      std::string name = e.path().filename().string();
      if (name.rfind(stem, 0) == 0 && name != dir.filename().string()) fs::remove_all(e.path(), ec);
    }
    fs::create_directories(dir, ec);
    if (ec) throw ResultError(dir.string() + ": cannot be made (" + ec.message() + ")");
    err << "kestrom: study of " << runs.size() << " runs";
    if (todo.size() < runs.size()) err << " (" << runs.size() - todo.size() << " already complete)";
    err << ", " << std::max(opt.jobs, 1) << " at a time"
        << (ranks ? fmt::format(" on each of {} ranks", ranks->size()) : std::string()) << ", into "
        << out_path << "\n";
    Study s(opt, in, todo, file, dir.string(), out, err, runs.size() - todo.size());
    code = s.go(stop, ranks.get(), head_start, first.take());
    served = true;
    fs::remove_all(dir, ec);
  } catch (const OutputRefused& e) {
    err << "kestrom: bad input: --out " << e.what() << "\n";
    code = kBadInput;
  } catch (const std::exception& e) {
    err << "kestrom: write error: " << e.what() << "\n";
    code = static_cast<int>(Outcome::kWriteError);
  }
  // The other ranks wait for runs that will not come; this one's folder
  // goes first, as the abort ends this process too.
  if (ranks && !served) {
    first.end();
    std::error_code ec;
    fs::remove_all(runs_folder(out_path), ec);
    ranks->abort(code);
  }
  return code;
}

}  // namespace ksrun
