#pragma once
// Line-card flooding: on products whose line cards carry several ports an
// instance floods once to each line card that hosts one of its CEs, and
// the card floods to its own ports. Each line card is a flooding instance
// (a VPLS family of an lc- device) registered here; every VPLS table keeps
// a line-card flood next hop over the instances that host its CEs, and
// the route selecting it in the private table. Runs under the network
// stack's lock.

#include "netvpls/vpls_var.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct ifl;
struct rnh;
struct rt;

struct vpls_lc_instance {
	iff *family;	// in use when set
	rnh *nh;	// the family's unicast next hop
	rt *route;	// the instance route in the private table
};

extern vpls_lc_instance instance_to_lc[VPLS_LC_INSTANCES];
// The line-card code's map from a unit to its instance (0 to 47), and the
// number of instances, which sizes a line-card flood's members.
extern int (*bridge_get_lc_instance)(ifl *l);
extern int bridge_max_lc_instances;

int bridge_lc_register(int (*instance_fn)(ifl *l), int max_instances);
void bridge_lc_instance_register(int instance, iff *family);
void bridge_lc_instance_unregister(int instance);
// A CE family joins or leaves its table.
void bridge_lc_flood_nexthop_record(iff *family);
void bridge_lc_flood_nexthop_remove(iff *family);
void add_to_lc_flood_nh(vpls_rtb_aux *aux, rnh *nh);
void remove_from_lc_flood_nh(vpls_rtb_aux *aux, rnh *nh);

} // namespace kernel
