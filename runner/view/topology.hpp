// The network of one run as the inspector draws it: nodes with their
// positions (on the earth, fixed or along waypoints, or x/y), the modules
// in them with their attributes as the run had them (after --set), and the
// streams, links and radio channels between them, each with the ids of its
// statistics. Read from the run's recorded settings; the waypoints, which
// the settings only count, from the scenario text the run recorded.
#ifndef KESTROM_RUNNER_VIEW_TOPOLOGY_HPP
#define KESTROM_RUNNER_VIEW_TOPOLOGY_HPP

#include <nlohmann/json.hpp>

#include "results/result_reader.hpp"

namespace ksrun {

// "layout" is "geo" when a node stands on the earth, "xy" when nodes have
// geo_x/geo_y that are not all 0, else "auto" (the page lays them out).
nlohmann::json topology_json(const ResultReader& reader);

}  // namespace ksrun

#endif
