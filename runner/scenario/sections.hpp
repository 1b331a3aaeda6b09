// The readers of a scenario's sections, each in the file of its concept:
// the run's settings (scenario_parse.cpp), the network (network_parse.cpp)
// and the study (study_parse.cpp). The command-line settings (overrides.cpp)
// reuse the readers of one section's keys. Only the scenario's own readers
// use it.
#ifndef KESTROM_RUNNER_SECTIONS_HPP
#define KESTROM_RUNNER_SECTIONS_HPP

#include <string>

#include "scenario/scenario.hpp"
#include "scenario/toml_table.hpp"

namespace ksrun::toml_read {

// The run's settings of [simulation], from the file or a command-line setting.
void simulation_settings(Scenario& sc, const Table& st);
// The simulation attributes the kernel reads have their ranges; a length
// written with its unit is converted to metres.
void check_sim_attr(Setting& a);

// The settings of a [[link]] besides its name and ends, from the file
// (`whole`: the link's table) or a command-line setting (one key). `lt`
// names lines, `named` says which link.
void link_settings(Scenario& sc, const Table& lt, const Table& named, LinkDef& d,
                   const std::string& what, bool whole);
// The settings of a [[radio]] besides its name and ends, from the file or
// a command-line setting; `rt` names lines, `named` says which channel.
void radio_settings(Scenario& sc, const Table& rt, const Table& named, RadioDef& d,
                    const std::string& what);

// The network: [[node]], [[module]], [[stream]], [[link]] and [[radio]], in
// that order, each checked against those before it.
void parse_nodes(Scenario& sc, const toml::table& doc);
void parse_modules(Scenario& sc, const toml::table& doc);
void parse_streams(Scenario& sc, const toml::table& doc);
void parse_links(Scenario& sc, const toml::table& doc);
void parse_radios(Scenario& sc, const toml::table& doc);

// [study], checked whole: its axes, constraints and the names of its runs.
void parse_study(Scenario& sc, const toml::node* n);

}  // namespace ksrun::toml_read

#endif
