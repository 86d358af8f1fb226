#pragma once
// What route and next-hop propagation to the forwarding engines share:
// the families and next-hop types the engines care about, the engines'
// protocol codes, the routing-socket write veto, and the update routines
// of the table-level ifstate records (route tables, name-table classes,
// route class-of-service entries).

#include "ifjournal/ifs_peer_report.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/net_report.h"
#include "net/route/rt_pfeproto.h"
#include "sys/types.h"

namespace kernel {

struct module;
struct pfe_peer;
struct rnh;
struct rts_msghdr;

// ----- filters
bool rt_pfe_af_interesting(int family);
bool rt_pfe_nhtype_interesting(int type);
// rt_pfe_af_to_proto, rt_pfe_af_to_string: net/rt_pfeproto.h.
bool rt_pfe_rnh_interesing_for_pfe(const rnh *nh);
// Marks whether the engines care about the next hop, force: whatever its
// kind (pfe_report_hooks::set_rnh_interesting).
void rt_pfe_set_rnh_interesting(rnh *nh, int force);
uint8_t rt_pfe_get_slot_from_ifindex(uint32_t ifl_index);
bool rt_pfe_is_device_from_ifindex_pseudo(uint32_t ifl_index);

// ----- the write veto
extern uint32_t rt_pfe_veto_max_routes;
extern uint32_t rt_nh_max_delayed_unrefs;
[[nodiscard]] int rt_pfe_veto(const rts_msghdr *hdr);
void rt_pfe_veto_init();

// ----- table-level records
enum : int { IFS_TYPE_RT_CLASS = 8, IFS_TYPE_RTCOS = 20 };

// A name-table class: the object behind an ifstate record of type 8. The
// record's owner slot is nt_ifstate; a detached record keeps the table and
// index its deletion message needs.
constexpr int RT_CLASS_NAMELEN = 64;
struct rt_class_entry {
	uint8_t nt_table;		// name table 1 or 2 are sent
	uint16_t nt_index;
	char nt_name[RT_CLASS_NAMELEN];	// not necessarily terminated
	rts_ifstate *nt_ifstate;
};
struct rt_class_ifstate {
	rts_ifstate ifs;
	uint8_t del_table;
	uint16_t del_index;
};

// The ifstate record of a route class-of-service entry (type 20); the
// object is the entry (net/route/rt_cos.h) whose `ifstate` points here.
struct rt_cos_ifstate {
	rts_ifstate ifs;
	uint16_t del_index;
};

int rtb_pfe_update(pfe_peer *peer, int op, void *record, void *handle);
int rt_class_pfe_update(pfe_peer *peer, int op, void *record, void *handle);
int rtcos_pfe_update(pfe_peer *peer, int op, void *record, void *handle);
int rtcos_re_update(pfe_peer *peer, int op, void *record, void *handle);

// ----- start-up
void rt_pfe_init();
// Installs what the core and the routing socket ask of the engines' side
// about interfaces, routes, next hops and the system configuration
// (pfe_reports, peer_route_hooks, peer_sysconf_hooks); rt_pfe_init does,
// before the first interface, next hop and route table.
void rt_pfe_reports_install();
int rt_pfe_attach();
int rt_pfe_modevent(module *mod, int event, void *arg);

} // namespace kernel
