/*
 * Builds, as one SQL text, the tables, indexes and view of a new result file. schema_sql joins
 * literal pieces with the attribute tables that attr_table generates, each placed right after the
 * table it refers to. Rows hang together by id: scalars, statistics, vectors and blocks carry a
 * runId, while attributes, bins, buckets and chunks reach their run through their owner. A change
 * here has to be matched by kLayoutVersion, and a new table also by the lists in copy_runs and
 * delete_run, which name the tables one by one.
 */
#include "results/schema.hpp"

#include <fmt/format.h>

namespace ksrun {

namespace {

// A table of attributes of the rows of `owner`, named by its id column.
std::string attr_table(const char* name, const char* owner, const char* id) {
  // The id's name fills both the column and the reference, so owner and attribute table must use
  // the same name for it. It is padded to 11 characters to line up with attrName: "scalarId" gets
  // three spaces. Padding is also the only gap before INTEGER, so an id name of 11 characters or
  // more would run into the type. The primary key allows one value per attribute name and owner; a
  // second insert of the same pair fails.
  return fmt::format(
      "CREATE TABLE {0} (\n"
      "  {2:<11}INTEGER NOT NULL REFERENCES {1}({2}),\n"
      "  attrName   TEXT NOT NULL,\n"
      "  attrValue  TEXT NOT NULL,\n"
      "  PRIMARY KEY ({2}, attrName)\n"
      ");\n",
      name, owner, id);
}

}  // namespace

// The layout of OMNeT++'s result files, with kestrom's own columns and
// tables after theirs. docs/results.md says where and why they differ.
const std::string& schema_sql() {
  // Joined once, on the first call. An INTEGER PRIMARY KEY is SQLite's rowid, so an insert that
  // leaves it out gets the next number; add_run relies on that for runId, and copy_runs for a
  // journal block's blockId. Columns without NOT NULL can wait for a later update, as endedAt to
  // exitCode do for end_run. SQLite stores a NaN as NULL, so scalarValue can take one, but the
  // REAL NOT NULL columns of bucket refuse it. A vector shares its statistic's id without a
  // declared reference, so code that renumbers one has to move both alike.
  static const std::string sql =
      R"sql(CREATE TABLE run (
  runId        INTEGER PRIMARY KEY,
  runName      TEXT NOT NULL,
  simtimeExp   INTEGER NOT NULL,
  scenario     TEXT NOT NULL,
  seed         INTEGER NOT NULL,
  duration     REAL NOT NULL,
  version      TEXT NOT NULL,
  library      TEXT NOT NULL,
  startedAt    TEXT NOT NULL,
  endedAt      TEXT,
  wallSeconds  REAL,
  simTime      REAL,
  events       INTEGER,
  fingerprint  TEXT,
  outcome      TEXT,
  exitCode     INTEGER
);
)sql" +
      attr_table("runAttr", "run", "runId") +
      R"sql(CREATE TABLE runItervar (
  runId         INTEGER NOT NULL REFERENCES run(runId),
  itervarName   TEXT NOT NULL,
  itervarValue  TEXT NOT NULL,
  PRIMARY KEY (runId, itervarName)
);
CREATE TABLE runConfig (
  runId        INTEGER NOT NULL REFERENCES run(runId),
  configKey    TEXT NOT NULL,
  configValue  TEXT NOT NULL,
  configOrder  INTEGER NOT NULL
);
CREATE INDEX runConfig_runId ON runConfig (runId, configOrder);
CREATE TABLE scalar (
  scalarId     INTEGER PRIMARY KEY,
  runId        INTEGER NOT NULL REFERENCES run(runId),
  moduleName   TEXT NOT NULL,
  scalarName   TEXT NOT NULL,
  scalarValue  REAL
);
CREATE INDEX scalar_name ON scalar (runId, moduleName, scalarName);
)sql" +
      attr_table("scalarAttr", "scalar", "scalarId") +
      R"sql(CREATE TABLE statistic (
  statId              INTEGER PRIMARY KEY,
  runId               INTEGER NOT NULL REFERENCES run(runId),
  moduleName          TEXT NOT NULL,
  statName            TEXT NOT NULL,
  isHistogram         INTEGER NOT NULL DEFAULT 0,
  isWeighted          INTEGER NOT NULL DEFAULT 0,
  statCount           INTEGER,
  statMean            REAL,
  statStddev          REAL,
  statSum             REAL,
  statSqrsum          REAL,
  statMin             REAL,
  statMax             REAL,
  statWeights         REAL,
  statWeightedSum     REAL,
  statSqrSumWeights   REAL,
  statWeightedSqrSum  REAL,
  statTimeAverage     REAL,
  statSumPerSecond    REAL
);
CREATE INDEX statistic_runId ON statistic (runId);
)sql" +
      attr_table("statisticAttr", "statistic", "statId") +
      R"sql(CREATE TABLE histogramBin (
  statId     INTEGER NOT NULL REFERENCES statistic(statId),
  lowerEdge  REAL NOT NULL,
  binValue   REAL NOT NULL,
  PRIMARY KEY (statId, lowerEdge)
);
CREATE VIEW histBin AS SELECT statId, lowerEdge, binValue FROM histogramBin;
CREATE TABLE vector (
  vectorId         INTEGER PRIMARY KEY,
  runId            INTEGER NOT NULL REFERENCES run(runId),
  moduleName       TEXT NOT NULL,
  vectorName       TEXT NOT NULL,
  vectorCount      INTEGER,
  vectorMin        REAL,
  vectorMax        REAL,
  vectorSum        REAL,
  vectorSumSqr     REAL,
  startEventNum    INTEGER,
  endEventNum      INTEGER,
  startSimtimeRaw  INTEGER,
  endSimtimeRaw    INTEGER
);
CREATE INDEX vector_runId ON vector (runId);
)sql" +
      attr_table("vectorAttr", "vector", "vectorId") +
      R"sql(CREATE TABLE vectorBlock (
  blockId    INTEGER PRIMARY KEY,
  runId      INTEGER NOT NULL REFERENCES run(runId),
  timeCount  INTEGER NOT NULL,
  startTime  REAL NOT NULL,
  endTime    REAL NOT NULL,
  times      BLOB NOT NULL
);
CREATE TABLE vectorChunk (
  chunkId      INTEGER PRIMARY KEY,
  vectorId     INTEGER NOT NULL REFERENCES vector(vectorId),
  blockId      INTEGER NOT NULL REFERENCES vectorBlock(blockId),
  sampleCount  INTEGER NOT NULL,
  startTime    REAL NOT NULL,
  endTime      REAL NOT NULL,
  data         BLOB NOT NULL
);
CREATE INDEX vectorChunk_vectorId ON vectorChunk (vectorId, startTime);
CREATE TABLE vectorPending (
  vectorId     INTEGER NOT NULL REFERENCES vector(vectorId),
  sampleCount  INTEGER NOT NULL,
  startTime    REAL NOT NULL,
  endTime      REAL NOT NULL,
  data         BLOB NOT NULL
);
CREATE TABLE bucket (
  statId  INTEGER NOT NULL REFERENCES statistic(statId),
  start   REAL NOT NULL,
  count   INTEGER NOT NULL,
  sum     REAL NOT NULL,
  min     REAL NOT NULL,
  max     REAL NOT NULL,
  last    REAL NOT NULL
);
CREATE INDEX bucket_statId ON bucket (statId, start);
CREATE TABLE log (
  runId        INTEGER NOT NULL REFERENCES run(runId),
  seq          INTEGER NOT NULL,
  time         REAL NOT NULL,
  module       TEXT NOT NULL,
  category     TEXT NOT NULL,
  subcategory  TEXT NOT NULL,
  text         TEXT NOT NULL
);
CREATE TABLE message (
  runId   INTEGER NOT NULL REFERENCES run(runId),
  seq     INTEGER NOT NULL,
  source  TEXT NOT NULL,
  text    TEXT NOT NULL
);
CREATE TABLE journalModule (
  runId       INTEGER NOT NULL REFERENCES run(runId),
  moduleId    INTEGER NOT NULL,
  moduleName  TEXT NOT NULL,
  PRIMARY KEY (runId, moduleId)
);
CREATE TABLE journalPlace (
  runId       INTEGER NOT NULL REFERENCES run(runId),
  placeId     INTEGER NOT NULL,
  placeType   TEXT NOT NULL,
  fromModule  INTEGER NOT NULL,
  toModule    INTEGER NOT NULL,
  stream      INTEGER NOT NULL,
  placeName   TEXT NOT NULL,
  PRIMARY KEY (runId, placeId)
);
CREATE TABLE journalField (
  runId       INTEGER NOT NULL REFERENCES run(runId),
  formatId    INTEGER NOT NULL,
  formatName  TEXT NOT NULL,
  fieldIndex  INTEGER NOT NULL,
  fieldName   TEXT,
  fieldKind   TEXT,
  PRIMARY KEY (runId, formatId, fieldIndex)
);
CREATE TABLE journalBlock (
  blockId     INTEGER PRIMARY KEY,
  runId       INTEGER NOT NULL REFERENCES run(runId),
  entryCount  INTEGER NOT NULL,
  startTime   REAL NOT NULL,
  endTime     REAL NOT NULL,
  firstEvent  INTEGER NOT NULL,
  lastEvent   INTEGER NOT NULL,
  data        BLOB NOT NULL
);
CREATE INDEX journalBlock_time ON journalBlock (runId, endTime);
)sql";
  // The string is static, so the reference stays valid after the call and later calls return the
  // same text without building it again.
  return sql;
}

}  // namespace ksrun
