// The inspector's API over a result file: JSON of its runs, one run's
// facts and network, statistics' buckets and histograms, a study's points
// and comparisons; a statistic's samples as binary, by time window. Each
// answer opens the file afresh, so that a run still writing it is seen as
// far as it has committed, and a file that went away is said so.
#ifndef KESTROM_RUNNER_VIEW_API_HPP
#define KESTROM_RUNNER_VIEW_API_HPP

#include <map>
#include <string>

namespace ksrun {

struct ApiReply {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::map<std::string, std::string> headers;
};

using ApiQuery = std::map<std::string, std::string>;

// The answer to GET /api/NAME?QUERY about the file at `path`. Bad input
// (an unknown name, a run or statistic the file does not hold, a file
// that is not a result file, of a layout this build does not read, or
// gone) is a 4xx reply whose JSON "error" says what, naming the file.
//   runs                         the runs, with their axis values and outcomes
//   run?run=ID                   one run's facts, settings, messages, statistics
//   topology?run=ID              its network (topology.hpp)
//   samples?run=ID&stat=ID[&from=T&to=T&max=N]
//       little-endian doubles, time then value, of the samples from `from`
//       to `to`; past `max` (default 4000) samples, the first, lowest,
//       highest and last of each of max/4 equal spans of time, so that the
//       window's first and last samples are always there. X-Kestrom-Samples
//       says how many the window held, X-Kestrom-Span the window.
//   buckets?run=ID&stat=ID       a bucketed statistic's buckets
//   histogram?run=ID&stat=ID     its histogram's bins
//   journal?run=ID[&from=T&to=T&subscriber=N&format=F,..&module=M,..&packet=P,..&limit=N]
//       the packet journal's entries that pass, as `kestrom export --journal`
//       writes them, at most `limit` (default 20000; "more" says there
//       were), with the run's places; {"present": false} without a journal
//   flights?run=ID&from=T&to=T[&reach=S&limit=N]
//       the packets on their way in the window: [start, end, place, from
//       module, to module, dropped] per copy, indices into "places" and
//       "modules" (-1: none)
//   study[?field=F]              the points of a study, as `kestrom results summary`
//   compare?a=FILTER&b=FILTER[&field=F]   two groups, as `kestrom compare`
ApiReply api_reply(const std::string& path, const std::string& name, const ApiQuery& query);

}  // namespace ksrun

#endif
