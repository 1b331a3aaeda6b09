#include "study/study_jobs.hpp"

#include <fmt/format.h>
#include <signal.h>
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
#include "study/rank_runs.hpp"
#include "study/run_process.hpp"
#include "study/study_file.hpp"
#include "study/study_mpi.hpp"
#include "study/study_table.hpp"
#include "text/utc_text.hpp"

namespace fs = std::filesystem;
using kestrom::Outcome;

namespace ksrun {

namespace {

constexpr int kBadInput = static_cast<int>(Outcome::kBadInput);

// The study: hands its runs out to processes here and to the other ranks,
// and joins them into the file in order.
class Study {
 public:
  Study(const StudyOptions& opt, const stage::Loaded& in, const std::vector<StudyRun>& todo,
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
        status_(err, opt.runs.run.progress.value_or(StatusStyle::for_stderr().terminal),
                StatusStyle::for_stderr(), todo.size()),
        table_(todo) {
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
    if (!opt_.verbose) {
      table_.print(out_);
      out_.flush();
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
    int code = code_of(f.status);
    std::string how = crashed(f.status)
                          ? fmt::format("{} by signal {} ({})", kCrashed, WTERMSIG(f.status),
                                        strsignal(WTERMSIG(f.status)))
                          : fmt::format("exit code {}", code);
    table_.ended(r, crashed(f.status) ? std::string(kCrashed)
                                      : kestrom::outcome_name(static_cast<Outcome>(code)));
    // Without --verbose a run that succeeded says nothing (its results are
    // in the file); one that failed says why.
    if (opt_.verbose || code != 0 || crashed(f.status)) {
      status_.clear();
      if (opt_.verbose) {
        out_ << f.out;
        out_.flush();
      }
      err_ << f.err;
      err_ << "kestrom: study run " << r.index << " " << r.name << ": " << how << "\n";
      err_.flush();
    }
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
    RunPlan one = study_run_plan(opt_.runs, *in_.sc.study, r);
    RunInfo info;
    info.run_name = r.name;
    info.scenario = in_.embedded ? "(embedded) " + in_.name : in_.name;
    info.seed = in_.sc.seed;
    info.duration = in_.sc.duration;
    info.warmup = in_.sc.warmup;
    info.version = version();
    info.library = one.file.library.empty() ? in_.sc.library : one.file.library;
    info.started_at = utc_now();
    info.itervars = r.values;
    info.repetition = r.repetition;
    info.replication = one.file.replication;
    info.run_number = r.index;
    remove_result_file(f.file);
    ResultWriter w(f.file, info, OpenMode::kReplace);
    std::string said = f.err;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    w.message("runner",
              "the run's process left no result" + (said.empty() ? std::string() : ": " + said));
    w.settle(true);
    RunEnd e;
    e.ended_at = utc_now();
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
            .bind(3, utc_now())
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

  const StudyOptions& opt_;
  const stage::Loaded& in_;
  const std::vector<StudyRun>& todo_;
  StudyFile& file_;
  std::string dir_;
  std::ostream& out_;
  std::ostream& err_;
  size_t skipped_;
  StudyStatus status_;
  StudyTable table_;                 // how the runs ended, by point, for a study without --verbose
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

}  // namespace

int run_study_jobs(const StudyOptions& opt, const stage::Loaded& in,
                   const std::vector<StudyRun>& runs, const std::string& out_path,
                   StopSignals& stop, std::ostream& out, std::ostream& err) {
  if (!opt.runs.file.trace_file.empty()) {
    err << "kestrom: bad input: --trace-file " << opt.runs.file.trace_file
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
    std::string why;
    if (!mpi_available(&why)) {
      err << "kestrom: bad input: started by an MPI launcher, but MPI's plugin does not load ("
          << why << "); run the study with -j N, or install kestrom's MPI plugin (built "
          << "where CMake finds MPI; the Debian package kestrom-mpi)\n";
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
    // left went as the file's lock was taken; runs of it that live on for
    // a moment write to a folder of another name.
    fs::path dir = runs_folder(out_path);
    std::error_code ec;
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
