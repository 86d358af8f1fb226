#pragma once
// The interface model: devices (ifd), logical interfaces (ifl), families
// (iff) and addresses (ifa), their index spaces and name trees, and the
// local device ".local." whose units stand for the route tables. Objects
// change only through the request functions, serialised by the network
// stack's lock; packet paths read them without locks.

#include "sys/malloc.h"
#include "sys/patricia.h"
#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct ifvc;
struct ifvp;
struct iff;
struct ifa;
struct rnh;
struct rtb;
struct rt;
struct itable32;
struct itable16;
struct rts_ifstate;
struct mbuf;
struct pfe_peer;
struct ether_ifd;

MALLOC_DECLARE(M_IFTABLE);
MALLOC_DECLARE(M_IFDEVICE);
MALLOC_DECLARE(M_IFLOGICAL);
MALLOC_DECLARE(M_DESTPROF);
MALLOC_DECLARE(M_IFFAMILY);
MALLOC_DECLARE(M_IFSTAT);

// ----- ift: the interface index spaces (16-bit, buckets of 64 slots)

constexpr uint16_t IFT_MAXINDEX = 65535;	// never a valid index
constexpr uint32_t IFT_BUCKET_SLOTS = 64;
constexpr uint32_t IFT_INVALID = 0xDEADBEEF;
constexpr int IFT_ENOSPACE = 59;

struct ift {
	uint32_t *ift_inline;	// the only bucket while the array has one slot
	uint32_t **ift_buckets;	// bucket array
	uint16_t ift_hwm;
	uint16_t ift_nbuckets;	// 1, 4, 16, 64, 256 or 1024
	uint16_t ift_priv_end;	// 0: no private range
	uint16_t ift_priv_hwm;
	uint16_t ift_rsvd_end;	// 0: no reserved range
	uint16_t ift_rsvd_hwm;
	union {
		uint8_t inl[4];
		uint8_t *ptr;
	} ift_counts;
};
static_assert(sizeof(ift) == 24);

void ift_init(ift *t, uint32_t private_buckets, uint32_t reserved_buckets);
[[nodiscard]] int ift_alloc(ift *t, void *obj, const ift *dep, uint16_t *out, int priv);
[[nodiscard]] int ift_insert(ift *t, void *obj, uint32_t index);
void ift_remove(ift *t, uint32_t index);
void ift_invalidate(ift *t, uint32_t index);
void *ift_getnext(const ift *t, uint32_t index, int private_only);
uint32_t ift_getnext_index(const ift *t, uint32_t index);
[[nodiscard]] int ift_reference(ift *t, uint32_t index);
void ift_dereference(ift *t, uint32_t index);
void ift_destroy(ift *t);
uint32_t ift_slot(const ift *t, uint32_t index);

// Inline lookup: below the mark, bucket present, slot neither 0 nor invalid.
inline void *
ift_lookup(const ift *t, uint32_t index)
{
	if (index >= t->ift_hwm)
		return nullptr;
	uint32_t b = index / IFT_BUCKET_SLOTS;
	if (b >= t->ift_nbuckets || t->ift_buckets[b] == nullptr)
		return nullptr;
	uint32_t v = t->ift_buckets[b][index % IFT_BUCKET_SLOTS];
	if (v == 0 || v == IFT_INVALID)
		return nullptr;
	return reinterpret_cast<void *>(uintptr_t(v));
}

// ----- device method vector

struct if_stats_desc;
struct if_pointchange;
using ifd_method_t = int (*)(...);
struct ifd_methods {
	int (*output)(ifd *d, mbuf *m);
	int (*ifdconfig)(ifd *d, int op, const void *rq);
	int (*ifdpointchange)(ifd *d, const if_pointchange *rq);
	int (*mfilter)(ifd *d, const void *rq, int op);
	// Media counters: -1 when the module has none to give.
	int (*stat)(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
	int (*mac_stats)(ifd *d, int op, ifl *l, int kind, void *desc);
	int (*mac_db)(ifd *d, int op, ifl *l, int kind, void *rq);
	int (*clear_mac_db)(ifd *d, ifl *l, const uint32_t words[3], int devonly);
	int (*clear_mac_stats)(ifd *d, ifl *l, int devonly);
	// The device's info items for its messages: the length with a null
	// buffer, else the number of items written.
	int (*devinfo)(ifd *d, void *buf);
	// Link-level rewrites of a unit (its media header): set up from a
	// rewrite and two byte fields; read and modified by the media module's
	// own callers, which give the arguments.
	int (*setrewrite)(ifl *l, void *rewrite, uint8_t a, uint8_t b);
	ifd_method_t getrewrite;
	ifd_method_t modifyrewrite;
	int (*input)(ifd *d, mbuf *m);
	int (*iflconfig)(ifd *d, ifl *l, int op, const void *rq, ifl **out);
	int (*iflpointchange)(ifd *d, ifl *l, const if_pointchange *rq);
	int (*pfe_iflconfig)(ifl *l, int op, const void *rq);
	// A logical interface's info items, as devinfo; the int is nonzero
	// when they go to a privileged reader only.
	int (*linfo)(ifl *l, void *buf, int);
	int (*iffconfig)(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra);
	int (*iffpointchange)(ifl *l, iff *f, const if_pointchange *rq);
	// The forwarding-engine updates of a device and a unit (op 1 add,
	// 2 change, 3 delete) to one engine.
	int (*ifdupdate)(ifd *d, pfe_peer *peer, int op);
	int (*iflupdate)(ifl *l, int op, pfe_peer *peer);
	// A family's info items, as devinfo.
	int (*iffinfo)(int op, iff *f, void *buf, int);
	// A link-down state (1 down, 0 up) to one engine.
	int (*down_link)(ifd *d, pfe_peer *peer, int down, int);
	// Circuits: statistics fill or clear, and the media module's circuit
	// information (it adds, changes and finds circuits itself). vcinfo is
	// asked two ways: by a circuit request (null circuit, the unit, the
	// request's circuit number in *word, which the module may turn into
	// its own numbering, the operation and the request): non-zero refuses
	// it; by the message builders (the circuit, an output area or null,
	// the rest null or 0): the reply items' bytes written, or their size
	// in words without an area.
	int (*vcstats)(ifl *l, int op, ifvc *vc, uint8_t kind);
	int (*vcinfo)(ifvc *vc, uint8_t kind, void *area, ifl *l, uint32_t *word, int op,
	    const void *rq);
	int (*ifvc_update)(ifvc *vc, int op, pfe_peer *peer);
	int (*ifvp_update)(ifvp *vp, int op, pfe_peer *peer);
	// A path's statistics: fill or clear (op) of one kind.
	int (*vpstats)(ifd *d, int op, ifvp *vp, int kind);
	// Paths: the module finds or makes the path of a request.
	int (*vpinfo)(ifd *d, ifvp **out, int, void *arg, int op, uint32_t num,
	    uint8_t *result, int *error, int);
	// Told which multicast next hops send through a logical interface:
	// (interface, new or null, old or null).
	void (*ifd_mnh_attach)(ifl *l, rnh *nw, rnh *old);
};
static_assert(sizeof(ifd_methods) == 31 * sizeof(void *));
static_assert(offsetof(ifd_methods, stat) == 4 * sizeof(void *));
static_assert(offsetof(ifd_methods, clear_mac_stats) == 8 * sizeof(void *));
static_assert(offsetof(ifd_methods, iflpointchange) == 15 * sizeof(void *));
static_assert(offsetof(ifd_methods, iffpointchange) == 19 * sizeof(void *));
static_assert(offsetof(ifd_methods, devinfo) == 9 * sizeof(void *));
static_assert(offsetof(ifd_methods, linfo) == 17 * sizeof(void *));
static_assert(offsetof(ifd_methods, iffinfo) == 22 * sizeof(void *));
static_assert(offsetof(ifd_methods, vcstats) == 24 * sizeof(void *));
static_assert(offsetof(ifd_methods, vcinfo) == 25 * sizeof(void *));
static_assert(offsetof(ifd_methods, vpinfo) == 29 * sizeof(void *));
static_assert(offsetof(ifd_methods, setrewrite) == 10 * sizeof(void *));
static_assert(offsetof(ifd_methods, input) == 13 * sizeof(void *));
static_assert(offsetof(ifd_methods, ifdupdate) == 20 * sizeof(void *));
static_assert(offsetof(ifd_methods, iflupdate) == 21 * sizeof(void *));
static_assert(offsetof(ifd_methods, down_link) == 23 * sizeof(void *));
static_assert(offsetof(ifd_methods, ifvp_update) == 27 * sizeof(void *));
static_assert(offsetof(ifd_methods, vpstats) == 28 * sizeof(void *));

constexpr int IFNAMSIZ_IFD = 60;

enum : uint16_t {
	IFD_RUNNING = 0x2,
	IFD_NOT_SIMPLEX = 0x4,
	IFD_HARDDOWN = 0x8,
	IFD_LOOPBACK = 0x100,
	IFD_XMIT_BLOCKED = 0x200,
	IFD_DOWN = 0x1000,
};
enum : uint32_t {
	IFF_DOWN_BITS = 0x3,
	IFF_FLAP_BITS = 0xf,
	IFF_POINTOPOINT = 0x10,
	IFF_NOMULTICAST = 0x40,
	IFF_PROMISC = 0x100,
	IFF_ALLMULTI = 0x200,
	// Unit and device flags (ifl_flags, ifd_ifflags): the engine sends
	// nothing out of it, takes nothing in from it.
	IFF_XMIT_OFF = 0x400,
	IFF_RECV_OFF = 0x800,
	// A cross-connect unit (ifl_flags) whose circuit is down: the unit
	// is not taken hard down when its DLCIs go inactive.
	IFF_CCCDOWN = 0x1000,
};
enum : uint8_t { IFDKF_PRIVATE = 0x1, IFDKF_DOWN = 0x4 };
// IFLKF_LLC2: the record has room for an LLC2 option block (net/ether/if_llc2.h).
enum : uint8_t { IFLKF_PRIVATE = 0x1, IFLKF_DOWN = 0x2, IFLKF_LLC2 = 0x4 };

struct ifd {
	patnode ifd_node;		// ifd_root; key = ifd_name
	char ifd_name[IFNAMSIZ_IFD];
	void *ifd_pic;
	uint16_t ifd_index;
	uint16_t ifd_devflags;
	uint32_t ifd_ifflags;
	patroot ifd_units;		// logical interfaces by big-endian unit
	uint8_t ifd_media[3];
	uint8_t ifd_fpc;
	uint8_t ifd_picslot;
	uint16_t ifd_port;		// the port on its PIC ("ge-F/P/N": N)
	uint16_t ifd_type;
	uint16_t ifd_encaps;
	uint8_t ifd_unidir;
	uint8_t ifd_counters[140];
	uint8_t ifd_counters1[48];
	void *ifd_media_rec;
	void *ifd_lladdr;
	uint16_t ifd_promisc;
	patnode ifd_snmp_node;
	uint32_t ifd_snmp;
	uint8_t ifd_counters2[24];
	timeval ifd_chtime;
	void *ifd_snapshot;		// M_IFSTAT, 212 bytes, or null
	uint32_t ifd_gen;
	// The device's place in its controller hierarchy (IFH): 0 for a
	// root, and the controller it was carved from.
	union {
		uint8_t ifd_level;
		uint8_t ifd_ifh_level;
	};
	union {
		ifd *ifd_controller;
		ifd *ifd_ifh_parent;
	};
	patroot ifd_children;
	patnode ifd_ctl_node;		// key: ifd_ctl_name
	char ifd_ctl_name[IFNAMSIZ_IFD];
	ifd_methods ifd_m;
	rts_ifstate *ifd_ifstate;
	uint8_t ifd_kflags;
	uint16_t ifd_flaps;
	uint8_t ifd_vp_capable;
	int32_t ifd_words[3];
	void *ifd_bpf;			// capture attach point while listened to
	// Set by the link-layer attach (Ethernet: net/ether/if_ether.h): the
	// receive method the driver hands frames to, and the layer's state.
	int (*ifd_input)(ifd *d, mbuf *m);
	ether_ifd *ifd_ether;
	// Media fields of engine-backed devices, set by their configuration.
	uint16_t ifd_hwstate;		// IFD_HW_*
	uint8_t ifd_physsel, ifd_clocksel, ifd_linksel;
	uint16_t ifd_linkflags;
	uint16_t ifd_pictype;
	uint16_t ifd_uphold, ifd_downhold;
	uint16_t ifd_nqueues;
	uint8_t ifd_qflags;		// 0x04 ingress queues, 0x40 remaining queues
	uint32_t ifd_cfgword;
	// The forwarding-engine layer's context of the device; owned by the
	// media module that made the device.
	void *ifd_pfe_context;
	// The media speed the engines negotiated, and the engine statistics
	// request being answered (at most one per device; its replies are
	// summed in the request).
	uint64_t ifd_speed;
	void *ifd_pfestat_req;
	// A member link: the bundle device it belongs to, whether it is the
	// bundle's active link, and its member slot in the bundle; all set by
	// the bundle's media module.
	ifd *ifd_bundle;
	uint8_t ifd_agg_active;
	uint8_t ifd_agg_slot;
	uint8_t ifd_agg_number;		// the bundle's number ("as3": 3)
	// A bundle device: the members that must be up for it to be up, and
	// the bandwidth they must add up to (bits per second).
	uint8_t ifd_minlinks;
	uint64_t ifd_minbw;
	// An aggregated Ethernet bundle device: what its media module keeps of
	// the bundle and its members; null elsewhere.
	struct ae_bundle *ifd_ae;
	// A bundle device of the generic aggregate core (SONET aggregates):
	// its member-device table and options (netl2/if_agg_bundle.h); its
	// units are agg_bundle_ifl records. Null elsewhere.
	struct agg_bundle_device *ifd_agg;
};

// An aggregated Ethernet bundle as its media module keeps it: protection
// mode, LACP mode and one record per member device (null child: unused).
struct ae_child_rec {
	ifd *acr_child;
	uint32_t acr_mux;	// LACP mux state; 3 is collecting and distributing
	uint8_t acr_active;	// the active link of a protected bundle
};
struct ae_bundle {
	uint8_t ae_link_protect;
	uint8_t ae_redundant;	// redundant Ethernet configured
	uint16_t ae_lacp_mode;
	ae_child_rec ae_children[16];
	// The bundle's 802.3ad state (net/agg/if_lacp.h), or null.
	struct aeifd_lacp *ae_lacp;
};
enum : uint16_t { IFD_HW_PRESENT = 0x0001, IFD_HW_MEDIA_DOWN = 0x0008 };

struct ifl {
	patnode ifl_node;		// device's unit tree; key = ifl_unit_key
	uint8_t ifl_unit_key[4];
	uint32_t ifl_unit;
	uint32_t ifl_index;
	uint32_t ifl_alias;
	uint32_t ifl_flags;
	uint32_t ifl_devword;
	uint8_t ifl_encaps;
	ifd *ifl_ifd;
	iff *ifl_families;
	void *ifl_counters;
	void *ifl_counters_base;
	void *ifl_counters2;
	void *ifl_further;
	void *ifl_counters2_base;
	timeval ifl_chtime;
	timeval ifl_statetime;
	patnode ifl_snmp_node;
	uint32_t ifl_snmp;
	uint32_t ifl_gen;
	patroot ifl_circuits;
	uint8_t ifl_kflags;
	uint16_t ifl_localch;
	uint16_t ifl_flaps;
	uint16_t ifl_reqword;
	void *ifl_redundancy;
	void *ifl_polstats;
	void *ifl_polstats_base;
	rts_ifstate *ifl_ifstate;
	uint8_t ifl_lrid;		// .local. units: the table's logical router
	uint8_t ifl_enctype;		// type byte of its encapsulation message
	void *ifl_bpf;			// capture attach point while listened to
	// The forwarding-engine layer's extension of the unit, or null.
	void *ifl_pfe_ext;
	// The engine statistics request being answered (at most one per
	// unit; its replies are summed in the request).
	void *ifl_pfestat_req;
	// An aggregate unit's next-hop state (the forwarding-engine layer's
	// agg_info), made on first need and never freed before the unit.
	void *ifl_agg_info;
	// Users of all multicast traffic (multicast routing on the unit):
	// while nonzero the unit takes every group and IGMP's host side is
	// silent on it.
	uint16_t ifl_allgroups_refs;
	// The same count for IPv6 multicast.
	uint16_t ifl_allgroups6_refs;
	// An Ethernet unit's copy of its configuration record (the VLAN part
	// from byte 12), held by its node in the device's VLAN-id tree; null
	// for untagged units.
	uint8_t *ifl_vlan_cfg;
	// The unit channel of a unit on a device that schedules per unit,
	// and the unit's state byte as the engines' channel messages carry it.
	uint16_t ifl_unit_chan;
	uint8_t ifl_state;
	// From the unit's MTU-and-encapsulation record (u32 MTU, u8 link
	// kind, u8 encapsulation) as its media module reads it, and the
	// unit's bandwidth in bits per second (an aggregate unit's is the sum
	// of its up members; the change masks 0x40 report it).
	uint32_t ifl_mtu;
	uint8_t ifl_linkkind;
	uint64_t ifl_bandwidth;
	// The services channel the engines know the unit's outbound traffic
	// by (0: none); the services media module's.
	uint16_t ifl_ochannel;
	// A layer-2 unit: the ifl index of the IRB unit it serves, 0 for none.
	uint32_t ifl_irb_iflidx;
};

// The operation byte of a family's next-hop request: 0 when a binding or
// a test asks, 1 when the route layer's next-hop search (rt_nhfind) does;
// any other value is refused (22).
constexpr bool
iff_nh_op_bad(int op)
{
	return (op & 0xff & ~1) != 0;
}

// What a family offers the route and next-hop layers on one link type
// (its procedures), ten slots in this order; an empty slot means the
// operation is not offered, and every caller checks for it.
struct iff_procs {
	int (*nh_resolve)(rtb *t, rnh *nh, uint16_t plen, const uint8_t *addr, rnh **out,
	    const void *tag);
	// Makes (or finds) a next hop of the type through this family; tag:
	// the request's 76-byte label descriptor, or null without labels.
	int (*nh_request)(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
	    const void *tag, rnh **out);
	// Host routes of neighbours; flags: the request's next-hop flags
	// byte (0x20 publish, 0x40 static).
	int (*rt_proc)(rtb *t, int op, uint16_t plen, const uint8_t *prefix, uint8_t type,
	    uint32_t ifindex, uint8_t nhtype, uint8_t flags, const uint8_t *gw, rt **out);
	// Sends a multicast or broadcast packet out of the family (a
	// broadcast next hop asks for the link broadcast address).
	int (*moutput)(iff *f, mbuf *m, rnh *nh);
	// The family's address procedure (adds, changes, deletes, reads).
	int (*ifa_proc)(iff *f, int op, const struct ifa_req *rq, ifa **out);
	void (*nh_free)(rnh *nh);
	// The next hop's link header of a kind (0 messages, 2 the engine's
	// message, 3 replication data); with a null out, only its length.
	int (*getrewrite)(rnh *nh, int kind, void *out);
	// Keeps the device's multicast filter in step: op 1 add, 3 delete.
	int (*mfilter)(iff *f, int op, uint16_t plen, const uint8_t *group);
	// A device change: the change mask and the second mask.
	int (*ifchange)(iff *f, uint32_t mask, uint32_t mask2);
	// The family's statistics (VPLS families), into a 76-byte descriptor.
	int (*stats)(iff *f, int op, void *desc);
};
static_assert(sizeof(iff_procs) == 10 * sizeof(void *));
static_assert(offsetof(iff_procs, ifa_proc) == 4 * sizeof(void *));
static_assert(offsetof(iff_procs, stats) == 9 * sizeof(void *));
constexpr int IFFP_GETREPLICATION = 3;

enum : uint64_t {
	IFFF_PRIMARY_REQ = 1ull << 0,
	IFFF_PRIMARY = 1ull << 7,
	IFFF_CLASS_A = 1ull << 8,
	IFFF_CLASS_B = 1ull << 13,
	IFFF_RPF = 1ull << 14,	// also the third class-counter part
	IFFF_CLASS_BITS = 0x6100,
	IFFF_KERNEL = 1ull << 24,
	IFFF_P2MP = 1ull << 29,
};

struct iff {
	iff *iff_next;
	ifl *iff_ifl;
	ifa *iff_addrs;
	const iff_procs *iff_proc;
	uint8_t iff_filters[60];
	int32_t iff_filterword;
	uint32_t iff_gen;
	uint64_t iff_flags;
	uint8_t iff_af;
	uint8_t iff_unnum_flags;	// IFF_UNNUM_DONOR while it lends its addresses
	uint16_t iff_rtbindex;
	struct iff_unnum_borrower *iff_borrow;	// an unnumbered family's part, or null
	void *iff_classstats;
	void *iff_rstats[2];
	void *iff_ext;
	void *iff_pfe_counters;	// the engines' published sum (M_IFSTAT), or null
	rts_ifstate *iff_ifstate;
	uint32_t iff_mtu;	// the family's MTU, as its configuration sets it
};

struct ifa {
	ifa *ifa_next;
	iff *ifa_iff;
	ifa *ifa_leader;
	rnh *ifa_local_nh;
	rnh *ifa_remote_nh;
	rnh *ifa_mcast_nh;
	rnh *ifa_nd_nh;
	uint32_t ifa_gen;
	uint16_t ifa_rtbindex;
	uint16_t ifa_flags;
	uint8_t ifa_plen;
	uint8_t ifa_addr[16];
	uint8_t ifa_dest[16];
	rts_ifstate *ifa_ifstate;
};

// ----- global state

extern ift ifdevtable;
extern itable32 *iftable[59];
extern itable32 *iftable_refs;
extern itable16 *iflocal_ch_tbl;
extern patroot ifd_root;
extern patroot ifd_addroot;
extern patroot *ifd_snmp_patroot;
extern patroot *ifl_snmp_patroot;
extern ifd ifd_local;
extern uint32_t ifd_count, ifl_count;
extern int ifinit_done;

void ifinit(void *);

// Trees and lookups.
void ifd_add(ifd *d);
void ifd_remove(ifd *d);
ifd *ifd_find(const char *name, int len);
ifd *ifd_getnext(const char *name, int len);
ifd *ifd_findnext(ifd *d);
ifd *ifd_match(const char *prefix, int len);
ifd *ifd_match_next(ifd *d, int len);
void ifd_walk(void (*fn)(void *arg, ifd *d), void *arg);
void ifd_ifh_walk(ifd *d, void (*fn)(void *arg, ifd *d), void *arg);
void ifl_add(ifd *d, ifl *l);
void ifl_remove(ifl *l);
ifl *ifl_find(ifd *d, uint32_t unit);
ifl *ifl_getnext(ifd *d, uint32_t unit);
ifl *ifl_findnext(ifd *d, ifl *l);
void ifl_walk(ifd *d, void (*fn)(void *arg, ifl *l), void *arg);
void iff_add(ifl *l, iff *f);
void iff_remove(iff *f);
iff *iff_find(ifl *l, int af);
iff *iff_getnext(ifl *l, int af);
[[nodiscard]] int if_fullname(const char *name, int len, int *devlen, uint32_t *unit);
ifl *ifunit(const char *name, int len);
ifd *ifd_by_index(uint32_t index);
ifl *ifl_by_index(uint32_t index);
iff *iff_by_index(uint32_t index, int af);

// Devices (the driver and media entry points).
bool ifd_check_if_private(const ifd *d);
// A media module or driver that has built a device record (name, type,
// FPC/PIC slots, methods filled, index 0 or a chosen one) publishes it here.
// The platform's per-object set-up at attach (op 1: an error refuses the
// attach) and detach (op 3), installed by the platform start-up or null.
extern int (*if_pfe_platform_ifd_config)(ifd *d, int op);
extern int (*if_pfe_platform_ifl_config)(ifd *d, ifl *l, int op);
[[nodiscard]] int ifd_attach(ifd *d);
void ifd_detach(ifd *d);
void ifd_change(ifd *d, uint32_t mask);
// What a device or logical-interface request carries beyond the media
// module's own request (rq, handed through unchanged): the point-change
// mark with what it changes, the generation and the master's object-index
// entries, as an info area or as a decoded list.
struct if_info;
struct if_obj_entry;
struct if_pointchange;
struct if_reqhdr {
	uint32_t flags;			// IF_REQ_*
	uint64_t generation;
	const if_info *info;		// null: none
	const if_obj_entry *entries;	// decoded object-index entries
	uint32_t nentries;
	const if_pointchange *pc;	// a point change's items
};
enum : uint32_t { IF_REQ_POINTCHANGE = 0x10 };
struct net_request;
[[nodiscard]] int ifd_request(const net_request *req, int op, uint16_t index, int namelen,
    const char *name, const void *rq, ifd **out, const if_reqhdr *hdr = nullptr);
extern char ifd_reset_harddown_name[64];

// A device creator (76 bytes), owned by the module that registers it.
using ifd_create_fn = int (*)(ifd *d, int op, int namelen, const char *name, const void *rq,
    ifd **out);
struct ifd_creator {
	patnode ifc_node;		// in ifd_addroot; key = ifc_name
	char ifc_name[IFNAMSIZ_IFD];	// NUL-terminated name prefix
	ifd_create_fn ifc_create;
};
static_assert(sizeof(ifd_creator) == 76);
// EINVAL for a malformed record, EEXIST for a prefix already held.
[[nodiscard]] int ifd_add_register(ifd_creator *c);
void ifd_add_unregister(ifd_creator *c);
// Fills and registers c unless a load before did (0 then); on a refusal c
// stays unregistered. The unregister empties it again.
[[nodiscard]] int ifd_creator_register(ifd_creator *c, const char *prefix, ifd_create_fn create);
void ifd_creator_unregister(ifd_creator *c);
ifd_creator *ifd_add_find(int namelen, const char *name);
ifd_creator *ifd_add_getnext(int namelen, const char *name);
[[nodiscard]] int ifd_add_request(int op, int namelen, const char *name, ifd_creator **out);
[[nodiscard]] int ifd_reset_harddown(const char *name);

// Logical interfaces and families.
// A unit is private when its (indexed, not type 37) device is.
bool ifl_check_if_private(const ifl *l, const ifd *d);
[[nodiscard]] int ifl_attach(ifd *d, ifl *l, uint32_t index);
void ifl_detach(ifl *l);
// The next unit the requester may see: with an ifl index (or by device
// without a device), in ifl-index order over all units; else the device's
// units after the given unit (device index 0: the local device).
ifl *ifl_rtcb_getnext_ifl(const net_request *req, uint32_t iflidx, uint16_t devindex,
    int namelen, const char *name, uint32_t unit, int bydev);
[[nodiscard]] int ifl_request(const net_request *req, int op, ifd *d, uint32_t unit,
    const void *rq, ifl **out, const if_reqhdr *hdr = nullptr);
// The services layer's view of a unit request: called after a unit add
// or change (del 0) and before a delete (null: no services layer).
extern void (*ifl_request_services_hook)(ifl *l, int del);
// The services layer's records of a deleted unit, once every client of
// the unit's ifstate record has seen it go (null: no services layer).
extern void (*ifl_release_services_hook)(uint32_t index, uint32_t unit, uint32_t alias,
    uint8_t encaps);
ifl *ifll_for_rtb_create(uint32_t iflidx, uint32_t unit, uint32_t gen);
void iflocal_reserved_ifls_create();
struct local_ifl_req {
	uint32_t unit;
	uint32_t index;
	uint8_t lrid;
};
struct local_iff_req {
	uint8_t af;
	uint16_t rtbindex;
};
[[nodiscard]] int local_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out,
    uint16_t localch);
[[nodiscard]] int local_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out,
    void *unused);
[[nodiscard]] int iffl_attach(iff *f, uint32_t unit);
[[nodiscard]] int iffl_detach(iff *f);
ifl *iflocal_find(uint32_t unit);

// Families and addresses: requests, attach and detach, the election of
// a primary family per route table.
MALLOC_DECLARE(M_IFFCLASSSTAT);
constexpr size_t IFF_CLASSSTAT_LEN = 4048;	// parts of 2016, 2016 and 16 bytes
constexpr uint8_t IFF_PRIMARY_MAXSCORE = 13;
extern iff *static_ifprimary[59];
extern uint8_t static_ifpr_scores[59];

// Decoded family request (the fields this layer reads); the family's
// iffconfig method reads the rest.
enum : uint16_t { IFFRQ_POINTCHANGE = 0x1 };
struct iff_req {
	uint8_t af;
	uint16_t rtbindex;
	uint16_t reqflags;
	uint64_t flags;
	const void *info;	// object-index TLVs, or null
	const if_pointchange *pc;	// what a point change changes (null: nothing)
	const struct if_reqhdr *hdr;	// generation and object indexes, or null
	// The requested MTU (0: the default) and the link-level address of
	// the request (member-link families, WAN links), as the message gave
	// them; the media modules' dispatchers pass them to the bindings.
	uint32_t mtu;
	const uint8_t *lladdr;
	uint16_t lladdr_len;
};
// Decoded address request.
struct ifa_req {
	struct {
		uint8_t len;
		const uint8_t *addr;
	} a[5];			// local, destination, broadcast, mask, fifth
	uint16_t word;
	uint16_t flags;
	const struct if_reqhdr *hdr;	// generation and object indexes, or null
	// The request served (net/net_request.h), set by ifa_request for the
	// family's procedure; null, the kernel acting.
	const net_request *req;
};
enum : uint16_t { IFARQ_FLAG_MASTER_CLEARS = 0x10 };
// One address slot of a request as the families read it: an absent
// address has length 0 whatever the length field says.
struct ifa_slot {
	uint16_t len;
	const uint8_t *addr;
};
inline ifa_slot
ifa_req_slot(const ifa_req *rq, int i)
{
	return {rq->a[i].addr != nullptr ? uint16_t(rq->a[i].len) : uint16_t(0), rq->a[i].addr};
}

[[nodiscard]] int iff_request(const net_request *req, int op, uint32_t iflidx,
    uint16_t devindex, int namelen, const char *name, uint32_t unit, void *extra,
    const iff_req *rq, iff **out, const void *idr);
bool iff_request_check_other_rtb(int af, uint16_t index, rtb **out);
int iff_config_change(iff *f, int op, ifl *l, uint32_t oldlow, uint32_t oldhigh);
// Reverse-path information of the routes of the family's local addresses.
int iff_rpfcheck(int op, iff *f);
[[nodiscard]] int iff_attach(ifl *l, iff *f);
void iff_detach(iff *f);
void iff_change(iff *f);
void iff_kern_change(iff *f);
bool iff_ignore(int af);
void iff_primarycheck(int op, iff *f);
[[nodiscard]] int ifa_request(const net_request *req, int op, uint32_t iflidx,
    uint16_t devindex, int namelen, const char *name, uint32_t unit, int af, const ifa_req *rq,
    ifa **out);
void ifa_attached(ifa *a);
void ifa_detaching(ifa *a);
void ifa_changed(ifa *a);
void ifa_changed_secondary(ifa *a);
// The same for addresses of the local device's families.
void ifal_attached(ifa *a);
void ifal_detaching(ifa *a);
void ifal_change(ifa *a);
// The next hops of an address for a get reply, by kind in the nine-slot
// object array: {1, kind, next-hop index} at slots 0 local, 1 remote or
// broadcast, 2 multicast, 3 neighbour discovery and 6 the local route of
// an IPv6 prefix; the other slots are left alone.
void ifa_get_iff_nhs(ifa *a, struct if_obj_entry *out);

// Generation numbers: public counters start at 129, private ones at 1;
// 128 marks an object that should have had a replicated number.
extern uint32_t ifd_generation, ifl_generation, iff_generation, ifa_generation;
extern uint32_t ifd_priv_generation, ifl_priv_generation, iff_priv_generation,
    ifa_priv_generation;
constexpr uint32_t IF_GEN_MISSING = 128;
int iff_check_gen_num(ifl *l, iff *f, uint32_t *out);
void iff_assign_gen_num(iff *f, uint32_t replicated);
int ifa_check_gen_num(ifa *a, uint32_t *out);
void ifa_assign_gen_num(ifa *a, uint32_t replicated);

// Promiscuous mode and the interface timer.
[[nodiscard]] int ifpromisc(ifd *d, int on);
extern uint32_t if_slowtimo_ticks;

// An interface timer, owned by its media module: each second a non-zero
// countdown drops by one, and on reaching 0 the callback runs with the
// device of the timer's device index.
struct iftimer {
	iftimer *it_next;
	void (*it_func)(ifd *d);
	uint16_t it_ifdindex;
	uint16_t it_timer;	// seconds left
};
extern iftimer *iftimer_list;
void iftimer_add(iftimer *t);
void iftimer_remove(iftimer *t);
// One second of the interface timer (the callout calls it).
void if_slowtimo_tick();

// Small predicates on devices, units and next hops; false for null
// arguments and units without a device.
bool ifl_can_span_fes(const ifl *l);
bool is_aggregate_ether_ifl(const ifl *l);
bool is_aggregate_ifl(const ifl *l);
bool is_pseudo_ifl(const ifl *l);
bool ifl_is_dialer(const ifl *l);
bool is_internal_link(const ifd *d);
bool ifd_is_unidirectional_parent(const ifd *d);
bool ifd_is_unidirectional_tx(const ifd *d);
bool ifd_is_unidirectional_rx(const ifd *d);
bool rnh_net_is_device_from_nh_pseudo(const rnh *nh);
// The FPC slot of a next hop's device; 255 for none.
uint8_t rnh_net_get_slot_from_nh(const rnh *nh);
bool if_nh_is_pfe(const rnh *nh);
// Sums the lengths and counts the packets of a packet list.
void ifget_pkt_counts_from_mbuf(mbuf *m, uint64_t *bytes, uint64_t *packets);

// Interface settings: net.transit_re and net.kernel_debug_flags (bit 2:
// generation-number diagnostics). The routing socket installs the hook
// that publishes a change of the system configuration.
extern int rt_pfe_transit_host;
extern int kernel_debug_flags;
extern void (*rts_sysconf_ifstate_change_hook)(uint32_t mask);

// Interface-object listeners and ifstate hooks; the routing socket
// installs them.
struct if_report_hooks {
	void (*ifd)(int op, ifd *d, uint32_t mask);
	void (*ifl)(int op, ifl *l);
	void (*iff)(int op, iff *f);
	void (*ifa)(int op, ifa *a, uint32_t mask);
	// Alarm listeners and the device's ifstate record (alarm change).
	void (*ifd_alarm)(struct ifd *d, uint8_t kind, uint32_t alarms, uint32_t changed);
	// Addresses of the local device's families (the address list); when
	// null they go to the address hook, which tells them apart itself.
	void (*ifal)(int op, struct ifa *a, uint32_t mask);
	// Queues an address's ifstate change only, for the clients flags
	// name (RTS_IFA_CHG_*), with no listener report.
	void (*ifa_ifstate_change)(struct ifa *a, uint32_t flags);
	// The routing-socket identity of the request being served (1 when
	// none is).
	uint8_t (*sender_rtsid)();
	// Listeners of departing units' statistics (their count), and the
	// report of a departing unit's last counters to them.
	uint32_t (*ifl_stats_listeners)();
	void (*ifl_stats_departing)(struct ifl *l);
};
extern const if_report_hooks *if_reports;

// To whom an address's ifstate change goes.
enum : uint32_t { RTS_IFA_CHG_BACKUP = 1, RTS_IFA_CHG_ALL = 2, RTS_IFA_CHG_NOBACKUP = 4 };

} // namespace kernel
