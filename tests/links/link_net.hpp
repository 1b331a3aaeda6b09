// Set-up shared by the link tests: two nodes A and B, one tst_link_end
// module in each, with the standard model library and the link test library
// loaded.
#ifndef KS_TESTS_LINK_NET_HPP
#define KS_TESTS_LINK_NET_HPP

#include <string>

#include "fixture.hpp"
#include "kestrom.hpp"
#include "kestrom/links.hpp"

namespace kstest {

struct LinkNet : Net {
  kestrom::ObjectId node_a, node_b, a, b;

  LinkNet() : Net("ks_test_links") {
    sim->load_library(lib_path("gprs_models"));
    node_a = sim->add_node("A");
    node_b = sim->add_node("B");
    a = sim->add_module("a", "tst_link_end", node_a);
    b = sim->add_module("b", "tst_link_end", node_b);
  }

  // A link from a's output 0 to b's input 0 (and, duplex, from b's output 0
  // to a's input 1).
  kestrom::LinkIds link(kestrom::LinkSpec desc = {}) {
    if (desc.name.empty()) desc.name = "L";
    desc.src_module = a;
    desc.dst_module = b;
    if (desc.duplex) desc.reverse_dst_stream = 1;
    return kestrom::add_link(*sim, desc);
  }

  void place(kestrom::ObjectId node, double x, double y, double z) {
    sim->set_attr(node, "geo_x", x);
    sim->set_attr(node, "geo_y", y);
    sim->set_attr(node, "geo_z", z);
  }

  double attr(kestrom::ObjectId obj, const char* name) {
    double v = -1;
    EXPECT_EQ(prim_ima_obj_attr_get(obj, name, &v), KSC_COMPCODE_SUCCESS) << name;
    return v;
  }
};

}  // namespace kstest

#endif
