#pragma once
// Multicast route next hops (type 10): one per outgoing interface list and
// family, shared through the family's multicast table, reached by routes
// through an indirect next hop. A membership change builds a standby
// replacement; the indirect next hop is switched to it only after every
// interested forwarding engine has taken it, and the old one goes only
// after they have taken the switch (make before break). No locks of its
// own: callers are serialised by the network stack's lock.

#include "net/if_list.h"
#include "net/rnh/rnh.h"

namespace kernel {

constexpr int MAX_MNH_CHILDREN = 32;

enum : uint8_t {
	MNH_FLAGS_ACTIVE = 0x01,
	MNH_FLAGS_CHANGE_AGAIN = 0x02,
	MNH_FLAGS_CHANGING = 0x04,
	MNH_FLAGS_INDIRECT_PENDING = 0x08,
	MNH_FLAGS_STANDBY = 0x10,
	MNH_FLAGS_AWAIT_ACKS = 0x20,
	MNH_FLAGS_L2 = 0x40,
};

struct mnh {
	rnh base;
	iflist *mnh_iflist;	// one reference
	rnh *mnh_children[MAX_MNH_CHILDREN];
	uint32_t mnh_nchildren;
	uint8_t mnh_flags;
	uint8_t mnh_table_kind;	// which multicast table it belongs to
	uint8_t mnh_lrid;
	mnh *mnh_partner;	// the other next hop of an old/new pair
	rnh *mnh_indirect;	// the indirect next hop forwarding through it
	uint32_t mnh_acks;
	mnh *mnh_garbage;	// superseded replacements waiting to go
	mnh *mnh_garbage_next;
	uint16_t mnh_rtbindex;	// route table it holds a reference on
	bool mnh_table_ref;
};

enum : uint8_t { MNH_TABLE_IPV4 = 0, MNH_TABLE_IPV4_L2 = 1, MNH_TABLE_IPV6 = 2 };

struct mnh_stats_t {
	uint32_t changes;
	uint32_t acks;
	uint32_t change_again;
	uint32_t garbage;
	uint32_t in_flight;
};
extern mnh_stats_t mnh_stats;

extern ift ip_nhmulti_table;
extern ift ip_nhmulti_l2_table;
extern ift ip6_nhmulti_table;

// What the platform and the forwarding-engine layer tell the multicast
// code; the defaults describe a board without extended multicast and
// without engines.
extern int platform_has_mcast_ext;
extern int (*mnh_ifl_member_links)(uint32_t iflindex);	// aggregate member links
extern int (*mnh_pfe_peers_hook)();	// engines interested in next hops
extern int mnh_pfe_max_ifls;	// largest list the engines take (0: any)
// The output a family gives its multicast next hops: the one it registered
// at start-up (IPv4 2, IPv6 28), the discard output before that.
rnh_output_t mnh_family_output(int af);
void mnh_set_family_output(int af, rnh_output_t output);

[[nodiscard]] int mnh_mnhrequest(uint32_t index, int kind, iflist *list, rnh **result,
    uint8_t lrid, rnh_output_t output, int af);
// A replicated engine's add of the master's multicast next hop: in the
// request's route table (2 when it does not exist), over the interface
// list the message handler found, under the master's index.
[[nodiscard]] int mnh_backup_add(const rnh_req *rq, rnh **result);
mnh *mnh_nhalloc(uint32_t index, bool insert, uint8_t lrid, iflist *list, int table,
    rnh_output_t output, int af, uint32_t least_children);
void mnh_change(uint32_t index);
void mnh_change_ack(mnh *nw);
void mnh_indirect_ack(mnh *nw);
void mnh_simulated_change_ack(mnh *nw);
void mnh_simulated_indirect_ack(mnh *nw);
void mnh_mnhfree(rnh *nh);
void mnh_set_active(rnh *nh, rnh *indirect);
// An indirect next hop stops forwarding through nh.
void mnh_clear_indirect(rnh *nh, rnh *indirect);
uint32_t mnh_minmtu(rnh *nh);
rnh *mnh_getmnh(uint16_t listindex, int af);
rnh *mnh_getinh(uint16_t listindex, int af);
iflist *mnh_iflist(rnh *nh);
void mnh_garbage_in(mnh *m);
void mnh_garbage_collect(mnh *m);
void mnh_remove_from_garbage(mnh *m);
int mnh_pfe_peers_interested_in_nexthops();
// Releases a next hop nobody holds.
void mnh_release_if_unused(mnh *m);

// ----- membership behind an interface
// Each logical interface whose membership can change (an aggregate, an IRB
// unit) keeps the multicast next hops that send through it; a change there
// replaces each of them. On a replicated engine the changes wait in flight
// until a switchover makes it master. Records are M_DEVBUF.
constexpr uint32_t IFL_MNH_CHANGE_PENDING = 0x4;	// logical-interface flag

struct mnh_member {
	mnh_member *mm_next;
	mnh_member **mm_prevp;
	mnh *mm_mnh;
};
struct mnh_member_head {
	mnh_member *mmh_first;
	ifl *mmh_owner;
};
struct mnh_flight {
	mnh_flight *mf_next;
	mnh_flight **mf_prevp;
	mnh_member_head *mf_head;
};
extern mnh_flight *mnh_flight_list;

void mnh_init(mnh_member_head *head);
// Without old: records nw (ENOMEM). With old: replaces it by nw, or drops
// its record when nw is null; on the master the owner's pending flag then
// clears once no next hop of the list still changes.
[[nodiscard]] int mnh_attach(mnh_member_head *head, ifl *owner, mnh *nw, mnh *old);
bool mnh_still_pending(const mnh_member_head *head);
void mnh_report_membership_change(ifl *l, mnh_member_head *head, bool begin);
void mnh_handle_in_flight();
void mnh_in_flight();
void mnh_ifl_cleanup(mnh_member_head *head);

// Finds or creates the multicast next hop of a request's interface list
// (u32 logical-interface indexes); no reference taken.
[[nodiscard]] int mnh_request_by_idl(int af, const void *list, uint16_t len, rnh **out);

} // namespace kernel
