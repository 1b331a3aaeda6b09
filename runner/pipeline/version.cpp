/*
 * Returns KS_VERSION as the build defines it, or "unknown".
 */
#include "pipeline/version.hpp"

#ifndef KS_VERSION
#define KS_VERSION "unknown"
#endif

namespace ksrun {

const char* version() {
  return KS_VERSION;
}

}  // namespace ksrun
