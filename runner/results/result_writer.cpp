#include "results/result_writer.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "results/writer_commands.hpp"
#include "results/writer_intake.hpp"
#include "results/writer_store.hpp"

namespace ksrun {

unsigned ResultWriter::encoders_for(unsigned side_by_side) {
  // The cores this process may run on (taskset, a container's share), not
  // the machine's: a second encoder on a run pinned to one core only
  // takes turns with the first and the simulation.
  unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    cores = std::max(static_cast<unsigned>(CPU_COUNT(&set)), 1u);
  }
  return cores / std::max(side_by_side, 1u) >= 4 ? 2 : 1;
}

// ---------------------------------------------------------------- writer

ResultWriter::ResultWriter(const std::string& path, const RunInfo& info, OpenMode mode,
                           unsigned encoders)
    : path_(path), sink_(std::make_unique<Sink>(*this)) {
  if (mode == OpenMode::kReplace) scratch_ = scratch_path_for(path);
  try {
    store_ = std::make_unique<WriterStore>(scratch_.empty() ? path : scratch_, info, mode,
                                           encoders > 0 ? encoders : encoders_for(1), kKernelBatch);
  } catch (const ResultError& e) {
    if (!scratch_.empty()) remove_result_file(scratch_);
    throw ResultError(named(e.what()));
  }
  run_id_ = store_->run_id;
  store_->commits = &commits_;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "kestrom-writer");
    loop();
  });
}

ResultWriter::~ResultWriter() {
  flush_rows();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
  if (scratch_.empty() || moved_) return;
  // Not kept: the run's file takes the place of nothing but an absent one.
  if (kept()) {
    try {
      store_->rows.forget_statements();
      store_->db.move_to(path_);
      return;
    } catch (const std::exception&) {
    }
  }
  store_.reset();
  remove_result_file(scratch_);
}

std::string ResultWriter::named(std::string text) const {
  // Messages name the file the user asked for, not its place until settled.
  if (scratch_.empty()) return text;
  for (size_t p; (p = text.find(scratch_)) != std::string::npos;) {
    text.replace(p, scratch_.size(), path_);
  }
  return text;
}

bool ResultWriter::kept() const {
  if (scratch_.empty()) return true;
  {
    // A move not handled yet will be, unless the writer has failed.
    std::lock_guard<std::mutex> lock(mu_);
    if (moved_ || (moving_ && !move_tried_ && error_.empty())) return true;
  }
  struct stat st {};
  return stat(path_.c_str(), &st) != 0 && errno == ENOENT;
}

void ResultWriter::settle(bool keep) {
  if (scratch_.empty() || settled_) return;
  settled_ = true;
  if (!keep) return;
  // The simulation goes on meanwhile: the writer moves the file once it has
  // what came before, so the move commits no less than it did.
  WriterCommand c(WriterCommand::kMove);
  c.a = path_;
  {
    std::lock_guard<std::mutex> lock(mu_);
    moving_ = true;
  }
  push(std::move(c));
}

std::string ResultWriter::error() const {
  std::lock_guard<std::mutex> lock(mu_);
  return error_;
}

bool ResultWriter::failed() const {
  return !error().empty();
}

void ResultWriter::run_attr(const std::string& name, const std::string& value) {
  WriterCommand c(WriterCommand::kRunAttr);
  c.a = name;
  c.b = value;
  push_row(std::move(c));
}

void ResultWriter::config(const std::string& key, const std::string& value) {
  WriterCommand c(WriterCommand::kConfig);
  c.a = key;
  c.b = value;
  push_row(std::move(c));
}

void ResultWriter::message(const std::string& source, const std::string& text) {
  WriterCommand c(WriterCommand::kMessage);
  c.a = source;
  c.b = text;
  push_row(std::move(c));
}

void ResultWriter::log(const std::vector<kestrom::LogEntry>& entries) {
  WriterCommand c(WriterCommand::kLog);
  c.log = entries;
  push(std::move(c));
}

kestrom::StatSink* ResultWriter::sink() {
  return sink_.get();
}

void ResultWriter::finish_statistics(const std::vector<kestrom::StatView>& views) {
  WriterCommand c(WriterCommand::kSummaries);
  for (uint32_t i = 0; i < views.size(); ++i) {
    SummaryOf s{i, views[i].summary, {}};
    if (views[i].buckets) s.filling = *views[i].buckets;
    c.summaries.push_back(std::move(s));
  }
  push(std::move(c));
}

void ResultWriter::end(const RunEnd& e) {
  WriterCommand c(WriterCommand::kEnd);
  c.end = e;
  push(std::move(c));
  sync();
  std::string err = error();
  if (!err.empty()) throw ResultError(err);
}

}  // namespace ksrun
