// Point-to-point links.
#include "kernel.hpp"

namespace kestrom {

void link_send(Kernel& k, Link* /*link*/, Packet* pk) {
  k.model_error("prim_pk_send: links are not available in this kernel build");
  k.free_packet(pk);
}

}  // namespace kestrom
