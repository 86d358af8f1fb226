// Route tables, routes and next hops in the ifstate queue: their records,
// the owners' attach, change and detach, the dependency rules that hold a
// table's or a route's record back until its parents reached a client (a
// next hop's: rtsock_rnh_ifstate_depend.cc), delayed unreferences of
// replaced next hops, and the hooks through which the route and next-hop
// layer publishes and reports its changes.

#include "idl/rt_idl.h"
#include "ifjournal/ifs_peer_report.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_list.h"
#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_flood.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "net/route/rt_cos.h"
#include "net/rnh/rt_irb_mnh.h"
#include "net/route/rt_pfeproto.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_registry.h"
#include "ifjournal/rtsock_rnh_resolve_ident.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "netrtsock/rtsock_rt_pfe.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kuackmem.h"
#include "sys/libkern.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

// Gives each table, route and next hop a queue record and takes it through attach, change and
// detach. A record can outlive its object: detach stores a deletion identity in it before queuing
// the delete, and the methods read the live object if there is one and the identity otherwise. The
// queue reaches these methods through three tables, to send, order, log, describe and free
// records. The report hooks near the end are the way in from the route and next-hop layer; they
// update the record first and tell listening sockets afterwards.
uint8_t
rts_iff_af(const iff *f)
{
	return f != nullptr ? f->iff_af : 0;
}

// Callers write the builder's call as the first argument and the message it fills as the second.
// Because msg is a reference, it is read here after the builder has run, whatever order the
// arguments were evaluated in. A builder's error is passed on with nothing delivered; if delivery
// fails, the message chain is freed here.
int
rts_ifs_deliver(int error, mbuf *&msg, rts_ifstate_ident *ident, rtcb *cb)
{
	if (error != 0)
		return error;
	error = rts_inputifstate_idl(msg, ident, cb);
	if (error != 0)
		rts_free_mbuf_pktlist(msg);
	return error;
}

// ----- route tables

static int
rts_rtbasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	auto *rec = reinterpret_cast<rts_rtb_ifstate *>(record);
	rtb *t = rts_rtb_of(record);
	// The logical router comes from the table, else from the deletion identity, else it is 255.
	uint8_t lrid = t != nullptr ? t->rtb_lrid : uint8_t(rec->del ? rec->del->lrid : 255);
	// A socket of another logical router is turned away before any message is built.
	if (!lr_rtcb_match(cb, lrid))
		return -1;
	mbuf *msg = nullptr;
	if (op == IFS_OP_DEL)
		return rts_ifs_deliver(rts_rtbdelmput(record, &msg), msg, ident, cb);
	if (t == nullptr)
		return EINVAL;
	return rts_ifs_deliver(rts_rtbmput(op, 0, t, 0, &msg), msg, ident, cb);
}

void
rts_rtb_af_ifstate_free(rts_ifstate *record)
{
	auto *rec = reinterpret_cast<rts_rtb_ifstate *>(record);
	free(rec->del, M_IFSTATE);
	free(rec, M_IFSTATE);
}

// A family that keeps more with its tables' records frees it itself.
static void
rts_rtb_ifstate_free(rts_ifstate *record)
{
	auto *rec = reinterpret_cast<rts_rtb_ifstate *>(record);
	rtb *t = rts_rtb_of(record);
	int af = t != nullptr ? t->rtb_af : rec->del != nullptr ? rec->del->af : 0;
	// The family is range-checked before it indexes the table. With neither a table nor an
	// identity it is 0, which takes the common free.
	if (af > 0 && af < RT_NAF && rt_table_ops[af].ifstate_free != nullptr)
		rt_table_ops[af].ifstate_free(record);
	else
		rts_rtb_af_ifstate_free(record);
}

// A table reaches a client after the firewall filters it names.
static rts_ifstate *
rts_rtb_ifstate_depend(rts_ifstate_client *client, rts_ifstate *record)
{
	rtb *t = rts_rtb_of(record);
	// A deleted table names no filters any more, so its record waits for nothing.
	if (t == nullptr)
		return nullptr;
	// Unused slots hold index 0, for which rts_ifs_filter_dep gives null. The first filter still
	// pending is returned, and the second array is searched only when the first has none.
	for (uint16_t index : t->rtb_filters)
		if (rts_ifstate *d = rts_ifs_filter_dep(client, index))
			return d;
	for (uint16_t index : t->rtb_filters2)
		if (rts_ifstate *d = rts_ifs_filter_dep(client, index))
			return d;
	return nullptr;
}

static void
rts_rtb_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	auto *rec = reinterpret_cast<rts_rtb_ifstate *>(record);
	if (rtb *t = rts_rtb_of(record))
		snprintf(buf, size_t(size), "%s  RTTABLE: id %d af %d name %s lrid %d lrname %s\n",
		    tag, int(t->rtb_index), int(t->rtb_af), t->rtb_name, int(t->rtb_lrid),
		    t->rtb_lrname != nullptr ? t->rtb_lrname : "");
	else if (rts_rtb_del_ident *id = rec->del)
		snprintf(buf, size_t(size), "%s  RTTABLE: id %d af %d name %s lrid %d lrname %s\n",
		    tag, int(id->index), int(id->af), id->name, int(id->lrid), id->lrname);
}

// With a null buf this only tells the size the caller must provide; otherwise it also fills in a
// summary. A table with neither a live object nor an identity gives zeros.
static int
rts_rtb_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	if (buf != nullptr) {
		auto *rec = reinterpret_cast<rts_rtb_ifstate *>(record);
		rts_rtb_del_ident id = {};
		if (rtb *t = rts_rtb_of(record)) {
			id.index = t->rtb_index;
			id.af = t->rtb_af;
			id.lrid = t->rtb_lrid;
			strlcpy(id.name, t->rtb_name, sizeof id.name);
		} else if (rec->del != nullptr) {
			id = *rec->del;
		}
		__builtin_memcpy(buf, &id, sizeof id);
	}
	return sizeof(rts_rtb_del_ident);
}

static void *
rts_rtb_get_handle(rts_ifstate *record, int which)
{
	return which == IFS_HANDLE_ACKMASK ? &reinterpret_cast<rts_rtb_ifstate *>(record)->ackmask
	    : nullptr;
}

// A socket's filter programs judge the live table under its report bit;
// a deleted one has nothing left to judge.
static void *
rts_rtb_filter_object(rts_ifstate *record, int *kind)
{
	*kind = RTS_BIT_RTB;
	return rts_rtb_of(record);
}

// The entries are positional and must follow the order of rts_ifstate_methods; a null entry is a
// method this type does not supply.
static const rts_ifstate_methods rts_rtb_methods = {rts_rtbasyncmsg, rts_rtb_ifstate_depend,
    nullptr, rts_rtb_ifstate_free, rts_rtb_ifstate_info, nullptr, rts_rtb_get_handle,
    rts_rtb_log, rts_rtb_filter_object};

void
rts_rtb_ifstate_attach(rtb *t)
{
	// Attaching twice does nothing, so a table cannot end up with two records.
	if (t->rtb_ifstate != nullptr)
		return;
	auto *rec = rts_ifstate_alloc<rts_rtb_ifstate>();
	rts_ifstate_new(&rec->ifs, IFS_TYPE_RTB, &t->rtb_ifstate, nullptr, 0, IFS_MODE_TAIL);
}

void
rts_rtb_ifstate_change(rtb *t)
{
	// A change to a table that has no record is ignored, whereas rts_rnh_ifstate_change panics for
	// a next hop in that state.
	if (t->rtb_ifstate != nullptr)
		rts_ifstate_chg(t->rtb_ifstate, nullptr, 0);
}

// Makes the identity that stands in for a deleted table. A larger size leaves zeroed room behind
// it for a caller's own data, and a smaller one is raised to the identity's size. The block is
// M_IFSTATE memory, and once it is stored in the record, rts_rtb_af_ifstate_free releases it.
rts_rtb_del_ident *
rts_rtb_del_ident_init(rtb *t, size_t size)
{
	if (size < sizeof(rts_rtb_del_ident))
		size = sizeof(rts_rtb_del_ident);
	auto *id = static_cast<rts_rtb_del_ident *>(malloc(size, M_IFSTATE, M_WAITOK | M_ZERO));
	id->index = t->rtb_index;
	id->flags = t->rtb_flags;
	id->flags2 = t->rtb_options;
	id->af = t->rtb_af;
	id->keyoff = t->rtb_keyoff;
	id->lrid = t->rtb_lrid;
	strlcpy(id->name, t->rtb_name, sizeof id->name);
	if (t->rtb_lrname != nullptr)
		strlcpy(id->lrname, t->rtb_lrname, sizeof id->lrname);
	return id;
}

void
rts_rtb_ifstate_detach(rtb *t)
{
	rts_ifstate *record = t->rtb_ifstate;
	if (record == nullptr)
		return;
	// The identity goes in before the delete is queued, because the delete message, the log and
	// the free method read it once the table is gone.
	reinterpret_cast<rts_rtb_ifstate *>(record)->del =
	    rts_rtb_del_ident_init(t, sizeof(rts_rtb_del_ident));
	(void)rts_ifstate_selective_del(record, ifstate_all_clients_mask, 1);
}

// ----- routes

static int
rts_rtasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	rt *r = rts_rt_of(record);
	uint8_t lrid = r != nullptr ? r->rt_lrid : (rec->del ? rec->del->rt_lrid : 255);
	if (!lr_rtcb_match(cb, lrid))
		return -1;
	mbuf *msg = nullptr;
	if (op == IFS_OP_DEL) {
		// Encoded from the stack: no message chain to build and free.
		rt_msg del;
		uint8_t key[RTS_RTDEL_KEY_BYTES];
		// The usual path encodes from the stack; when the builder declines, the delete is built as
		// an mbuf chain instead. The key buffer has to stay in scope until the header is
		// delivered.
		if (rts_rtdel_build(record, &del, key))
			return rts_inputifstate_hdr(&del.rtm_hdr, ident, cb);
		return rts_ifs_deliver(rts_rtdelmput(record, &msg), msg, ident, cb);
	}
	if (r == nullptr)
		return EINVAL;
	rt_msg m;
	rts_rtm_space sp;
	// As with deletes, the stack message is tried first, and a route it cannot carry goes through
	// rts_rtmput. The family and table number come from the record, not from the route.
	if (rts_rtm_build(op, 0, rec->family, rec->tableid, r, &m, sp))
		return rts_inputifstate_hdr(&m.rtm_hdr, ident, cb);
	return rts_ifs_deliver(rts_rtmput(op, 0, rec->family, rec->tableid, r, nullptr, 0, &msg),
	    msg, ident, cb);
}

// Names the first record that must reach the client before this route. The last argument sets how
// strict the wait is: with 1 only a pending add counts, with 0 any pending operation does. The
// forwarding next hop uses 0, so even a pending change of it holds the route back; the table, the
// rt_rpfnh next hop and the class-of-service data use 1. A deleted route waits for nothing.
static rts_ifstate *
rts_rt_ifstate_depend(rts_ifstate_client *client, rts_ifstate *record)
{
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	rt *r = rts_rt_of(record);
	if (r == nullptr)
		return nullptr;
	rtb *t = rt_table_find(rec->family, rec->tableid);
	if (t != nullptr)
		if (rts_ifstate *d = rts_ifstate_chk_if_interesting(client, t->rtb_ifstate, 1))
			return d;
	if (r->rt_nh != nullptr)
		if (rts_ifstate *d = rts_ifstate_chk_if_interesting(client, r->rt_nh->rnh_ifstate, 0))
			return d;
	if (r->rt_rpfnh != nullptr)
		if (rts_ifstate *d = rts_ifstate_chk_if_interesting(client, r->rt_rpfnh->rnh_ifstate, 1))
			return d;
	if (auto *cos = static_cast<rt_cos_data *>(r->rt_cosinfo))
		return rts_ifstate_chk_if_interesting(client, cos->ifstate, 1);
	return nullptr;
}

static void
rts_rt_ifstate_free(rts_ifstate *record)
{
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	free(rec->del, M_IFSTATE);
	free(rec, M_IFSTATE);
}

// Summary of a route in a fixed layout of 44 bytes, filled alike from a live route or a deletion
// identity. The assertion below catches a change of size.
struct rts_rt_info {
	uint8_t family;
	uint8_t rt_type;
	uint16_t plen;
	uint16_t tableid;
	uint16_t flags;
	uint32_t nhidx;
	uint32_t ifindex;
	uint8_t prefix[16];
	uint32_t value;
	uint32_t spare[2];
};
static_assert(sizeof(rts_rt_info) == 44);

static int
rts_rt_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	// A null buffer asks only for the size.
	if (buf == nullptr)
		return sizeof(rts_rt_info);
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	rts_rt_info in = {};
	in.family = rec->family;
	in.tableid = rec->tableid;
	if (rt *r = rts_rt_of(record)) {
		in.rt_type = r->rt_type;
		in.plen = r->rt_plen;
		in.flags = r->rt_flags;
		in.nhidx = r->rt_nh != nullptr ? r->rt_nh->rnh_index : 0;
		in.ifindex = r->rt_ifindex;
		in.value = r->rt_value;
		// The prefix length is in bits: 20 bits take (20 + 7) / 8 = 3 bytes. The field holds 16,
		// so a longer key is cut there while plen still gives its full length.
		uint32_t n = (r->rt_plen + 7u) / 8u;
		__builtin_memcpy(in.prefix, r->rt_key, n < 16 ? n : 16);
	} else if (rts_rt_del_ident *id = rec->del) {
		in.rt_type = id->rt_type;
		in.plen = id->rt_plen;
		in.flags = id->rt_flags;
		in.nhidx = id->nhidx;
		in.ifindex = id->rt_ifindex;
		in.value = id->rt_value;
		uint32_t n = (id->rt_plen + 7u) / 8u;
		__builtin_memcpy(in.prefix, id->prefix, n < 16 ? n : 16);
	}
	__builtin_memcpy(buf, &in, sizeof in);
	return sizeof in;
}

static void *
rts_rt_get_handle(rts_ifstate *record, int which)
{
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	switch (which) {
	case IFS_HANDLE_SUBSTRUCT: return &rec->subs;
	case IFS_HANDLE_ACKMASK: return &rec->ackmask;
	}
	return nullptr;
}

// A client re-reading the queue reads only the routes meant for it: an
// engine the forwarding route of each prefix, the backup engine the routes
// that were sent to it.
static void
rts_rt_retrospect(int, rts_ifstate *record, rts_ifstate_ident *, rts_ifstate_client *client)
{
	rt *r = rts_rt_of(record);
	if (r == nullptr)
		return;
	// Client types not listed in the switch keep the route.
	bool keep = true;
	switch (client->rts_ifcl_type) {
	case IFSTATE_CLIENT_PFE:
	case IFSTATE_CLIENT_PIC: keep = (r->rt_flags & RTF_PFE) != 0; break;
	case IFSTATE_CLIENT_RE: keep = (r->rt_flags & RTF_RE_SENT) != 0; break;
	}
	if (keep)
		return;
	// Both are cleared together: the pending operation, so that the client does not read this
	// route, and its acknowledgement bit, so that none is expected for it.
	rts_ifstate_clear_client_ops(record, client);
	rts_ifstate_clear_client_ack_mask(record, client);
}

static void
rts_rt_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	const uint8_t *key = nullptr;
	uint16_t plen = 0;
	uint32_t nhidx = 0;
	if (rt *r = rts_rt_of(record)) {
		key = r->rt_key;
		plen = r->rt_plen;
		nhidx = r->rt_nh != nullptr ? r->rt_nh->rnh_index : 0;
	} else if (rts_rt_del_ident *id = rec->del) {
		key = id->prefix;
		plen = id->rt_plen;
		nhidx = id->nhidx;
	} else {
		// With neither a route nor an identity there is nothing to print, and buf is left
		// untouched.
		return;
	}
	// The first 32 bits of the prefix, as far as it has them.
	uint32_t first = 0;
	uint32_t n = (plen + 7u) / 8u;
	// Bytes beyond the prefix count as zero, so key bytes the prefix does not cover are not read.
	// A 16-bit prefix with bytes 0x0a and 0x01 gives 0x0a010000.
	for (uint32_t i = 0; i < 4; i++)
		first = first << 8 | (i < n ? key[i] : 0);
	snprintf(buf, size_t(size), "%s  ROUTE: af %d prefix %8x/%2d nhidx %u\n", tag,
	    int(rec->family), first, int(plen), nhidx);
}

static void *
rts_rt_filter_object(rts_ifstate *record, int *kind)
{
	*kind = RTS_BIT_RT;
	return rts_rt_of(record);
}

static const rts_ifstate_methods rts_rt_methods = {rts_rtasyncmsg, rts_rt_ifstate_depend,
    nullptr, rts_rt_ifstate_free, rts_rt_ifstate_info, rts_rt_retrospect, rts_rt_get_handle,
    rts_rt_log, rts_rt_filter_object};

// True for a VPLS route with a full 64-bit prefix while vpls_hw_mac_learning_on is set; a null
// route gives false. rts_rt_ifstate_attach turns a true answer into RTS_IFS_FLAG_PFE_DEL on the
// new record.
bool
rts_is_ifs_no_add_del_cancel(const rt *r, int family)
{
	return family == AF_VPLS && r != nullptr && r->rt_plen == 64 &&
	    vpls_hw_mac_learning_on != 0;
}

// Routes reach routing sockets, and the backup routing engine those it
// keeps; the engines hear only the route chosen for each prefix
// (rtsock_rt_pfe.cc).
constexpr uint64_t RTS_RT_CLIENTS = RTS_IFS_CL_SOCKETS;

// Decides by route type whether the backup routing engine is among a route's clients. Private
// routes are refused first, whatever their type, and types not listed are refused last.
bool
rt_re_prefix_is_candidate(rt *r, int family)
{
	constexpr int AF_VPLS = 50;
	// A VPLS local route carrying both of these stays on the master.
	constexpr uint16_t RTF_VPLS_MASTER_ONLY = 0x2000 | 0x0020;
	if (r == nullptr || rt_is_private(r))
		return false;
	switch (r->rt_type) {
	case 7:
		// Both bits have to be set for a refusal: VPLS flags of 0x2020 are refused, 0x2000 alone
		// is accepted.
		return !(family == AF_VPLS &&
		    (r->rt_flags & RTF_VPLS_MASTER_ONLY) == RTF_VPLS_MASTER_ONLY);
	case 1: case 2: case 3: case 5: case 9: case 10: case 12:
		return true;
	// A clone qualifies only through its next hop, so one without a next hop is refused.
	case RT_CLONE:
		return r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_MGROUP;
	default:
		return false;
	}
}

// A route queued for the backup engine is marked, so that a replay to the
// backup and a change for its client class find the routes it was sent.
static uint64_t
rts_rt_clients(rtb *t, rt *r)
{
	if (!rt_re_prefix_is_candidate(r, t->rtb_af))
		return RTS_RT_CLIENTS;
	// This makes the function more than a query: calling it marks the route. The mark is not taken
	// off here when a later call finds that the route no longer qualifies.
	r->rt_flags |= RTF_RE_SENT;
	return RTS_RT_CLIENTS | RTS_IFS_CL_BACKUP;
}

// One record per route: a zone of the record's own size, not the 96-byte
// bucket; the queue's free method returns it with free().
static malloc_exact_zone rts_rt_ifstate_zone = {"ifstate_rt", int(sizeof(rts_rt_ifstate)),
    nullptr};
static_assert(sizeof(rts_rt_ifstate) == 84);

void
rts_rt_ifstate_attach(rtb *t, rt *r)
{
	if (r->rt_ifstate != nullptr)
		return;
	auto *rec = static_cast<rts_rt_ifstate *>(malloc_exact(&rts_rt_ifstate_zone, M_IFSTATE,
	    M_WAITOK | M_ZERO));
	// The record keeps its own family and table number, since they are still needed for messages
	// and logs after the route is gone.
	rec->family = t->rtb_af;
	rec->tableid = t->rtb_index;
	// Worked out before the record is queued, and copied into the identity when the route is
	// deleted.
	r->rt_pfeproto = rt_msg_set_proto(r->rt_plen, rt_pfe_af_to_proto(t->rtb_af), r->rt_key);
	int flags = rt_is_private(r) ? RTS_IFS_FLAG_PRIVATE : 0;
	if (rts_is_ifs_no_add_del_cancel(r, t->rtb_af))
		flags |= RTS_IFS_FLAG_PFE_DEL;
	// The record is created with its socket and backup clients here; the engines' side is settled
	// by rts_rt_pfe_choose, which runs after the route has its record.
	rts_ifstate_selective_add_with_mode(&rec->ifs, IFS_TYPE_RT, &r->rt_ifstate, nullptr,
	    rts_rt_clients(t, r), 1, flags, IFS_MODE_TAIL);
	(void)rts_rt_pfe_choose(IFS_OP_ADD, t->rtb_af, r, nullptr);
	(void)rts_ack_expect(&rec->ifs, -1);
}

// A change by another process ends the earlier requester's wait: the
// record names one sender at a time.
static void
rts_ack_handover(rts_ifstate *record)
{
	if (record->ifs_ident.ack_offset != 0 &&
	    record->ifs_ident.pid != rts_ifstate_sender_pid())
		ku_ackentry_clear(record);
}

// Handles two forms of change. With old_route null or equal to r, the route was edited in place
// and keeps its record. Otherwise r replaces old_route and takes over its record, so that clients
// see one change instead of a delete and an add. In both forms a missing record turns the change
// into an attach.
void
rts_rt_ifstate_change(rtb *t, rt *r, rt *old_route)
{
	rts_ifstate *record = r->rt_ifstate;
	rnh *oldnh = nullptr;
	if (old_route != nullptr && old_route != r) {
		record = old_route->rt_ifstate;
		if (record == nullptr) {
			rts_rt_ifstate_attach(t, r);
			return;
		}
		// From here on the record belongs to r, so the old route can go without taking the record
		// along.
		rts_ifstate_replace_parent(record, &r->rt_ifstate);
		// The mark moves to the new route; without it a replay to the backup engine or a change
		// for its client class would pass this route by.
		r->rt_flags |= old_route->rt_flags & RTF_RE_SENT;
		// Only a next hop that was really replaced needs its reference held on; if both routes
		// share one, oldnh stays null.
		if (old_route->rt_nh != r->rt_nh)
			oldnh = old_route->rt_nh;
	}
	if (record == nullptr) {
		rts_rt_ifstate_attach(t, r);
		return;
	}
	// Done before the change is queued, while the record still names the earlier sender.
	rts_ack_handover(record);
	r->rt_pfeproto = rt_msg_set_proto(r->rt_plen, rt_pfe_af_to_proto(t->rtb_af), r->rt_key);
	rts_ifstate_selective_chg(record, nullptr, rts_rt_clients(t, r), 0, IFS_TYPE_RT);
	(void)rts_rt_pfe_choose(IFS_OP_CHG, t->rtb_af, r, old_route);
	(void)rts_ack_expect(record, -1);
	// The replaced next hop stays referenced until every client has
	// passed the change that left it.
	if (oldnh != nullptr)
		rts_ifstate_delay_unref(record, oldnh, 0);
}

void
rts_rt_ifstate_detach(rtb *t, rt *r)
{
	rts_ifstate *record = r->rt_ifstate;
	if (record == nullptr)
		return;
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	// Rounds bits up to whole bytes, as the size of the key stored behind the identity: 24 bits
	// give 3 and a default route with length 0 gives 0.
	uint32_t keybytes = (r->rt_plen + 7u) / 8u;
	// Every byte of the identity and its key is set below: no zeroing.
	auto *id = static_cast<rts_rt_del_ident *>(malloc(sizeof(rts_rt_del_ident) + keybytes,
	    M_IFSTATE, M_WAITOK));
	// The route may be freed after this returns, so everything later readers need is copied by
	// value, with the next hop reduced to its type and index. A field added to the identity must
	// be set here too, or it holds leftover memory.
	id->rt_type = r->rt_type;
	id->rt_pfeproto = r->rt_pfeproto;
	id->nhtype = r->rt_nh != nullptr ? r->rt_nh->rnh_type : 0;
	id->rt_lrid = r->rt_lrid;
	id->nhidx = r->rt_nh != nullptr ? r->rt_nh->rnh_index : 0;
	id->rt_ifindex = r->rt_ifindex;
	id->rt_plen = r->rt_plen;
	id->rt_tableid = rec->tableid;
	id->rt_value = r->rt_value;
	id->rt_flags = r->rt_flags;
	id->rt_kflags = r->rt_kflags;
	id->rt_data = nullptr;
	__builtin_memcpy(id->prefix, r->rt_key, keybytes);
	rec->del = id;
	// The answer says whether the engines take part in this delete; it decides both the flag kept
	// in the identity and the client mask below. The call comes after the identity is in the
	// record.
	bool engines = rts_rt_pfe_choose(IFS_OP_DEL, t->rtb_af, r, nullptr);
	if (!engines)
		id->rt_flags &= ~RTF_PFE;	// the engines never hear this delete
	// Any wait for an acknowledgement of an earlier operation ends before the delete is queued.
	ku_ackentry_clear(record);
	(void)rts_ifstate_selective_del(record, rts_rt_clients(t, r) | (engines ? RTS_IFS_CL_PFE : 0),
	    1);
}

// Queues a change of the route for a single client class. A missing route or record is ignored,
// and so is the backup engine's class for a route not marked as sent to it.
void
rts_rt_ifstate_change_for_type(rt *r, int client_type)
{
	// The range check also guards the shift below, where the class becomes a mask bit: class 2
	// gives 1 << 2 = 4.
	if (r == nullptr || r->rt_ifstate == nullptr || client_type < 0 ||
	    client_type > int(IFSTATE_CLIENT_PIC))
		return;
	if (client_type == IFSTATE_CLIENT_RE && !(r->rt_flags & RTF_RE_SENT))
		return;
	rts_ifstate_selective_chg(r->rt_ifstate, nullptr, 1ull << client_type, 0, IFS_TYPE_RT);
}

// ----- next hops

static int
rts_rnhasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	mbuf *msg = nullptr;
	if (op == IFS_OP_DEL)
		return rts_ifs_deliver(rts_rnhdelmput(record, &msg), msg, ident, cb);
	rnh *nh = rts_rnh_of(record);
	// Anything but a delete needs the live next hop, since the identity is not enough to build the
	// full message.
	if (nh == nullptr)
		return EINVAL;
	return rts_ifs_deliver(rts_rnhmputgeneric(op, 0, nh, 0, &msg), msg, ident, cb);
}

static void
rts_rnh_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	auto *rec = reinterpret_cast<rts_rnh_ifstate *>(record);
	if (rnh *nh = rts_rnh_of(record))
		snprintf(buf, size_t(size), "%s  NHOP: af %d idx %u type %d\n", tag, int(nh->rnh_af),
		    nh->rnh_index, int(nh->rnh_type));
	else if (rec->deleted)
		snprintf(buf, size_t(size), "%s  NHOP: af %d idx %u type %d\n", tag,
		    int(rec->del.rnh_af), rec->del.rnh_index, int(rec->del.rnh_type));
}

// A deleted multicast next hop keeps its members' indexes with its
// identity until the queue frees it.
static void
rts_mnh_ifstate_detach(rnh *nh, rts_rnh_ifstate *rec)
{
	auto *m = reinterpret_cast<mnh *>(nh);
	auto *md = rts_ifstate_alloc<rts_mnh_del_members>();
	// Empty child slots are skipped, so the stored indexes are packed and count may be smaller
	// than mnh_nchildren. The bound keeps the copy inside the fixed array.
	for (uint32_t i = 0; i < m->mnh_nchildren && i < MAX_MNH_CHILDREN; i++)
		if (m->mnh_children[i] != nullptr)
			md->index[md->count++] = m->mnh_children[i]->rnh_index;
	rec->mdel = md;
	// Replaces the 0xffff that rts_rnh_ifstate_detach puts in listidx, so this has to run after
	// that default is set.
	if (m->mnh_iflist != nullptr)
		rec->del.listidx = m->mnh_iflist->ifle_index;
}

// The members are next hops of their own: each returns its index when its
// own record goes. What is left is the identity's block.
static void
rts_mnh_ifstate_free(rts_rnh_ifstate *rec)
{
	free(rec->mdel, M_IFSTATE);
	rec->mdel = nullptr;
}

static void
rts_rnh_ifstate_free(rts_ifstate *record)
{
	auto *rec = reinterpret_cast<rts_rnh_ifstate *>(record);
	// Only now may the index name another next hop.
	if (rec->deleted && rec->del.rnh_index != 0)
		nhid_remove_idx(rec->del.rnh_index);
	if (rec->mdel != nullptr)
		rts_mnh_ifstate_free(rec);
	// Runs for every next-hop record, deleted or not, and before the record itself is freed,
	// because the list is reached through it.
	rts_rnh_resolve_list_free(rec);
	free(rec, M_IFSTATE);
}

// Summary of a next hop in a fixed layout of 28 bytes, held to that size by the assertion below.
struct rts_rnh_info {
	uint32_t index;
	uint8_t type;
	uint8_t af;
	uint8_t flags;
	uint8_t owner;
	uint32_t ifl;
	uint32_t refcnt;
	uint16_t kflags;
	uint16_t table;
	uint32_t spare[2];
};
static_assert(sizeof(rts_rnh_info) == 28);

static int
rts_rnh_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	if (buf == nullptr)
		return sizeof(rts_rnh_info);
	auto *rec = reinterpret_cast<rts_rnh_ifstate *>(record);
	rts_rnh_info in = {};
	if (rnh *nh = rts_rnh_of(record)) {
		in.index = nh->rnh_index;
		in.type = nh->rnh_type;
		in.af = nh->rnh_af;
		in.flags = nh->rnh_flags;
		in.owner = nh->rnh_owner_byte;
		in.ifl = nh->rnh_iff && nh->rnh_iff->iff_ifl ? nh->rnh_iff->iff_ifl->ifl_index : 0;
		in.refcnt = nh->rnh_refcnt;
		in.kflags = nh->rnh_kflags;
		in.table = nh->rnh_table;
	} else {
		// For a deleted next hop the interface, reference count and table stay zero from the
		// initialiser; a reader cannot take them as the last live values.
		in.index = rec->del.rnh_index;
		in.type = rec->del.rnh_type;
		in.af = rec->del.rnh_af;
		in.flags = rec->del.rnh_flags;
		in.kflags = rec->del.rnh_kflags;
	}
	__builtin_memcpy(buf, &in, sizeof in);
	return sizeof in;
}

static void *
rts_rnh_get_handle(rts_ifstate *record, int which)
{
	auto *rec = reinterpret_cast<rts_rnh_ifstate *>(record);
	if (which == IFS_HANDLE_SUBSTRUCT)
		return &rec->subs;
	return which == IFS_HANDLE_ACKMASK ? &rec->ackmask : nullptr;
}

static void *
rts_rnh_filter_object(rts_ifstate *record, int *kind)
{
	*kind = RTS_BIT_NH;
	return rts_rnh_of(record);
}

static const rts_ifstate_methods rts_rnh_methods = {rts_rnhasyncmsg, rts_rnh_ifstate_depend,
    nullptr, rts_rnh_ifstate_free, rts_rnh_ifstate_info, nullptr, rts_rnh_get_handle,
    rts_rnh_log, rts_rnh_filter_object};

void
rts_rnh_ifstate_attach(rnh *nh)
{
	// A next hop that already has a record is left alone, so repeated calls do not queue a second
	// add.
	if (nh->rnh_ifstate != nullptr)
		return;
	auto *rec = rts_ifstate_alloc<rts_rnh_ifstate>();
	rts_ifstate_new(&rec->ifs, IFS_TYPE_RNH, &nh->rnh_ifstate, nullptr,
	    rnh_is_private(nh) ? RTS_IFS_FLAG_PRIVATE : 0, IFS_MODE_TAIL);
	(void)rts_ack_expect(&rec->ifs, nh->rnh_type);
}

void
rts_rnh_ifstate_change(rnh *nh)
{
	// A next hop must have been attached before it is changed; detach holds to the same rule.
	if (nh->rnh_ifstate == nullptr)
		panic("rnh->rnh_ifstate");
	rts_ack_handover(nh->rnh_ifstate);
	rts_ifstate_chg(nh->rnh_ifstate, nullptr, 0);
	(void)rts_ack_expect(nh->rnh_ifstate, nh->rnh_type);
}

// Copies the next hop's identity into its record, marks the record deleted and queues the delete
// for all clients. The index stays reserved after this: rts_rnh_ifstate_free gives it back when
// the queue drops the record, so a new next hop cannot take it while clients may still have the
// delete to read.
void
rts_rnh_ifstate_detach(rnh *nh)
{
	rts_ifstate *record = nh->rnh_ifstate;
	if (record == nullptr)
		panic("rnh->rnh_ifstate");
	auto *rec = reinterpret_cast<rts_rnh_ifstate *>(record);
	rts_rnh_del_ident &id = rec->del;
	id.rnh_type = nh->rnh_type;
	id.rnh_pfe = nh->rnh_pfe;
	id.rnh_af = nh->rnh_af;
	id.rnh_owner_byte = nh->rnh_owner_byte;
	id.rnh_index = nh->rnh_index;
	id.afwords[0] = nh->rnh_afwords1[0];
	id.afwords[1] = nh->rnh_afwords1[1];
	// The default for a next hop without an interface list; only a multicast next hop that has one
	// overwrites it.
	id.listidx = 0xffff;
	if (nh->rnh_type == RNH_FLOOD) {
		uint16_t n = reinterpret_cast<const rnh_flood *>(nh)->rf_count;
		// The field is one byte, so the count is capped: 300 members are stored as 255, where a
		// plain cast would give 44.
		id.flood_count = uint8_t(n < 0xff ? n : 0xff);
	}
	id.rnh_flags = nh->rnh_flags;
	id.rnh_kflags = nh->rnh_kflags;
	id.afword = nh->rnh_afwords3[0];
	id.afbyte = uint8_t(nh->rnh_afwords3[1]);
	// Member indexes already held are kept; taking them again would leak the earlier block.
	if (nh->rnh_type == RNH_MULTIRT && rec->mdel == nullptr)
		rts_mnh_ifstate_detach(nh, rec);
	// Set once the identity is filled in, because the log and free methods take this flag to mean
	// that del can be read.
	rec->deleted = 1;
	ku_ackentry_clear(record);
	(void)rts_ifstate_selective_del(record, ifstate_all_clients_mask, 1);
}

// ----- the route and next-hop layer's hooks

static void
hook_rtreport(rtb *t, int op, rt *r, rt *old_route)
{
	// The operations are 1 add, 2 change and 3 delete; another value skips the queue and goes
	// straight to the listeners.
	switch (op) {
	case 1: rts_rt_ifstate_attach(t, r); break;
	case 2: rts_rt_ifstate_change(t, r, old_route); break;
	case 3: rts_rt_ifstate_detach(t, r); break;
	}
	// The report runs after the record is updated and still reads r, so detaching must not free
	// the route. The listener count saves the work when nobody listens.
	if (rts_rtlisteners != 0)
		rts_rtreport(t, r, op, old_route ? old_route->rt_nh : nullptr, r->rt_nh, nullptr);
}

// Keeps the queue record just as hook_rtreport does, but reports to the interface-route listeners.
// Calling both for one delete would queue it twice.
static void
hook_rtifreport(rtb *t, int op, rt *r, rt *old_route)
{
	switch (op) {
	case 1: rts_rt_ifstate_attach(t, r); break;
	case 2: rts_rt_ifstate_change(t, r, old_route); break;
	case 3: rts_rt_ifstate_detach(t, r); break;
	}
	if (rts_rtiflisteners != 0)
		rts_rtifreport(t, r, op, old_route ? old_route->rt_nh : nullptr, r->rt_nh);
}

static void
hook_rtcreport(rtb *t, int op, rt *r)
{
	// The queue is not touched here: this kind of report goes to its listeners alone.
	if (rts_rtclisteners != 0)
		rts_rtcreport(t, r, op, r->rt_nh);
}

static void
hook_rtbreport(int op, rtb *t)
{
	switch (op) {
	case 1: rts_rtb_ifstate_attach(t); break;
	case 2: rts_rtb_ifstate_change(t); break;
	case 3:
		// A family with its own ifstate_detach is left out, so that its record is not given the
		// plain identity here.
		if (rt_table_ops[t->rtb_af].ifstate_detach == nullptr)
			rts_rtb_ifstate_detach(t);
		break;
	}
	if (rts_rtblisteners != 0)
		rts_rtbreport(t, op);
}

static void
hook_rtlistenreport(rtb *t, int op, rt *r)
{
	// Tells the listeners without a queue operation, so clients of the queue see no change.
	if (rts_rtlisteners != 0)
		rts_rtreport(t, r, op, nullptr, r->rt_nh, nullptr);
}

static void
hook_rnhreport(int op, rnh *nh)
{
	// Either kind of listener is reason enough to report; the next hop's record is handled by
	// separate hooks.
	if (rts_nhlisteners != 0 || rts_nh_comp_listeners != 0)
		rts_nhreport(op, nh);
}

// The client class crosses the hook as a plain int and becomes a bit position in
// rts_rt_ifstate_change_for_type, so differing values would address the wrong clients without an
// error.
static_assert(int(RT_IFS_CLIENT_RE) == int(IFSTATE_CLIENT_RE) &&
    int(RT_IFS_CLIENT_PFE) == int(IFSTATE_CLIENT_PFE) &&
    int(RT_IFS_CLIENT_PIC) == int(IFSTATE_CLIENT_PIC));
static const rt_report_hooks rts_rt_hooks = {hook_rtreport, hook_rtifreport, hook_rtcreport,
    hook_rtbreport, hook_rtlistenreport, rts_ifrtbreport, rts_rt_ifstate_change_for_type};
// A next hop the engines now care about is offered to them again.
static void
hook_rnh_offer_pfe(rnh *nh)
{
	// The existing record is offered again with its own parent pointer, and the mask names the
	// engines alone, so other clients do not hear of it twice.
	rts_ifstate_selective_add_with_mode(nh->rnh_ifstate, IFS_TYPE_RNH, &nh->rnh_ifstate,
	    nullptr, RTS_IFS_CL_PFE, 0, 0, IFS_MODE_TAIL);
}

static const rnh_report_hooks rts_rnh_hooks = {hook_rnhreport, rts_rnh_ifstate_attach,
    rts_rnh_ifstate_change, rts_rnh_ifstate_detach, rnh_delay_holder_unref, hook_rnh_offer_pfe};

// Registers the three record types and then opens the way for reports. The first registration that
// fails skips the rest and ends in a panic.
void
rts_rt_ifstate_init(void *)
{
	int ret = rts_ifstate_register(IFS_TYPE_RTB, &rts_rtb_methods, 0);
	if (ret == 0)
		ret = rts_ifstate_register(IFS_TYPE_RT, &rts_rt_methods, 0);
	if (ret == 0)
		ret = rts_ifstate_register(IFS_TYPE_RNH, &rts_rnh_methods, 0);
	if (ret != 0)
		panic("ret == 0");
	rts_msg_builders_install();
	// The hooks are published only after the types are registered and the message builders
	// installed; a report arriving earlier would queue records whose methods are not known yet.
	rt_reports = &rts_rt_hooks;
	rnh_reports = &rts_rnh_hooks;
	rts_in_reports_install();
}
SYSINIT(rts_rt_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_rt_ifstate_init, nullptr);

} // namespace kernel
