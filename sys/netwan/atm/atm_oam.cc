// The OAM state machine of ATM circuits and its three expiry-ordered
// lists (atm_oam.h).

#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_vp.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Tracks, per circuit, whether loopback, AIS or RDI cells say it works, and marks the circuit, its
// unit or its whole path up or down to match. A circuit is on at most one of three lists sorted by
// expiry, and one callout is armed for the earliest expiry. Received cells enter through the
// handle functions and move a circuit between lists; atm_oamexpire_timer takes expired ones off
// and sends, counts a miss or ends a defect. atm_oam_vc_up and atm_oam_vc_down pick circuit or
// path handling. atm_oaminit must run before a circuit is queued, since it empties the lists.
uint32_t oamt_timeouts[3] = {30, 30, 10};
int atm_oam_rx_process_disable;

namespace {

// Indexes into oamt_timeouts, whose values are tenths of a second: a received RDI or AIS is held
// for 3 s after the last cell, and T_CCC spaces sent defect cells 1 s apart.
enum { T_RDI = 0, T_AIS = 1, T_CCC = 2 };

// The links live in n->oam, so a circuit must have an OAM block for as long as it is on a list.
struct oam_list {
	vpci_node *first, *last;
};
oam_list atmoam_lists[4];
uint32_t atm_oam_expire_time;	// the armed expiry, 0 none
atm_callout atm_oam_thandle;

uint32_t
uptime_tenths()
{
	// Uptime, not wall time, so setting the clock moves no expiry; 12 s and 340000 us give 123.
	timeval tv;
	getmicrouptime(&tv);
	return uint32_t(tv.tv_sec) * 10 + uint32_t(tv.tv_usec / 100000);
}

uint32_t
kernel_random()
{
	return uint32_t(random());
}

void
arm_callout(uint32_t tenths)
{
	atm_callout_arm(&atm_oam_thandle, tenths, atm_oamexpire_timer);
}

int
no_sender(vpci_node *, int)
{
	return 0;
}

bool
replica()
{
	// A replica sends no cells and lets no defect hold run out by itself; it waits for
	// atm_handle_oam_state_chg.
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

int
vpi(const vpci_node *n)
{
	// Twelve bits of VPI above sixteen of VCI: 0x00050020 is vpi 5, vci 32.
	return int((n->vn_vpci >> 16) & 0xfff);
}

int
vci(const vpci_node *n)
{
	return int(n->vn_vpci & 0xffff);
}

const char *
dname(const vpci_node *n)
{
	return n->dn_ifl != nullptr ? n->dn_ifl->ifl_ifd->ifd_name : "";
}

aifd *
dev_of(const vpci_node *n)
{
	return n->dn_ifl != nullptr ? atm_ifd(n->dn_ifl->ifl_ifd) : nullptr;
}

void
unlink(vpci_node *n)
{
	atm_oam *o = n->oam;
	// Needs a circuit that is on a list. Leaves expire as it was, which atm_loop_vc_reinsert
	// relies on, and does not touch the callout; if that fires with nothing due, the timer just
	// arms the next expiry.
	oam_list &q = atmoam_lists[o->on_q];
	if (o->prev != nullptr)
		o->prev->oam->next = o->next;
	else
		q.first = o->next;
	if (o->next != nullptr)
		o->next->oam->prev = o->prev;
	else
		q.last = o->prev;
	o->next = o->prev = nullptr;
	o->on_q = OAM_Q_NONE;
}

void
arm(uint32_t t, uint32_t now)
{
	// An expiry already past becomes 1, because 0 would cancel the callout.
	atm_oam_arm(t > now ? t - now : 1);
	atm_oam_expire_time = t;
}

// Off its list; a block whose expiry was the armed one re-arms the
// callout for the earliest first element left.
void
unlink_rearm(vpci_node *n)
{
	const uint32_t was = n->oam->expire;
	unlink(n);
	if (atm_oam_expire_time == 0 || was != atm_oam_expire_time)
		return;
	atm_oam_arm(0);
	atm_oam_expire_time = 0;
	uint32_t next = 0;
	for (int q = OAM_Q_LOOP; q <= OAM_Q_AIS; q++) {
		// The lists are sorted, so their first elements are enough to find the earliest expiry.
		const vpci_node *f = atmoam_lists[q].first;
		if (f != nullptr && (next == 0 || f->oam->expire < next))
			next = f->oam->expire;
	}
	if (next != 0)
		arm(next, atm_clock());
}

void
off_list(vpci_node *n)
{
	// Inserting a circuit that is still linked would break both lists, so a leftover entry is
	// logged and removed.
	if (n->oam->on_q != OAM_Q_NONE) {
		kern_log(LOG_ERR, "%s: (vpi=%d vci=%d) on OAM queue %d\n", dname(n), vpi(n), vci(n),
		    n->oam->on_q);
		unlink(n);
	}
}

// Sorted insert at t, ties after the earlier arrivals; true when n became
// the first.
bool
insert_at(vpci_node *n, int q, uint32_t t)
{
	atm_oam *o = n->oam;
	o->expire = t;
	o->on_q = uint8_t(q);
	// Walks back from the tail: 20 put into 10, 20, 30 stops at the existing 20 and lands behind
	// it.
	vpci_node *after = atmoam_lists[q].last;
	while (after != nullptr && after->oam->expire > t)
		after = after->oam->prev;
	o->prev = after;
	o->next = after != nullptr ? after->oam->next : atmoam_lists[q].first;
	if (o->next != nullptr)
		o->next->oam->prev = n;
	else
		atmoam_lists[q].last = n;
	if (after != nullptr)
		after->oam->next = n;
	else
		atmoam_lists[q].first = n;
	return after == nullptr;
}

void
atm_addvc_to_oamlist(vpci_node *n, int q, uint32_t delay)
{
	off_list(n);
	// A closed circuit is not queued; it goes idle, so the timer does not see it.
	if (n->vn_flags & VN_CLOSED) {
		n->oam->oam_state = OAM_IDLE;
		kern_log(LOG_DEBUG, "%s: (vpi=%d vci=%d) is CLOSED\n", dname(n), vpi(n), vci(n));
		return;
	}
	const uint32_t now = atm_clock();
	uint32_t t = now + delay;
	// Spreads loopbacks over 1 to 100 tenths: delay 50 and random value 237 give 50 + 1 + 37 = 88
	// tenths from now.
	if (q == OAM_Q_LOOP)
		t += 1 + atm_oam_random() % 100;
	if (insert_at(n, q, t) && (atm_oam_expire_time == 0 || atm_oam_expire_time > t)) {
		atm_oam_arm(0);
		arm(t, now);
	}
}

// The cross-connect signalling list entry at an absolute time; arms
// nothing (the running callout does).
void
atm_addvc_to_oamlist_ccc(vpci_node *n, int q, uint32_t t)
{
	if (n->vn_flags & VN_CLOSED) {
		n->oam->oam_state = OAM_IDLE;
		kern_log(LOG_DEBUG, "%s: (vpi=%d vci=%d) is CLOSED\n", dname(n), vpi(n), vci(n));
		return;
	}
	// No off_list here: the circuit must already be unlinked. atm_oamexpire_timer looks at the
	// list heads again after its walk and so finds an entry added during it.
	insert_at(n, q, t);
}

void
atm_loop_vc_reinsert(vpci_node *n, uint32_t now)
{
	atm_oam *o = n->oam;
	// Counting from the old expiry keeps the cadence: expiry 1000, period 50, handled at 1003
	// gives 1050. When that is past too, as at 1060, it starts afresh from now with a random
	// offset, so missed rounds are not sent in a burst.
	uint32_t t = o->expire + o->period;
	if (now >= t)
		t = now + atm_oam_random() % 100 + o->period;
	off_list(n);
	insert_at(n, OAM_Q_LOOP, t);
}

void
count(atm_oam_count &c)
{
	c.n++;
	c.last = uint32_t(time_second);
}

void
send_counted(vpci_node *n, int type)
{
	if (replica())
		return;
	// Type 8 is loopback, 1 RDI and the rest AIS; only cells the sender reports as sent are
	// counted.
	if (atm_oam_send(n, type) > 0)
		count(type == 8 ? n->vn_oamstats.lb_sent : type == 1 ? n->vn_oamstats.rdi_sent :
		    n->vn_oamstats.ais_sent);
}

bool
port_cell_mode(const vpci_node *n)
{
	const aifl *u = atm_ifl(n->dn_ifl);
	return u != nullptr && u->al_cellmode == 4;
}

// Cell relay on a second-generation card outside the port cell mode
// signals with AIS; every other unit with RDI.
bool
ccc_sends_ais(const vpci_node *n)
{
	const aifd *a = dev_of(n);
	return n->dn_ifl->ifl_encaps == ATMU_CELL_RELAY && a != nullptr && a->aifd_gen &&
	    !port_cell_mode(n);
}

void
restart_loop(vpci_node *n, uint32_t delay)
{
	atm_oam *o = n->oam;
	o->oam_state = OAM_LOOP;
	// Both counters start over, as old hits and misses say nothing about the new run; vci_oam must
	// exist, which callers test first.
	o->vci_oam->up_count = o->vci_oam->down_count = 0;
	atm_addvc_to_oamlist(n, OAM_Q_LOOP, delay);
}

void
atm_handle_vc_loop_down(vpci_node *n)
{
	atm_vci_oam *v = n->oam->vci_oam;
	// A miss breaks any run of replies, so up_threshold must be reached without a gap.
	v->up_count = 0;
	v->down_count++;
	const bool reached = v->down_count >= v->down_threshold;
	if (reached && !atmu_ppp(n->dn_ifl->ifl_encaps))
		v->lb_status = 3;
	// A replica acts on the first miss, since it follows the master's verdict and not its own
	// threshold. The last argument keeps the circuit on the loop list, so later replies can bring
	// it up again.
	if ((reached || replica()) && (n->vn_flags & VN_UP))
		atm_oam_vc_down(n->dn_ifl->ifl_ifd, n, OAM_R_LOOP, 1);
}

// What follows the end of a defect: loopback again, or idle.
void
after_defect(vpci_node *n)
{
	atm_oam *o = n->oam;
	// A path that is down gets no loopback on its circuits; atm_oamf4_up restarts it when the path
	// returns.
	if (o->vci_oam != nullptr && get_vpi_status(n)) {
		restart_loop(n, o->period);
		return;
	}
	off_list(n);
	o->oam_state = OAM_IDLE;
}

void
atm_handle_vc_ais_inactive_state(vpci_node *n)
{
	atm_oam *o = n->oam;
	// The hold ran out with no further AIS cell, so the defect is over. Going idle first lets the
	// test below choose what comes next.
	if (o->oam_state == OAM_AIS_RCVD) {
		o->oam_state = OAM_IDLE;
		atm_oam_vc_up(n->dn_ifl->ifl_ifd, n, OAM_R_AIS);
	}
	if ((n->vn_flags & VN_CCC_DOWN) && (o->oam_state == OAM_IDLE ||
	    o->oam_state == OAM_SEND_RDI || o->oam_state == OAM_SEND_AIS)) {
		if (n->dn_ifl->ifl_encaps != ATMU_CELL_RELAY) {
			o->oam_state = OAM_SEND_RDI;
			atm_addvc_to_oamlist(n, OAM_Q_RDI, oamt_timeouts[T_CCC]);
			return;
		}
		if (ccc_sends_ais(n)) {
			o->oam_state = OAM_SEND_AIS;
			send_counted(n, 0);
			atm_addvc_to_oamlist_ccc(n, OAM_Q_AIS, atm_clock() + oamt_timeouts[T_CCC]);
			return;
		}
	}
	after_defect(n);
}

void
atm_handle_vc_rdi_inactive_state(vpci_node *n)
{
	atm_oam *o = n->oam;
	if (o->oam_state == OAM_RDI_RCVD) {
		kern_log(LOG_WARNING, "%s():(%s) RDI STATE released\n", __func__, dname(n));
		o->oam_state = OAM_IDLE;
		atm_oam_vc_up(n->dn_ifl->ifl_ifd, n, OAM_R_RDI);
	}
	if ((n->vn_flags & VN_CCC_DOWN) &&
	    (o->oam_state == OAM_IDLE || o->oam_state == OAM_SEND_RDI)) {
		o->oam_state = OAM_SEND_RDI;
		send_counted(n, 1);
		atm_addvc_to_oamlist_ccc(n, OAM_Q_RDI, atm_clock() + oamt_timeouts[T_CCC]);
		return;
	}
	after_defect(n);
}

const char *
cause(int reason, bool up)
{
	switch (reason) {
	case OAM_R_AIS:
		return up ? "AIS cell ceased:" : "AIS cell received:";
	case OAM_R_RDI:
		return up ? "RDI cell ceased:" : "RDI cell received:";
	case OAM_R_LOOP:
		return up ? "Loopback cell received:" : "Loopback cell ceased:";
	case OAM_R_APS:
		if (up)
			return "APS marked this circuit working:";
		break;
	case OAM_R_VP:
		if (!up)
			return "VP is down:";
		break;
	case OAM_R_PERIOD:
		if (up)
			return "Oam-period deleted:";
		break;
	}
	kern_log(LOG_ERR, "Unknown type in atm_oam_print_str: vc_up=%s\n", up ? "true" : "false");
	return "";
}

} // namespace

void
atm_oamf5_up(ifd *d, vpci_node *n, int reason)
{
	ifl *l = n->dn_ifl;
	aifd *a = atm_ifd(d);
	// Guards the totals: a repeated up must not add the down time twice or raise al_upvcs again.
	if (!(n->vn_flags & VN_UP)) {
		n->vn_flags |= VN_UP;
		n->vn_down_total += uint32_t(time_second) - n->vn_down_since;
		if (aifl *u = atm_ifl(l))
			u->al_upvcs++;
		ifvc_changed(&n->vn_vc);
	}
	kern_log(LOG_DEBUG, "(%s.%d) %s marking vci %d.%d UP\n", d->ifd_name, int(l->ifl_unit),
	    cause(reason, true), vpi(n), vci(n));
	if (n->oam != nullptr && n->oam->vci_oam != nullptr)
		n->oam->vci_oam->down_count = 0;
	// Outside the VN_UP test, so a circuit that was already up can still raise the unit; on a
	// second-generation card it needs VN_COOKIE_OK for that.
	if ((l->ifl_flags & IFL_OAM_DOWN) &&
	    (a == nullptr || !a->aifd_gen || (n->vn_flags & VN_COOKIE_OK))) {
		kern_log(LOG_DEBUG, "(%s.%d) Marking ifl (index=%u) UP\n", d->ifd_name,
		    int(l->ifl_unit), l->ifl_index);
		l->ifl_flags &= ~IFL_OAM_DOWN;
		ifl_change(l, 1);
	}
}

void
atm_oamf5_down(ifd *d, vpci_node *n, int reason, int keep_loop)
{
	ifl *l = n->dn_ifl;
	if (atmu_ppp(l->ifl_encaps))
		return;
	if (n->vn_flags & VN_UP) {
		n->vn_flags &= uint16_t(~VN_UP);
		n->vn_down_since = uint32_t(time_second);
		aifl *u = atm_ifl(l);
		if (u != nullptr && u->al_upvcs != 0)
			u->al_upvcs--;
		ifvc_changed(&n->vn_vc);
		kern_log(LOG_DEBUG, "(%s.%d) %s marking vci %d.%d DOWN\n", d->ifd_name,
		    int(l->ifl_unit), cause(reason, false), vpi(n), vci(n));
		// The unit goes down with its last working circuit, not with the first failure.
		if ((u == nullptr || u->al_upvcs == 0) && !(l->ifl_flags & IFL_OAM_DOWN)) {
			kern_log(LOG_DEBUG, "(%s.%d) Marking ifl (index=%u) DOWN\n", d->ifd_name,
			    int(l->ifl_unit), l->ifl_index);
			l->ifl_flags |= IFL_OAM_DOWN;
			ifl_change(l, 1);
		}
	}
	if (n->oam != nullptr && n->oam->on_q == OAM_Q_LOOP && keep_loop != 1 && vci(n) != 4) {
		unlink(n);
		n->oam->oam_state = OAM_IDLE;
	}
}

uint32_t (*atm_clock)() = uptime_tenths;

void
atm_callout_arm(atm_callout *c, uint32_t tenths, void (*fn)(void *))
{
	if (!c->ready) {
		callout_init(&c->c, 0);
		c->ready = true;
	}
	if (tenths == 0) {
		(void)callout_stop(&c->c);
		return;
	}
	// Widened to 64 bits so the product cannot overflow: 30 tenths at hz 100 are 300 ticks. A
	// result of 0 is raised to one tick.
	const uint64_t t = uint64_t(tenths) * uint32_t(hz) / 10;
	(void)callout_reset(&c->c, int(t > 0 ? t : 1), fn, nullptr);
}
uint32_t (*atm_oam_random)() = kernel_random;
void (*atm_oam_arm)(uint32_t tenths) = arm_callout;
int (*atm_oam_send)(vpci_node *n, int type) = no_sender;

uint32_t
atm_timestamp()
{
	return atm_clock();
}

vpci_node *
atm_oam_first(int q)
{
	return atmoam_lists[q].first;
}

namespace {
bool atm_oaminit_done;
} // namespace

bool
atm_oam_running()
{
	return atm_oaminit_done;
}

void
atm_oaminit()
{
	if (atm_oaminit_done)
		return;
	atm_oaminit_done = true;
	for (oam_list &q : atmoam_lists)
		q.first = q.last = nullptr;
	(void)EVENTHANDLER_REGISTER(shutdown_pre_sync, atm_oam_shutdown,
	    static_cast<void *>(nullptr), SHUTDOWN_PRI_DEFAULT);
}

void
atm_oam_shutdown(void *, int)
{
	if (atm_oam_expire_time != 0) {
		// Pending circuits stay on their lists; just the callout is stopped.
		atm_oam_arm(0);
		atm_oam_expire_time = 0;
	}
	atm_oam_rx_process_disable = 1;
}

int
if_oam_init(ifd *d, vpci_node *n, uint32_t key, const uint8_t *params, int kind)
{
	(void)key;
	bool made = false;
	if (n->oam == nullptr) {
		n->oam = static_cast<atm_oam *>(malloc(sizeof(atm_oam), M_DEVBUF, M_NOWAIT | M_ZERO));
		if (n->oam == nullptr)
			return ENOMEM;
		// unlink and off_list go by on_q, so it has to be set before the block is used.
		n->oam->on_q = OAM_Q_NONE;
		made = true;
	}
	// Other kinds get a bare block, enough for defect holds but without loopback.
	if (kind != 8 || params == nullptr)
		return 0;
	atm_oam *o = n->oam;
	if (o->vci_oam == nullptr) {
		o->vci_oam = static_cast<atm_vci_oam *>(malloc(sizeof(atm_vci_oam), M_DEVBUF,
		    M_NOWAIT | M_ZERO));
		if (o->vci_oam == nullptr) {
			if (made) {
				free(n->oam, M_DEVBUF);
				n->oam = nullptr;
			}
			return ENOMEM;
		}
		o->vci_oam->lb_status = 2;
	}
	const uint16_t secs = vinfo_u16(params, VINFO_OAM_PERIOD);
	// Seconds to tenths, capped at 900 s: 30 gives 300, and 7000 gives 9000 where 70000 would not
	// fit sixteen bits.
	o->period = secs > 900 ? 9000 : uint16_t(secs * 10);
	o->vci_oam->up_threshold = params[VINFO_OAM_UP];
	o->vci_oam->down_threshold = params[VINFO_OAM_DOWN];
	const aifd *a = atm_ifd(d);
	if ((a == nullptr || !a->aifd_gen || (n->vn_flags & VN_COOKIE_OK)) &&
	    !(n->vn_flags & VN_CLOSED) && get_vpi_status(n) && o->on_q == OAM_Q_NONE) {
		kern_log(LOG_DEBUG, "%s (%s): Add vpci %d into the loop list\n", __func__,
		    d->ifd_name, int(n->vn_vpci));
		o->oam_state = OAM_LOOP;
		atm_addvc_to_oamlist(n, OAM_Q_LOOP, uint32_t(o->period) + 1);
	}
	return 0;
}

void
if_free_vpci_node(vpci_node *n, ifd *d, bool oamonly)
{
	if (n == nullptr) {
		kern_log(LOG_WARNING, "if_vpci_free_node:(%s) trying to free null vpcinode\n",
		    d != nullptr ? d->ifd_name : "");
		return;
	}
	kern_log(LOG_DEBUG, "if_free_vpci_node:(%s) (%d.%d) oamonly=%d\n",
	    d != nullptr ? d->ifd_name : "", vpi(n), vci(n), int(oamonly));
	if (atm_oam *o = n->oam) {
		free(o->vci_oam, M_DEVBUF);
		o->vci_oam = nullptr;
		// The timer reads vci_oam of loop entries, so the circuit must leave that list now.
		// Entries on a defect list keep their block and can still run out when oamonly is set.
		if (o->on_q == OAM_Q_LOOP) {
			unlink_rearm(n);
			free(o, M_DEVBUF);
			n->oam = nullptr;
		}
	}
	if (oamonly)
		return;
	if (n->oam != nullptr) {
		// Freed while linked, the node would leave its neighbours and the timer pointing at
		// released memory.
		if (n->oam->on_q != OAM_Q_NONE)
			unlink_rearm(n);
		free(n->oam, M_DEVBUF);
	}
	free(n->vn_traffic, M_DEVBUF);
	atm_rem_from_pending_op_queue(n);
	free(n, M_DEVBUF);
}

int
get_vpi_status(vpci_node *n)
{
	const aifd *a = dev_of(n);
	const uint8_t e = n->dn_ifl != nullptr ? n->dn_ifl->ifl_encaps : 0;
	if (a == nullptr || !a->aifd_gen || e == ATMU_CCC || e == ATMU_CELL_RELAY ||
	    e == ATMU_TCC || e == ATMU_CCC43 || e == ATMU_CCC56 || vci(n) == 4 ||
	    atm_vp == nullptr)
		return 1;
	const int st = atm_vp->vp_status(a->aifd_ifd, uint16_t(vpi(n)));
	// An unknown path reads as down, so no loopback is started on it.
	if (st < 0) {
		kern_log(LOG_ERR, "%s: (vpi=%d) not found\n", dname(n), vpi(n));
		return 0;
	}
	return st;
}

namespace {

// The path whose F4 circuit n is: OAM events on it act on the whole path.
atmvp *
f4_path(ifd *d, const vpci_node *n)
{
	if (vci(n) != ATM_F4_VCI)
		return nullptr;
	atmvp *vp = atmvp_get(d, uint16_t(vpi(n)));
	return vp != nullptr && vp->vp_f4 == n ? vp : nullptr;
}

} // namespace

void
atm_oam_vc_up(ifd *d, vpci_node *n, int reason)
{
	if (atmvp *vp = f4_path(d, n))
		atm_oamf4_up(d, n, vp, reason, 1);
	else
		atm_oamf5_up(d, n, reason);
}

void
atm_oam_vc_down(ifd *d, vpci_node *n, int reason, int keep_loop)
{
	if (f4_path(d, n) != nullptr)
		atm_oamf4_down(d, n, reason, keep_loop);
	else
		atm_oamf5_down(d, n, reason, keep_loop);
}

void
atm_oamf4_down(ifd *d, vpci_node *n, int reason, int keep_loop)
{
	atmvp *vp = atmvp_get(d, uint16_t(vpi(n)));
	if (vp == nullptr) {
		kern_log(LOG_ERR, "%s: (vpi=%d) not found\n", d->ifd_name, vpi(n));
		return;
	}
	vp->vp_head.ifvp_flags &= uint16_t(~ATMVP_UP);
	ifvp_changed(&vp->vp_head);
	if (n->oam != nullptr && n->oam->on_q == OAM_Q_LOOP && keep_loop != 1) {
		unlink(n);
		n->oam->oam_state = OAM_IDLE;
	}
	// The path's circuits follow by the rules of atm_oamf5_down; keep_loop 0 takes them off the
	// loop list until atm_oamf4_up restarts them.
	for (vpci_node *c = vp->avpi_vcilist; c != nullptr; c = c->vn_vpnext)
		atm_oamf5_down(d, c, reason, 0);
}

void
atm_oamf4_up(ifd *d, vpci_node *n, atmvp *vp, int reason, int restart)
{
	if (vp == nullptr && n == nullptr) {
		kern_log(LOG_ERR, "%s: (%s) atmvp = NULL vcn = NULL\n", __func__, d->ifd_name);
		return;
	}
	if (vp == nullptr && (vp = atmvp_get(d, uint16_t(vpi(n)))) == nullptr) {
		kern_log(LOG_ERR, "%s: (vpi=%d) not found\n", d->ifd_name, vpi(n));
		return;
	}
	vp->vp_head.ifvp_flags |= ATMVP_UP;
	ifvp_changed(&vp->vp_head);
	for (vpci_node *c = vp->avpi_vcilist; c != nullptr; c = c->vn_vpnext) {
		atm_oam *o = c->oam;
		// Circuits whose own OAM holds them down stay down.
		if (o == nullptr || vci(c) == ATM_F4_VCI || o->on_q == OAM_Q_NONE ||
		    o->oam_state == OAM_SEND_RDI || o->oam_state == OAM_SEND_AIS)
			atm_oamf5_up(d, c, reason);
		// Circuits still on a list are left out, because queueing them again would pull them out
		// of their defect hold.
		if (restart && vci(c) != ATM_F4_VCI && o != nullptr && o->vci_oam != nullptr &&
		    o->on_q == OAM_Q_NONE) {
			o->oam_state = OAM_LOOP;
			atm_addvc_to_oamlist(c, OAM_Q_LOOP, o->period);
		}
	}
}

void
atm_handle_vc_loop_up(vpci_node *n, ifl *l, ifd *d)
{
	atm_oam *o = n->oam;
	// A reply counts only while loopback is running; during a defect hold it changes nothing.
	if (o == nullptr || o->on_q != OAM_Q_LOOP || o->vci_oam == nullptr)
		return;
	atm_vci_oam *v = o->vci_oam;
	v->lb_status = 2;
	v->down_count = 0;
	v->up_count++;
	// With up_threshold 3 the third reply in a row brings the circuit up; a replica needs one.
	if ((v->up_count == v->up_threshold || replica()) && !(n->vn_flags & VN_UP)) {
		atm_oam_vc_up(d, n, OAM_R_LOOP);
		// Cross-connect signalling had to wait while the circuit was down, and starts now.
		if (n->vn_flags & VN_CCC_DOWN)
			if_atm_ccc_oam_handler(l, n);
	}
}

namespace {

// A defect cell (AIS or RDI) arrived: the circuit goes down, and each cell
// extends the hold on the defect's list.
int
defect_active(vpci_node *n, ifd *d, bool ais, const char *fn)
{
	if (n->oam == nullptr && if_oam_init(d, n, n->vn_vpci, nullptr, 0) != 0)
		return ENOMEM;
	atm_oam *o = n->oam;
	const uint8_t state = ais ? OAM_AIS_RCVD : OAM_RDI_RCVD;
	const uint8_t q = ais ? OAM_Q_AIS : OAM_Q_RDI, other = ais ? OAM_Q_RDI : OAM_Q_AIS;
	if (o->oam_state != state) {
		// A circuit can be on one list only, so the opposite defect's hold ends before this one
		// starts.
		if (o->on_q == other)
			unlink_rearm(n);
		if (!ais && o->on_q == OAM_Q_RDI && o->oam_state == OAM_SEND_RDI)
			unlink_rearm(n);
		kern_log(LOG_WARNING, "%s():(%s) %s cell received (vpi=%d vci=%d)\n", fn,
		    d->ifd_name, ais ? "AIS" : "RDI", vpi(n), vci(n));
		// Going down may reset the state to idle, hence the assignment after it.
		atm_oam_vc_down(d, n, ais ? OAM_R_AIS : OAM_R_RDI, 0);
		o->oam_state = state;
	}
	// Takes off the old hold, so each new cell restarts the 3 s. A circuit still on the loop list
	// here is one that atm_oamf5_down left there, such as on a PPP unit.
	if (o->on_q == q)
		unlink_rearm(n);
	else if (o->on_q == OAM_Q_LOOP)
		unlink(n);
	o->oam_state = state;
	atm_addvc_to_oamlist(n, q, oamt_timeouts[ais ? T_AIS : T_RDI]);
	return 0;
}

} // namespace

int
atm_handle_vc_ais_active_state(vpci_node *n, ifl *, ifd *d)
{
	return defect_active(n, d, true, __func__);
}

int
atm_handle_vc_rdi_active_state(vpci_node *n, ifl *, ifd *d)
{
	return defect_active(n, d, false, __func__);
}

void
atm_oamexpire_timer(void *)
{
	const uint32_t now = atm_clock();
	// The callout has fired; clearing this lets circuits queued by the handlers arm it anew.
	atm_oam_expire_time = 0;
	uint32_t next = 0;
	for (int q = OAM_Q_LOOP; q <= OAM_Q_AIS; q++) {
		while (vpci_node *n = atmoam_lists[q].first) {
			KASSERT(n->oam != nullptr, ("vcn->oam"));
			if (n->oam->expire > now) {
				if (next == 0 || n->oam->expire < next)
					next = n->oam->expire;
				break;
			}
			// Off the list before any handler runs, since the handlers may insert the circuit
			// again.
			unlink(n);
			if (n->dn_ifl == nullptr)
				continue;
			if (q == OAM_Q_RDI) {
				if (replica())
					atm_addvc_to_oamlist(n, OAM_Q_RDI, oamt_timeouts[T_RDI]);
				else
					atm_handle_vc_rdi_inactive_state(n);
			} else if (q == OAM_Q_AIS) {
				if (replica())
					atm_addvc_to_oamlist(n, OAM_Q_AIS, oamt_timeouts[T_AIS]);
				else
					atm_handle_vc_ais_inactive_state(n);
			} else {
				atm_loop_vc_reinsert(n, now);
				send_counted(n, 8);
				atm_vci_oam *v = n->oam->vci_oam;
				KASSERT(v != nullptr, ("vci_oam"));
				// Bit 0 still set means no reply since the previous cell. With down_threshold 3
				// the first expiry sets it and the fourth makes the third miss, which takes the
				// circuit down.
				if (v->lb_status & 1)
					atm_handle_vc_loop_down(n);
				else if (v->lb_status != 3)
					v->lb_status |= 1;
			}
		}
	}
	// Entries added while the lists were walked may lie earlier.
	for (int q = OAM_Q_LOOP; q <= OAM_Q_AIS; q++) {
		const vpci_node *f = atmoam_lists[q].first;
		if (f != nullptr && (next == 0 || f->oam->expire < next))
			next = f->oam->expire;
	}
	if (next != 0 && (atm_oam_expire_time == 0 || atm_oam_expire_time > next))
		arm(next, now);
}

void
if_atm_ccc_oam_handler(ifl *l, vpci_node *n)
{
	atm_oam *o = n->oam;
	if (o == nullptr)
		return;
	if (o->on_q == OAM_Q_LOOP) {
		// A circuit that is down goes on with loopback, so that recovery is noticed;
		// atm_handle_vc_loop_up then calls back here.
		if (!(n->vn_flags & VN_UP))
			return;
		unlink(n);
		o->oam_state = OAM_IDLE;
	}
	if (o->on_q == OAM_Q_RDI || o->on_q == OAM_Q_AIS)
		return;
	if (l->ifl_encaps != ATMU_CELL_RELAY) {
		send_counted(n, 1);
		o->oam_state = OAM_SEND_RDI;
		atm_addvc_to_oamlist(n, OAM_Q_RDI, oamt_timeouts[T_CCC]);
	} else if (ccc_sends_ais(n)) {
		send_counted(n, 0);
		o->oam_state = OAM_SEND_AIS;
		atm_addvc_to_oamlist(n, OAM_Q_AIS, oamt_timeouts[T_CCC]);
	}
}

void
if_atm_oam_func(int op, vpci_node *n)
{
	atm_oam *o = n->oam;
	if (o == nullptr)
		return;
	// Op 2 stops; other values start whatever fits, with cross-connect signalling ahead of
	// loopback.
	if (op == 2) {
		if (o->on_q != OAM_Q_NONE)
			unlink_rearm(n);
		o->oam_state = OAM_IDLE;
		return;
	}
	if (n->vn_flags & VN_CCC_DOWN) {
		if (n->dn_ifl->ifl_encaps != ATMU_CELL_RELAY) {
			o->oam_state = OAM_SEND_RDI;
			atm_addvc_to_oamlist(n, OAM_Q_RDI, oamt_timeouts[T_CCC]);
			return;
		}
		if (ccc_sends_ais(n)) {
			o->oam_state = OAM_SEND_AIS;
			atm_addvc_to_oamlist(n, OAM_Q_AIS, oamt_timeouts[T_CCC]);
			return;
		}
	}
	if (o->vci_oam != nullptr && get_vpi_status(n)) {
		restart_loop(n, o->period);
		return;
	}
	kern_log(LOG_DEBUG, "if_atm_oam_func(%s): OAM  not initialized for (subunit=%d vpi=%d "
	    "vci=%d)\n", dname(n), n->dn_ifl != nullptr ? int(n->dn_ifl->ifl_unit) : 0, vpi(n),
	    vci(n));
}

void
if_atm_oam_action(vpci_node *n, int list, int kind)
{
	atm_oam *o = n->oam;
	if (o == nullptr)
		return;
	// Kind 1 queues, and only for loopback; kind 2 removes, and only from the defect lists.
	if (kind == 1 && list == OAM_Q_LOOP) {
		if (o->vci_oam != nullptr && get_vpi_status(n)) {
			o->oam_state = OAM_LOOP;
			atm_addvc_to_oamlist(n, OAM_Q_LOOP, uint32_t(o->period) + 1);
		}
		return;
	}
	if (kind != 2)
		return;
	if ((list == OAM_Q_AIS || list == OAM_Q_RDI) && o->on_q == list) {
		unlink_rearm(n);
		o->oam_state = OAM_IDLE;
	} else if (list != OAM_Q_AIS && list != OAM_Q_RDI) {
		kern_log(LOG_WARNING, "%s: (%s.%d) illegal oam queue (%d)\n", __func__, dname(n),
		    n->dn_ifl != nullptr ? int(n->dn_ifl->ifl_unit) : 0, list);
	}
}

void
atm_oam_handle_disable(ifd *d, ifl *l, vpci_node *n)
{
	(void)l;
	// Without a period no loopback watches the circuit any more, so it is taken as working.
	atm_oam_vc_up(d, n, OAM_R_PERIOD);
}

void
atm_handle_oam_state_chg(ifd *d, ifl *l, vpci_node *n, int master, int active)
{
	static const char fn[] = "atm_handle_oam_state_chg";
	if (n == nullptr) {
		kern_log(LOG_ERR, "%s(%s): no circuit\n", fn, d->ifd_name);
		return;
	}
	atm_oam *o = n->oam;
	// The circuit up or down as the master's loopback left it.
	auto mark = [&](int keep_loop) {
		if (active)
			atm_oam_vc_up(d, n, OAM_R_LOOP);
		else
			atm_oam_vc_down(d, n, OAM_R_LOOP, keep_loop);
	};
	kern_log(LOG_DEBUG, "%s(%s): OAM state for vc %d, oam_m %d oam_b %d, %s\n", fn, d->ifd_name,
	    int(n->vn_vpci), master, o != nullptr ? int(o->oam_state) : 0,
	    active ? "Active" : "Inactive");
	if (master < 0 || master > OAM_SEND_AIS) {
		kern_log(LOG_ERR, "%s: Invalid final oam state %d on vc %d\n", fn, master,
		    int(n->vn_vpci));
		return;
	}
	switch (master) {
	case OAM_AIS_RCVD:
		(void)atm_handle_vc_ais_active_state(n, l, d);
		break;
	case OAM_RDI_RCVD:
		(void)atm_handle_vc_rdi_active_state(n, l, d);
		break;
	case OAM_SEND_RDI:
	case OAM_SEND_AIS:
		break;
	// The master reports loopback or idle, so what follows depends on this side's own state.
	default:
		if (o == nullptr) {
			mark(1);
			break;
		}
		switch (o->oam_state) {
		case OAM_LOOP:
			if (o->vci_oam == nullptr)
				mark(1);
			else if (active)
				atm_handle_vc_loop_up(n, l, d);
			else
				atm_handle_vc_loop_down(n);
			if (master == OAM_IDLE) {
				if (o->on_q != OAM_Q_NONE)
					unlink_rearm(n);
				o->oam_state = OAM_IDLE;
			}
			break;
		case OAM_IDLE:
			// An idle block is on no list; one that is gets off it.
			if (o->on_q != OAM_Q_NONE) {
				kern_log(LOG_ERR, "%s(%s): idle vc %d on OAM queue %d\n", fn,
				    d->ifd_name, int(n->vn_vpci), int(o->on_q));
				unlink_rearm(n);
			}
			mark(0);
			if (master == OAM_LOOP) {
				o->oam_state = OAM_LOOP;
				atm_addvc_to_oamlist(n, OAM_Q_LOOP, o->period);
			}
			break;
		case OAM_AIS_RCVD:
			// The master saw the defect end, so the hold is cut short and handled as if it had
			// expired.
			if (o->on_q == OAM_Q_AIS)
				unlink_rearm(n);
			atm_handle_vc_ais_inactive_state(n);
			break;
		case OAM_RDI_RCVD:
			if (o->on_q == OAM_Q_RDI)
				unlink_rearm(n);
			atm_handle_vc_rdi_inactive_state(n);
			break;
		default:
			kern_log(LOG_ERR, "%s(): Invalid oam state on vc %d\n", fn, int(n->vn_vpci));
			break;
		}
		break;
	}
	// Read again from n, since a defect handler may have created the block; a mismatch is only
	// logged.
	if (n->oam != nullptr && n->oam->oam_state != master)
		kern_log(LOG_WARNING, "%s (%s): Invalid oam state for vc %d, master %d backup %d\n",
		    fn, d->ifd_name, int(n->vn_vpci), master, int(n->oam->oam_state));
}

} // namespace kernel
