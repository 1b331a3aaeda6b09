// Link delay procedures: the delay of a distance-based link is the straight
// distance between its end nodes over its propagation speed. It is written
// back into the link's "delay", so it is computed once per link and run;
// end nodes that move later do not change it.
#include <cmath>

#include "ks_frame.hpp"
#include "ks_links.h"

namespace {

// What the procedures read: failed reads leave the values at 0.
const ks::Attribute settings[] = {
    {"delay", ks::kNumber, "0", "seconds",
     "of the link; only 1e15 (delay = \"distance\") is computed, any other value is the delay"},
    {"Propagation Speed", ks::kNumber, "0", "metres/sec", "of the link; 0 gives an infinite delay"},
    {"geo_x", ks::kNumber, "0", "metres", "of the two end nodes"},
    {"geo_y", ks::kNumber, "0", "metres", "of the two end nodes"},
    {"geo_z", ks::kNumber, "0", "metres", "of the two end nodes"},
};
const ks::Description link_delay_description{
    "Delay of a distance-based link: the straight distance between its end nodes over its "
    "\"Propagation Speed\", computed once and written back into its \"delay\"",
    settings};
const ks::Description xdsl_link_delay_description{
    "The delay of link_delay, and the distance as the link's length (its \"length\"; 0 when the "
    "delay was not computed), for subscriber-line links",
    settings};

// The link's delay; for a distance-based link also the distance between its
// end nodes through *distance (left alone otherwise). Failed attribute reads
// leave the values as they were.
double link_delay_compute(Objid link_objid, double* distance) {
  KS_FUNCTION("link_delay_compute (link_objid, distance)");
  double link_del = 0;
  prim_ima_obj_attr_get(link_objid, "delay", &link_del);
  if (link_del != KSC_LINK_DELAY_DISTANCE_BASED) return link_del;

  Objid rx_objid = prim_topo_assoc(link_objid, 1, KSC_OBJTYPE_RECEIVER, 0);
  Objid receiver_node_objid = prim_topo_parent(rx_objid);
  Objid tx_objid = prim_topo_assoc(link_objid, 0, KSC_OBJTYPE_TRANSMITTER, 0);
  Objid sender_node_objid = prim_topo_parent(tx_objid);
  // A duplex link's first receiver can lie in the sending node.
  if (receiver_node_objid == sender_node_objid) {
    rx_objid = prim_topo_assoc(link_objid, 1, KSC_OBJTYPE_RECEIVER, 1);
    receiver_node_objid = prim_topo_parent(rx_objid);
  }

  double link_speed = 0;
  prim_ima_obj_attr_get(link_objid, "Propagation Speed", &link_speed);
  double tx_xpos = 0, tx_ypos = 0, tx_zpos = 0;
  double rx_xpos = 0, rx_ypos = 0, rx_zpos = 0;
  prim_ima_obj_attr_get(sender_node_objid, "geo_x", &tx_xpos);
  prim_ima_obj_attr_get(sender_node_objid, "geo_y", &tx_ypos);
  prim_ima_obj_attr_get(sender_node_objid, "geo_z", &tx_zpos);
  prim_ima_obj_attr_get(receiver_node_objid, "geo_x", &rx_xpos);
  prim_ima_obj_attr_get(receiver_node_objid, "geo_y", &rx_ypos);
  prim_ima_obj_attr_get(receiver_node_objid, "geo_z", &rx_zpos);

  double x_diff = std::fabs(tx_xpos - rx_xpos);
  double y_diff = std::fabs(tx_ypos - rx_ypos);
  double z_diff = std::fabs(tx_zpos - rx_zpos);
  double sqr_x_diff = x_diff * x_diff;
  double sqr_y_diff = y_diff * y_diff;
  double sqr_z_diff = z_diff * z_diff;
  double pt_pt_distance = std::sqrt(sqr_x_diff + sqr_y_diff + sqr_z_diff);

  // A speed of 0 gives an infinite delay; it is not checked.
  link_del = pt_pt_distance / link_speed;
  prim_ima_obj_attr_set(link_objid, "delay", link_del);
  *distance = pt_pt_distance;
  return link_del;
}

}  // namespace

extern "C" KS_API double link_delay(Objid link_objid) {
  KS_FUNCTION("link_delay (link_objid)");
  double pt_pt_distance = 0;
  return link_delay_compute(link_objid, &pt_pt_distance);
}
KS_DECLARE_DELAY_PROCEDURE(link_delay, link_delay_description)

// The length reported is 0 whenever the delay was not computed, including
// every call after the first on a distance-based link.
extern "C" KS_API double xdsl_link_delay(Objid link_objid, double* link_length_ptr) {
  KS_FUNCTION("xdsl_link_delay (link_objid)");
  double pt_pt_distance = 0;
  double link_del = link_delay_compute(link_objid, &pt_pt_distance);
  if (link_length_ptr != nullptr) *link_length_ptr = pt_pt_distance;
  return link_del;
}
KS_DECLARE_DELAY_LENGTH_PROCEDURE(xdsl_link_delay, xdsl_link_delay_description)
