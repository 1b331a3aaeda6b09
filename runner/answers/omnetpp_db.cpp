#include "answers/omnetpp_db.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <vector>

#include "answers/omnetpp_layout.hpp"
#include "results/results.hpp"

namespace ksrun {

namespace fs = std::filesystem;

namespace {

constexpr int kOk = 0;
constexpr int kBadInput = 2;

// A vector's summary taken from the samples written, so that the vector
// row and its vectorData agree whatever a killed run left pending.
struct VectorSums {
  int64_t count = 0;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  double sum = 0, sum_sq = 0;
  int64_t first = 0, last = 0;
};

void write_run(OmnetSource& src, const ResultReader& reader, const OmnetSource::Run& run) {
  for (const OmnetTable& t : omnet_tables()) {
    if (t.select == nullptr) continue;
    Statement copy(src.handle(), fmt::format("INSERT INTO main.{} {}", t.name, t.select).c_str());
    copy.bind(1, run.id);
    copy.run();
  }
  Statement vectors(src.handle(), "SELECT vectorId FROM main.vector WHERE runId = ?1");
  Statement data(src.handle(),
                 "INSERT INTO main.vectorData (vectorId, eventNumber, simtimeRaw, value) "
                 "VALUES (?1, NULL, ?2, ?3)");
  Statement sums(src.handle(),
                 "UPDATE main.vector SET vectorCount = ?2, vectorMin = ?3, vectorMax = ?4, "
                 "vectorSum = ?5, vectorSumSqr = ?6, startSimtimeRaw = ?7, endSimtimeRaw = ?8 "
                 "WHERE vectorId = ?1");
  // Their ids first: the loop updates the table it would be reading.
  std::vector<int64_t> ids;
  vectors.bind(1, run.id);
  while (vectors.step()) ids.push_back(vectors.int_at(0));
  for (int64_t id : ids) {
    VectorSums v;
    // A chunk at a time: a long run's vectors never sit in memory whole.
    reader.samples(id, [&](double t, double x) {
      int64_t raw = raw_time(t, run.simtime_exp);
      data.bind(1, id).bind(2, raw).bind(3, x).run();
      if (v.count++ == 0) v.first = raw;
      v.last = raw;
      v.min = std::min(v.min, x);
      v.max = std::max(v.max, x);
      v.sum += x;
      v.sum_sq += x * x;
    });
    sums.bind(1, id).bind(2, v.count);
    if (v.count > 0) {
      sums.bind(3, v.min)
          .bind(4, v.max)
          .bind(5, v.sum)
          .bind(6, v.sum_sq)
          .bind(7, v.first)
          .bind(8, v.last);
    } else {
      sums.bind_null(3).bind_null(4).bind(5, 0.0).bind(6, 0.0).bind_null(7).bind_null(8);
    }
    sums.run();
  }
}

}  // namespace

int64_t chosen_run(const std::string& file, const std::string& run) {
  ResultReader r(file);  // refuses a file of a layout we do not read
  if (run.empty()) return 0;
  r.select_run(run);
  return r.run_id();
}

bool output_allowed(const std::string& file, const std::string& out, std::ostream& err) {
  std::error_code ec;
  if (fs::equivalent(file, out, ec)) {
    err << "kestrom: " << out << ": is the result file being exported; name another file\n";
    return false;
  }
  fs::path folder = fs::path(out).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    err << "kestrom: " << out << ": cannot write (no folder " << folder.string() << ")\n";
    return false;
  }
  return true;
}

int export_omnetpp_db(const std::string& file, const std::string& out, const std::string& run,
                      std::ostream& err) {
  if (!result_file_there(file, err) || !output_allowed(file, out, err)) return kBadInput;
  // Written beside `out` and moved over it once complete: an export that
  // fails leaves what was there.
  std::string partial = out + fmt::format(".partial-{}", getpid());
  try {
    int64_t only = chosen_run(file, run);
    ResultReader reader(file);
    fs::remove(partial);
    {
      OmnetSource src(file, partial);
      // A new file nobody else sees until it is moved: no journal to keep.
      src.exec("PRAGMA main.journal_mode = OFF; PRAGMA main.synchronous = OFF; BEGIN");
      for (const OmnetTable& t : omnet_tables()) {
        src.exec(fmt::format("CREATE TABLE main.{} ({});", t.name, t.columns));
      }
      for (const OmnetSource::Run& r : src.runs(only)) write_run(src, reader, r);
      // The indexes OMNeT++'s tools look runs' results up by.
      src.exec(
          "CREATE INDEX main.vectorData_idx ON vectorData (vectorId);"
          "CREATE INDEX main.scalar_idx ON scalar (runId, moduleName, scalarName);"
          "CREATE INDEX main.statistic_idx ON statistic (runId, moduleName, statName);"
          "CREATE INDEX main.vector_idx ON vector (runId, moduleName, vectorName);"
          "COMMIT");
    }
    fs::rename(partial, out);
    return kOk;
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(partial, ec);
    err << "kestrom: " << e.what() << "\n";
    return kBadInput;
  }
}

}  // namespace ksrun
