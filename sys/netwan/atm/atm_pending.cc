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

// Keeps the circuits whose open awaits an answer on one linked queue and retries them from a
// single callout. Since an entry joins at the tail with the same hold time, the queue stays sorted
// by expiry and only its head needs a look. The timer unlinks a due entry and repeats the open;
// the entry and its retry count survive until the circuit is queued again, is removed or runs out
// of retries.
struct atm_pending {
	vpci_node *next;
	vpci_node **prevp;	// the previous entry's next, or the pend_op_q_head
	uint32_t expiry;
	uint8_t retries;
	bool linked;
};

namespace {

constexpr uint32_t PEND_EXPIRY = 50, PEND_RESCHED = 20;
constexpr int PEND_PER_RUN = 25, PEND_RETRIES = 2;
constexpr int EPEND_GIVEUP = 85;

vpci_node *pend_op_q_head;
vpci_node **tailp = &pend_op_q_head;
uint32_t pending_op_queue_size, pending_op_queue_high_water_mark, pending_op_queue_retry_count,
    pending_op_queue_retry_giveup;
uint32_t pend_op_timer_expiry;	// 0: the timer is not armed
atm_callout pending_op_thandle;

void
arm_callout(uint32_t tenths)
{
	atm_callout_arm(&pending_op_thandle, tenths, atm_pending_ops_timer);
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
	pending_op_queue_size--;
}

const char *
dname(const vpci_node *n)
{
	return n->dn_ifl != nullptr ? n->dn_ifl->ifl_ifd->ifd_name : "";
}

int
atm_pending_open_retry(vpci_node *n)
{
	atm_pending *e = n->vn_pending;
	ifl *l = n->dn_ifl;
	const int vpi = int((n->vn_vpci >> 16) & 0xfff), vci = int(n->vn_vpci & 0xffff);
	const int unit = l != nullptr ? int(l->ifl_unit) : 0;
	// Two expiries repeat the open, and the third gives up and frees the entry: retries is 0, 1
	// and then 2 when tested.
	if (e->retries++ >= PEND_RETRIES) {
		pending_op_queue_retry_giveup++;
		kern_log(LOG_INFO, "%s: %s.%d, vci %d.%d, VC open no reply rcvd., max retrys "
		    "exhausted, giving up...\n", __func__, dname(n), unit, vpi, vci);
		free(e, M_DEVBUF);
		n->vn_pending = nullptr;
		return EPEND_GIVEUP;
	}
	pending_op_queue_retry_count++;
	kern_log(LOG_DEBUG, "%s: %s.%d,  vci %d.%d, size %d, hi mark %d, retry count %d, giveup "
	    "count %d\n", __func__, dname(n), unit, vpi, vci, int(pending_op_queue_size),
	    int(pending_op_queue_high_water_mark), int(pending_op_queue_retry_count),
	    int(pending_op_queue_retry_giveup));
	aifd *a = l != nullptr ? atm_ifd(l->ifl_ifd) : nullptr;
	if (a == nullptr || a->aifd_vpci_action == nullptr)
		return 0;
	const aifl *u = atm_ifl(l);
	const uint8_t kind = u != nullptr ? u->al_xckind : 0;
	const int action = kind == 1 ? ATM_OPEN_CRVPI : kind == 4 ? ATM_OPEN_CRPORT : ATM_OPEN_VC;
	// The card gets the address of a local copy, so the unit's anhrw_data stays unchanged.
	uint32_t cookie = u != nullptr ? u->anhrw_data : 0;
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
	return {pending_op_queue_size, pending_op_queue_high_water_mark, pending_op_queue_retry_count,
	    pending_op_queue_retry_giveup, pend_op_timer_expiry};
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
	// An entry that already exists keeps its retry count, which is what bounds the retries across
	// requeueing.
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
	if (++pending_op_queue_size > pending_op_queue_high_water_mark)
		pending_op_queue_high_water_mark = pending_op_queue_size;
	// An armed callout is left alone, since earlier entries expire first. While the timer runs
	// this value is still set, so a circuit requeued by a retry leaves the arming to the end of
	// that run.
	if (pend_op_timer_expiry == 0) {
		atm_pending_arm(PEND_EXPIRY);
		pend_op_timer_expiry = now + PEND_EXPIRY;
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
		    int(n->vn_vpci & 0xffff), int(pending_op_queue_size),
		    int(pending_op_queue_high_water_mark), int(pending_op_queue_retry_count),
		    int(pending_op_queue_retry_giveup));
		return;
	}
	if (e->linked) {
		unlink(n);
		// If other entries remain, the callout is not moved: it may fire early, find nothing due
		// and arm itself for the new head.
		if (pend_op_q_head == nullptr && pend_op_timer_expiry != 0) {
			atm_pending_arm(0);
			pend_op_timer_expiry = 0;
		}
	}
	free(e, M_DEVBUF);
	n->vn_pending = nullptr;
}

bool
atm_pending_retried(const vpci_node *n)
{
	// False while the retry itself is running, because the entry is then unlinked.
	return n->vn_pending != nullptr && n->vn_pending->linked && n->vn_pending->retries != 0;
}

void
atm_pending_ops_timer(void *)
{
	const uint32_t now = atm_timestamp();
	int handled = 0;
	while (pend_op_q_head != nullptr && pend_op_q_head->vn_pending->expiry <= now &&
	    handled < PEND_PER_RUN) {
		vpci_node *n = pend_op_q_head;
		// Unlinked before the retry, which may free the entry or lead to its being queued again.
		unlink(n);
		handled++;
		(void)atm_pending_open_retry(n);
	}
	if (pend_op_q_head == nullptr) {
		pend_op_timer_expiry = 0;
		return;
	}
	const uint32_t first = pend_op_q_head->vn_pending->expiry;
	// Due entries left over after 25 wait another 2 seconds. At time 1000, a head due at 1030 arms
	// 30 tenths, and one due at 990 arms 20.
	const uint32_t next = first > now ? first : now + PEND_RESCHED;
	atm_pending_arm(next - now);
	pend_op_timer_expiry = next;
	kern_log(LOG_DEBUG, "%s: rescheduling timeout, curr_t %u, exp_t %u, ops_tried %d\n",
	    __func__, now, next, handled);
}

} // namespace kernel
