// Circuit opens the card has not answered yet: one queue for every ATM
// device in expiry order, retried twice and then given up (atm_oam.h).

#include "netwan/atm/atm_oam.h"

#include "net/if_var.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

struct atm_pending {
	vpci_node *next;
	vpci_node **prevp;	// the previous entry's next, or the head
	uint32_t expiry;
	uint8_t retries;
	bool linked;
};

namespace {

constexpr uint32_t PEND_EXPIRY = 50, PEND_RESCHED = 20;
constexpr int PEND_PER_RUN = 25, PEND_RETRIES = 2;
constexpr int EPEND_GIVEUP = 85;

vpci_node *head;
vpci_node **tailp = &head;
atm_pending_stats st;
atm_callout pend_callout;

void
arm_callout(uint32_t tenths)
{
	atm_callout_arm(&pend_callout, tenths, atm_pending_ops_timer);
}

void
unlink(vpci_node *n)
{
	atm_pending *e = n->vn_pending;
	*e->prevp = e->next;
	if (e->next != nullptr)
		e->next->vn_pending->prevp = e->prevp;
	else
		tailp = e->prevp;
	e->next = nullptr;
	e->prevp = nullptr;
	e->linked = false;
	st.size--;
}

const char *
dname(const vpci_node *n)
{
	return n->dn_ifl != nullptr ? n->dn_ifl->ifl_ifd->ifd_name : "";
}

int
retry(vpci_node *n)
{
	atm_pending *e = n->vn_pending;
	ifl *l = n->dn_ifl;
	const int vpi = int((n->vn_vpci >> 16) & 0xfff), vci = int(n->vn_vpci & 0xffff);
	const int unit = l != nullptr ? int(l->ifl_unit) : 0;
	if (e->retries++ >= PEND_RETRIES) {
		st.giveups++;
		kern_log(LOG_INFO, "%s: %s.%d, vci %d.%d, VC open no reply rcvd., max retrys "
		    "exhausted, giving up...\n", __func__, dname(n), unit, vpi, vci);
		free(e, M_DEVBUF);
		n->vn_pending = nullptr;
		return EPEND_GIVEUP;
	}
	st.retries++;
	kern_log(LOG_DEBUG, "%s: %s.%d,  vci %d.%d, size %d, hi mark %d, retry count %d, giveup "
	    "count %d\n", __func__, dname(n), unit, vpi, vci, int(st.size), int(st.high_water),
	    int(st.retries), int(st.giveups));
	aifd *a = l != nullptr ? atm_ifd(l->ifl_ifd) : nullptr;
	if (a == nullptr || a->aifd_vpci_action == nullptr)
		return 0;
	const aifl *u = atm_ifl(l);
	const uint8_t kind = u != nullptr ? u->al_xckind : 0;
	const int action = kind == 1 ? ATM_OPEN_CRVPI : kind == 4 ? ATM_OPEN_CRPORT : ATM_OPEN_VC;
	uint32_t cookie = u != nullptr ? u->al_chancookie : 0;
	const int err = a->aifd_vpci_action(l, l->ifl_ifd, n->vn_vpci, &cookie, nullptr, n, action);
	if (err != 0)
		kern_log(LOG_DEBUG, "%s: %s.%d vci %d.%d VC open retry, action = %d, error = %d\n",
		    __func__, dname(n), unit, vpi, vci, action, err);
	return err;
}

} // namespace

void (*atm_pending_arm)(uint32_t tenths) = arm_callout;

atm_pending_stats
atm_pending_counters()
{
	return st;
}

int
atm_add_to_pending_op_queue(vpci_node *n)
{
	if (n->vn_pending == nullptr) {
		n->vn_pending = static_cast<atm_pending *>(malloc(sizeof(atm_pending), M_DEVBUF,
		    M_NOWAIT | M_ZERO));
		if (n->vn_pending == nullptr)
			return ENOMEM;
	}
	atm_pending *e = n->vn_pending;
	// A queued node moves to the tail with a new expiry.
	if (e->linked)
		unlink(n);
	const uint32_t now = atm_timestamp();
	e->expiry = now + PEND_EXPIRY;
	e->next = nullptr;
	e->prevp = tailp;
	*tailp = n;
	tailp = &e->next;
	e->linked = true;
	if (++st.size > st.high_water)
		st.high_water = st.size;
	if (st.timer_expiry == 0) {
		atm_pending_arm(PEND_EXPIRY);
		st.timer_expiry = now + PEND_EXPIRY;
	}
	return 0;
}

void
atm_rem_from_pending_op_queue(vpci_node *n)
{
	atm_pending *e = n->vn_pending;
	if (e == nullptr) {
		kern_log(LOG_DEBUG, "%s: vci %d.%d (before) q size %d, hi mark %d, retry count %d, "
		    "giveup count %d \n", __func__, int((n->vn_vpci >> 16) & 0xfff),
		    int(n->vn_vpci & 0xffff), int(st.size), int(st.high_water), int(st.retries),
		    int(st.giveups));
		return;
	}
	if (e->linked) {
		unlink(n);
		if (head == nullptr && st.timer_expiry != 0) {
			atm_pending_arm(0);
			st.timer_expiry = 0;
		}
	}
	free(e, M_DEVBUF);
	n->vn_pending = nullptr;
}

void
atm_pending_ops_timer(void *)
{
	const uint32_t now = atm_timestamp();
	int handled = 0;
	while (head != nullptr && head->vn_pending->expiry <= now && handled < PEND_PER_RUN) {
		vpci_node *n = head;
		unlink(n);
		handled++;
		(void)retry(n);
	}
	if (head == nullptr) {
		st.timer_expiry = 0;
		return;
	}
	const uint32_t next = head->vn_pending->expiry > now ? head->vn_pending->expiry :
	    now + PEND_RESCHED;
	atm_pending_arm(next - now);
	st.timer_expiry = next;
	kern_log(LOG_DEBUG, "%s: rescheduling timeout, curr_t %u, exp_t %u, ops_tried %d\n",
	    __func__, now, next, handled);
}

} // namespace kernel
