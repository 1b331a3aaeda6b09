#include "results/result_reader.hpp"

#include "results/chunk_codec.hpp"
#include "results/statement.hpp"

#include <filesystem>
#include <ostream>

namespace ksrun {

ResultReader::ResultReader(const std::string& path) : db_(path, OpenMode::kRead) {
  Statement st(db_.handle(), "SELECT min(runId) FROM run");
  if (st.step() && !st.null_at(0)) run_ = st.int_at(0);
}

std::vector<RunSummary> ResultReader::runs() const {
  std::vector<RunSummary> out;
  Statement st(db_.handle(), "SELECT runId, runName FROM run ORDER BY runId");
  while (st.step()) out.push_back(RunSummary{st.int_at(0), st.text_at(1)});
  return out;
}

void ResultReader::select_run(const std::string& id_or_name) {
  std::string list;
  for (const RunSummary& r : runs()) {
    if (std::to_string(r.id) == id_or_name || r.name == id_or_name) {
      run_ = r.id;
      return;
    }
    list += "\n  " + std::to_string(r.id) + "  " + r.name;
  }
  throw ResultError(path() + ": no run \"" + id_or_name +
                    "\"; the file holds (runId, runName):" + list);
}

std::vector<ResultReader::Field> ResultReader::run_fields() const {
  std::vector<Field> out;
  Statement st(db_.handle(), "SELECT * FROM run WHERE runId = ?");
  st.bind(1, run_);
  if (!st.step()) return out;
  for (int c = 0; c < st.columns(); ++c) {
    out.push_back(
        Field{st.name_at(c), st.null_at(c) ? "" : st.text_at(c), st.numeric_at(c), st.null_at(c)});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ResultReader::text_pairs(const char* sql) const {
  std::vector<std::pair<std::string, std::string>> out;
  Statement st(db_.handle(), sql);
  st.bind(1, run_);
  while (st.step()) out.emplace_back(st.text_at(0), st.text_at(1));
  return out;
}

std::vector<std::pair<std::string, std::string>> ResultReader::run_attrs() const {
  return text_pairs("SELECT attrName, attrValue FROM runAttr WHERE runId = ? ORDER BY attrName");
}

std::vector<std::pair<std::string, std::string>> ResultReader::itervars() const {
  return text_pairs(
      "SELECT itervarName, itervarValue FROM runItervar WHERE runId = ? ORDER BY itervarName");
}

std::vector<std::pair<std::string, std::string>> ResultReader::config() const {
  return text_pairs(
      "SELECT configKey, configValue FROM runConfig WHERE runId = ? ORDER BY configOrder");
}

std::vector<StatRow> ResultReader::statistics() const {
  std::vector<StatRow> out;
  Statement st(db_.handle(), R"sql(
    SELECT s.statId, s.moduleName, s.statName,
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'scope'),
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'recording'),
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'bucketWidth'),
      s.statCount, s.statSum, s.statMin, s.statMax, s.statMean, s.statTimeAverage,
      (SELECT c.scalarValue FROM scalar c JOIN scalarAttr a USING (scalarId)
       WHERE c.runId = s.runId AND c.moduleName = s.moduleName AND c.scalarName = s.statName
         AND a.attrName = 'recordingmode' AND a.attrValue = 'last'),
      s.statSumPerSecond, s.statStddev, s.isHistogram,
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'kind'),
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'description'),
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'unit')
    FROM statistic s WHERE s.runId = ? ORDER BY s.statId)sql");
  st.bind(1, run_);
  while (st.step()) {
    StatRow r;
    r.id = st.int_at(0);
    r.run_id = run_;
    r.module = st.text_at(1);
    r.name = st.text_at(2);
    r.scope = st.text_at(3);
    r.recording = st.text_at(4);
    r.bucket_width = st.null_at(5) ? 0 : std::stod(st.text_at(5));
    r.summary.count = static_cast<uint64_t>(st.int_at(6));
    r.summary.sum = st.real_at(7);
    r.summary.min = st.real_at(8);
    r.summary.max = st.real_at(9);
    r.summary.mean = st.real_at(10);
    r.summary.time_average = st.real_at(11);
    r.summary.last = st.real_at(12);
    r.summary.sum_per_second = st.real_at(13);
    r.stddev = st.real_at(14);
    r.histogram = st.int_at(15) != 0;
    r.kind = st.text_at(16);
    r.description = st.text_at(17);
    r.unit = st.text_at(18);
    out.push_back(r);
  }
  return out;
}

void ResultReader::samples(int64_t stat_id, const std::function<void(double, double)>& each) const {
  Codec codec;
  std::vector<kestrom::Sample> got;
  std::vector<double> table;
  int64_t table_of = -1;
  Statement chunks(db_.handle(),
                   "SELECT blockId, data FROM vectorChunk WHERE vectorId = ? ORDER BY chunkId");
  Statement times(db_.handle(), "SELECT times FROM vectorBlock WHERE blockId = ?");
  chunks.bind(1, stat_id);
  while (chunks.step()) {
    int64_t block = chunks.int_at(0);
    if (block != table_of) {
      times.bind(1, block);
      if (!times.step()) throw ResultError(path() + ": a chunk of vector data has no time table");
      size_t size = 0;
      const void* blob = times.blob_at(0, &size);
      table = codec.decode_times(blob, size, db_.layout());
      times.reset();
      table_of = block;
    }
    size_t size = 0;
    const void* data = chunks.blob_at(1, &size);
    got.clear();
    codec.decode_chunk(data, size, &table, &got);
    for (const kestrom::Sample& s : got) each(s.time, s.value);
  }
  Statement pending(db_.handle(),
                    "SELECT data FROM vectorPending WHERE vectorId = ? ORDER BY rowid");
  pending.bind(1, stat_id);
  while (pending.step()) {
    size_t size = 0;
    const void* data = pending.blob_at(0, &size);
    got.clear();
    codec.decode_chunk(data, size, nullptr, &got);
    for (const kestrom::Sample& s : got) each(s.time, s.value);
  }
}

void ResultReader::buckets(int64_t stat_id,
                           const std::function<void(const BucketRow&)>& each) const {
  Statement st(db_.handle(),
               "SELECT start, count, sum, min, max, last FROM bucket WHERE statId = ? "
               "ORDER BY start");
  st.bind(1, stat_id);
  while (st.step()) {
    each(BucketRow{st.real_at(0), st.real_at(1), st.real_at(2), st.real_at(3), st.real_at(4),
                   st.real_at(5)});
  }
}

std::vector<HistogramBin> ResultReader::histogram(int64_t stat_id) const {
  std::vector<HistogramBin> out;
  Statement st(db_.handle(),
               "SELECT lowerEdge, binValue FROM histogramBin WHERE statId = ? ORDER BY lowerEdge");
  st.bind(1, stat_id);
  while (st.step()) out.push_back(HistogramBin{st.real_at(0), st.real_at(1)});
  return out;
}

std::vector<ScalarRow> ResultReader::scalars() const {
  std::vector<ScalarRow> out;
  Statement st(db_.handle(),
               "SELECT scalarId, moduleName, scalarName, scalarValue FROM scalar WHERE runId = ? "
               "ORDER BY scalarId");
  Statement attrs(
      db_.handle(),
      "SELECT attrName, attrValue FROM scalarAttr WHERE scalarId = ? ORDER BY attrName");
  st.bind(1, run_);
  while (st.step()) {
    ScalarRow r;
    r.module = st.text_at(1);
    r.name = st.text_at(2);
    if (!st.null_at(3)) r.value = st.real_at(3);
    attrs.bind(1, st.int_at(0));
    while (attrs.step()) r.attrs.emplace_back(attrs.text_at(0), attrs.text_at(1));
    attrs.reset();
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<kestrom::LogEntry> ResultReader::log() const {
  std::vector<kestrom::LogEntry> out;
  Statement st(db_.handle(),
               "SELECT time, module, category, subcategory, text FROM log WHERE runId = ? "
               "ORDER BY seq");
  st.bind(1, run_);
  while (st.step()) {
    out.push_back(kestrom::LogEntry{st.real_at(0), st.text_at(1), st.text_at(2), st.text_at(3),
                                    st.text_at(4)});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ResultReader::messages() const {
  return text_pairs("SELECT source, text FROM message WHERE runId = ? ORDER BY seq");
}

std::optional<double> ResultReader::duration() const {
  Statement st(db_.handle(), "SELECT duration FROM run WHERE runId = ?");
  st.bind(1, run_);
  if (st.step()) return st.real_at(0);
  return std::nullopt;
}

std::optional<double> ResultReader::sim_time() const {
  Statement st(db_.handle(), "SELECT simTime FROM run WHERE runId = ?");
  st.bind(1, run_);
  if (st.step() && !st.null_at(0)) return st.real_at(0);
  return duration();
}

bool result_file_there(const std::string& file, std::ostream& err) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) return true;
  err << "kestrom: " << file << ": no such result file\n";
  return false;
}

}  // namespace ksrun
