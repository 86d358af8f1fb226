#pragma once
// What the forwarding-engine peers ask of the routing socket, declared
// below both: the routing socket (sys/netrtsock) implements the functions
// named here, as the core's net/net_report.h is implemented, and installs
// the connect gate and the message builders; the peers install the other
// hooks. The journal stores them with the veto's counters (ifs_reports.cc).
// The routing socket's own headers include this one.

#include "sys/types.h"

namespace kernel {

struct dfw_program_header;
struct ifa;
struct ifd;
struct iff;
struct ifl;
struct mbuf;
struct rnh;
struct rt;
struct rtb;
struct rts_ifstate;
struct rts_msghdr;

// Whether forwarding-engine peers may connect (the synchronisation state's
// KSYNCM_FLAGS_PFE_CONNECT_OK): installed by the routing socket when it
// sets that state up; null, before then, is a closed gate, as the state's
// zeroed flags were. The PFE listener re-reads it after every wake-up.
extern uint8_t (*rts_pfe_connect_gate)();

// Called with the flag of every interface-mismatch registration that
// succeeds (the peers' tap installs it); null: nobody.
extern void (*rts_ifmmregister_callback)(int flag);

// The write veto a request passes before its handler (the peers install
// it): 0, or the error the request fails with; null: none.
extern int (*rts_veto)(const rts_msghdr *hdr);
// Requests vetoed for want of buffers and for other reasons; spare counts
// the veto's refusals while too many next-hop releases wait.
struct rts_global_stats_t {
	uint32_t vetoed_nobufs;
	uint32_t vetoed_other;
	uint32_t spare;
};
extern rts_global_stats_t rts_global_stats;

// The routing socket's messages of an object, which the peers wrap for the
// backup routing engine and the line-card chassis. Each appends to the
// caller's list: 0, or the builder's error. The put forms read the live
// object (their arguments as the routing socket's own builders take them);
// the del forms read the record's deletion identity.
struct rts_msg_builder_ops {
	int (*ifd_put)(int op, uint32_t seq, ifd *d, uint32_t flags, mbuf **list);
	int (*ifl_put)(int op, uint32_t seq, ifl *l, uint32_t flags, mbuf **list);
	int (*iff_put)(int op, uint32_t seq, iff *f, uint32_t flags, int, mbuf **list);
	int (*ifa_put)(int op, uint32_t seq, ifa *a, int nh_items, mbuf **list);
	int (*rtb_put)(int op, uint32_t seq, rtb *t, int for_backup, mbuf **list);
	int (*rt_put)(int op, uint32_t seq, int af, uint16_t tindex, rt *r, const uint8_t *data,
	    int for_backup, mbuf **list);
	int (*rnh_put)(int op, uint32_t seq, rnh *nh, int for_backup, mbuf **list);
	int (*ifd_del)(rts_ifstate *record, mbuf **list);
	int (*ifl_del)(rts_ifstate *record, mbuf **list);
	int (*iff_del)(rts_ifstate *record, mbuf **list);
	int (*ifa_del)(rts_ifstate *record, mbuf **list);
	int (*rtb_del)(rts_ifstate *record, mbuf **list);
	int (*rt_del)(rts_ifstate *record, mbuf **list);
	int (*rnh_del)(rts_ifstate *record, mbuf **list);
	// The router-wide settings' message (type 48) and the kernel-sync
	// message (type 69; clear_gate drops the connection gate, which never
	// travels to another routing engine).
	int (*sysconf_put)(uint8_t op, uint32_t seq, mbuf **list);
	int (*ksync_put)(uint8_t op, uint32_t seq, uint8_t clear_gate, mbuf **list);
	// A message record the peers built themselves (the routing-socket
	// header first, len bytes), copied into the form the encoders read.
	int (*decoded_copy)(const void *record, uint32_t len, mbuf **list);
	// A class-of-service record's plain message (its type's message for
	// an add or change, the deletion form for a delete) in a zeroed
	// buffer from malloc(M_TEMP) that the caller frees: 0, EINVAL when
	// the object of an add or change is gone, ENOMEM.
	int (*cos_message)(rts_ifstate *record, int op, uint8_t **msg, uint32_t *len);
	// A firewall filter's message (type 14) with len program bytes from
	// offset, and the deletion form of its record.
	int (*dfw_put)(int op, int af, uint16_t index, uint32_t total, uint32_t offset,
	    uint32_t len, const dfw_program_header *program, mbuf **list);
	int (*dfw_del)(rts_ifstate *record, mbuf **list);
	// A multicast-group route's message (type 13) and its deletion form.
	int (*mgr_put)(int op, uint32_t seq, int family, const rt *r, mbuf **list);
	int (*mgr_del)(rts_ifstate *record, mbuf **list);
	// A composite next hop's own message, its body laid out by the
	// composite next-hop code.
	int (*nhc_put)(int op, uint32_t seq, uint32_t hdr16, rnh *nh, int flag, mbuf **list);
};
// Installed by rts_msg_builders_install, which the routing socket's
// registrations of the interface and route record types call: no record of
// these types exists before them.
extern const rts_msg_builder_ops *rts_msg_builders;
void rts_msg_builders_install();

} // namespace kernel
