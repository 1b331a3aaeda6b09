// Connections to streams that a process model does not have: bad input,
// told with the scenario line, before the run starts. A model whose
// description lists its streams is held to that list; any other is not
// checked.
#ifndef KESTROM_RUNNER_PORT_CHECK_HPP
#define KESTROM_RUNNER_PORT_CHECK_HPP

#include <string>
#include <vector>

#include "kestrom/simulation.hpp"
#include "scenario/scenario.hpp"

namespace ksrun {

// Every end of the scenario's streams, links and radio channels whose
// module's model declares no such stream, one text per end, "FILE:LINE: ...".
std::vector<std::string> declared_port_problems(const kestrom::Simulation& sim, const Scenario& sc);

}  // namespace ksrun

#endif
