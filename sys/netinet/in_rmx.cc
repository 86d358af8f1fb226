// Cloned host routes of connected control blocks: finding or making the
// clone, counting its users, keeping an unused clone for a while and
// sweeping the expired ones.

#include "netinet/in_rmx.h"

#include "net/rnh/rnh.h"
#include "netinet/in_caps.h"
#include "netinet/pcb/in_pcb.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Ties each connected control block to a host route cloned for its destination and decides when
// that clone goes. in_rtlookup adds a block to the clone's record and in_rtfree removes it; the
// last one out normally leaves the record on rmx_timolist, where a new lookup can take it back or
// in_rttimo deletes it once expired. tcp_clone_change handles the other direction, when the route
// layer changes or drops a route. A linked record sits on one of the two lists, and a nonzero
// rmx_expire marks the idle one.
MALLOC_DEFINE(M_METRICS, "metrics", "cloned route metrics");

// An empty list's tail pointer holds the address of its own head, so the first insert_tail needs
// no special case.
in_rmx_list rmx_livelist = {nullptr, &rmx_livelist.tqh_first};
in_rmx_list rmx_timolist = {nullptr, &rmx_timolist.tqh_first};
int rmx_expire_time = 120;
callout in_rttimo_callout;

namespace {

constexpr int AF_INET6_RT = 28;

// The cast comes before the kind is known; the test is still valid because the kind word has the
// same offset in every route data.
in_rmx *
rmx_of(rt *r)
{
	auto *c = reinterpret_cast<in_rmx *>(r->rt_data);
	return c != nullptr && c->rmx_kind == RMX_KIND_PCB ? c : nullptr;
}

void
pcb_append(in_rmx *c, inpcb *inp)
{
	inp->inp_rtlist.le_next = nullptr;
	inp->inp_rtlist.le_prev = c->rmx_pcblast;
	*c->rmx_pcblast = inp;
	c->rmx_pcblast = &inp->inp_rtlist.le_next;
}

// le_prev is the address of the pointer that leads to this block, so unlinking needs no walk. When
// the last block leaves, rmx_pcblast must step back, or the next append would write into the
// removed block.
void
pcb_remove(in_rmx *c, inpcb *inp)
{
	if (inp->inp_rtlist.le_next != nullptr)
		inp->inp_rtlist.le_next->inp_rtlist.le_prev = inp->inp_rtlist.le_prev;
	else
		c->rmx_pcblast = inp->inp_rtlist.le_prev;
	*inp->inp_rtlist.le_prev = inp->inp_rtlist.le_next;
	inp->inp_rtlist.le_next = nullptr;
	inp->inp_rtlist.le_prev = nullptr;
}

// Deletes the record's clone from its table and frees the record.
void
delete_clone(in_rmx *c)
{
	if (rt *r = c->rmx_rt; r != nullptr) {
		rtb *t = rt_table_find(int(c->rmx_af), r->rt_tableid);
		if (t == nullptr || t->rtb_index != r->rt_tableid)
			panic("%s", "rmx->rmx_rt->rt_table_id == rtb->rtb_id");
		rt_delete(t, r);
	}
	// tcp_clone_change frees only records that have users, so an idle one is still to be freed
	// here, after its route.
	free(c, M_METRICS);
}

bool
all_zero(const uint8_t *a, int n)
{
	for (int i = 0; i < n; i++)
		if (a[i] != 0)
			return false;
	return true;
}

} // namespace

rt *
in_rtlookup(inpcb *inp, const uint8_t *dst, rtb *t)
{
	// A block that already holds a route keeps it, whatever dst is, and is not counted twice.
	if (t == nullptr || inp->inp_rt != nullptr)
		return inp->inp_rt;
	bool v6 = t->rtb_af == AF_INET6_RT;
	int len = v6 ? 16 : 4;
	if (all_zero(dst, len))
		return nullptr;
	socket *so = inp->inp_socket;
	bool dontroute = so != nullptr && (so->so_options & SO_DONTROUTE);
	uint32_t ifl = 0;
	// Over IPv6 a don't-route socket bound to a unit keeps its clone there.
	if (v6 && dontroute && inp->inp_ifl_idx != 0)
		ifl = inp->inp_ifl_idx;
	uint8_t type = dontroute ? RT_IFCLONE : RT_CLONE;
	uint16_t plen = uint16_t(len * 8);
	if (rt *r = t->rtb_ops->rn_find(t, plen, dst, type, ifl, RMX_KIND_PCB, 0); r != nullptr) {
		in_rmx *c = rmx_of(r);
		if (c == nullptr)
			return nullptr;
		c->rmx_refcnt++;
		// A nonzero expiry means the clone was idle. It must leave the time-out list before use,
		// or the sweep would delete it under its new user.
		if (c->rmx_expire != 0) {
			rmx_timolist.remove(c);
			c->rmx_expire = 0;
			rmx_livelist.insert_tail(c);
		}
		pcb_append(c, inp);
		return r;
	}
	auto *c = static_cast<in_rmx *>(malloc(sizeof(in_rmx), M_METRICS, M_NOWAIT | M_ZERO));
	if (c == nullptr)
		return nullptr;
	c->rmx_kind = RMX_KIND_PCB;
	c->rmx_refcnt = 1;
	c->rmx_af = t->rtb_af;
	c->rmx_change = tcp_clone_change;
	c->rmx_pcbs = nullptr;
	c->rmx_pcblast = &c->rmx_pcbs;
	rt *r = rt_clone_add(t, plen, dst, type, ifl, reinterpret_cast<rtdata *>(c));
	if (r == nullptr) {
		free(c, M_METRICS);
		return nullptr;
	}
	// Linked only once the route exists, so a failed rt_clone_add leaves nothing but the record to
	// free.
	rmx_livelist.insert_tail(c);
	pcb_append(c, inp);
	return r;
}

void
in_rtfree(inpcb *inp, int now)
{
	rt *r = inp->inp_rt;
	if (r == nullptr)
		return;
	in_rmx *c = rmx_of(r);
	if (c == nullptr || c->rmx_refcnt == 0) {
		inp->inp_rt = nullptr;
		return;
	}
	pcb_remove(c, inp);
	if (--c->rmx_refcnt == 0) {
		rmx_livelist.remove(c);
		c->rmx_expire = uint32_t(time_uptime) + uint32_t(rmx_expire_time);
		if (r != c->rmx_rt)
			panic("%s", "rt == rmx_route");
		if (now) {
			rtb *t = rt_table_find(int(c->rmx_af), r->rt_tableid);
			if (t == nullptr || t->rtb_index != r->rt_tableid)
				panic("%s", "rt->rt_table_id == rtb->rtb_id");
			rt_delete(t, r);
			free(c, M_METRICS);
		} else {
			// With the same delay for each record, adding at the tail keeps the list in expiry
			// order; in_rttimo relies on that to stop at the first unexpired one.
			rmx_timolist.insert_tail(c);
		}
	}
	inp->inp_rt = nullptr;
}

void
in_rttimo(void *)
{
	int next = rmx_expire_time;
	while (in_rmx *c = rmx_timolist.first()) {
		uint32_t now = uint32_t(time_uptime);
		// If the head expires at 1120 and the uptime is 1050, the next sweep comes in 70 seconds;
		// at 1120 itself the clone is deleted.
		if (now < c->rmx_expire) {
			next = int(c->rmx_expire - now);
			break;
		}
		rmx_timolist.remove(c);
		delete_clone(c);
	}
	(void)callout_reset(&in_rttimo_callout, next * hz, in_rttimo, nullptr);
}

void
in_rmx_init()
{
	callout_init(&in_rttimo_callout, CALLOUT_MPSAFE);
	in_rttimo(nullptr);
}

void
in_cleanup_rttimo_list()
{
	for (in_rmx *c = rmx_timolist.first(), *next; c != nullptr; c = next) {
		// Read before delete_clone frees c.
		next = in_rmx_list::next(c);
		rt *r = c->rmx_rt;
		if (r == nullptr) {
			kern_log(LOG_DEBUG, "%s: rmx has no route\n", "in_cleanup_rttimo_list");
			continue;
		}
		// The private tables and next hops are this engine's own.
		if (r->rt_tableid == 1 || rnh_is_private(r->rt_nh))
			continue;
		rmx_timolist.remove(c);
		delete_clone(c);
	}
}

int
tcp_clone_change(rtb *t, int op, rt *r, rnh *nh)
{
	if (op == 1 || op == 2) {
		// A backup that replays the master's state must not forward to a
		// public clone's peer: the clone rejects until it is master.
		if (!in_is_state_replica() || t->rtb_index == 1 || rnh_is_private(nh))
			return 0;
		rnh *reject = nullptr;
		if (t->rtb_rtprocs == nullptr || t->rtb_rtprocs->nh_get == nullptr ||
		    t->rtb_rtprocs->nh_get(t, RNH_REJECT, 0, &reject) != 0 || reject == nullptr)
			return 0;
		rnh *old = r->rt_nh;
		// The route drops its pointer before the old reference goes, and takes a reference on the
		// reject next hop before pointing to it.
		r->rt_nh = nullptr;
		rnh_unref(old);
		rnh_ref(reject);
		r->rt_nh = reject;
		if (rt_reports != nullptr && rt_reports->rtcreport != nullptr)
			rt_reports->rtcreport(t, op, r);
		return 1;
	}
	if (op != 3)
		return 0;
	in_rmx *c = rmx_of(r);
	if (c == nullptr)
		return 0;
	if (c->rmx_refcnt > 0) {
		// Each pass unlinks the head, so the loop ends with the list empty. Clearing inp_rt keeps
		// the blocks from using a route that is going away.
		while (inpcb *inp = c->rmx_pcbs) {
			pcb_remove(c, inp);
			if (inp->inp_rt != r)
				panic("tcp_clone_change: route on inpcb is different from that on rmx\n");
			inp->inp_rt = nullptr;
		}
		if (c->rmx_expire != 0)
			rmx_timolist.remove(c);
		else
			rmx_livelist.remove(c);
		c->rmx_rt = nullptr;
		c->rmx_refcnt = 0;
		r->rt_data = nullptr;
		free(c, M_METRICS);
	} else if (c->rmx_pcbs != nullptr) {
		panic("tcp_clone_change(): Got an inp %p when on rmx with zero refcnt\n",
		    static_cast<void *>(c->rmx_pcbs));
	}
	return 0;
}

} // namespace kernel
