// The file a study's runs join. Only the study's own files use it.
#ifndef KESTROM_RUNNER_STUDY_FILE_HPP
#define KESTROM_RUNNER_STUDY_FILE_HPP

#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "results/result_writer.hpp"
#include "results/run_copy.hpp"
#include "results/run_outcome.hpp"
#include "study/run_process.hpp"

namespace ksrun {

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
        // A run that its surroundings ended (a signal, a crash, a full
        // disk) is run again; what it left goes once the run again has
        // joined.
        if (ended_by_surroundings(outcome)) {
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

}  // namespace ksrun

#endif
