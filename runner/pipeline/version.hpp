// The version text of this build: the release, and the commit it was
// configured at.
#ifndef KESTROM_RUNNER_VERSION_HPP
#define KESTROM_RUNNER_VERSION_HPP

namespace ksrun {

const char* version();

}  // namespace ksrun

#endif
