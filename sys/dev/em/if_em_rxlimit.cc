// A bound on the receive work of one pass. The interrupt thread outranks
// the network software interrupt, so a handler that took every frame
// waiting would, under a flood, leave no time to forward (or to answer
// anything) what it took: receive livelock. A pass takes at most
// rx_process_limit frames; when more wait, the receive causes stay masked
// and the receive task takes the rest a batch at a time, yielding after
// each so that the work the frames queued, and the processes, run first.

#include "dev/em/if_em.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int em_rx_process_limit = 100;
TUNABLE_INT("hw.em.rx_process_limit", &em_rx_process_limit);
void (*em_rx_yield)() = uio_yield;

namespace {

constexpr uint32_t EM_RX_CAUSES = E1000_ICR_RXT0 | E1000_ICR_RXDMT0 | E1000_ICR_RXO;

bool
em_rx_limit_valid(int limit)
{
	return limit == -1 || limit > 0;
}

int
em_sysctl_rx_process_limit(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	auto *a = static_cast<adapter *>(arg1);
	int limit = a->rx_process_limit;
	int error = sysctl_handle_int(oidp, &limit, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (!em_rx_limit_valid(limit))
		return EINVAL;
	mtx_lock(&a->mtx);
	a->rx_process_limit = limit;
	mtx_unlock(&a->mtx);
	return 0;
}

// With the adapter mutex held: takes one bounded batch, and leaves the
// rest to the task when more wait (true then).
bool
em_rx_pass(adapter *a)
{
	// The queue's thread may start after the ports attach; until then a
	// pass takes every frame.
	if (a->rx_tq == nullptr)
		a->rx_tq = taskqueue_thread;
	int limit = a->rx_tq != nullptr ? a->rx_process_limit : -1;
	bool more = em_process_receive_interrupts(a, limit);
	if (!more || !(a->ifd.ifd_flags & IFD_RUNNING))
		return false;
	if (!a->rx_deferred) {
		a->rx_deferred = true;
		em_write_reg(&a->hw, E1000_IMC, EM_RX_CAUSES);
	}
	(void)taskqueue_enqueue(a->rx_tq, &a->rx_task);
	return true;
}

} // namespace

void
em_rx_limit_attach(adapter *a)
{
	if (!em_rx_limit_valid(em_rx_process_limit)) {
		printf("em%d: Using rx_process_limit 100 instead of %d!\n", a->unit,
		    em_rx_process_limit);
		em_rx_process_limit = 100;
	}
	a->rx_process_limit = em_rx_process_limit;
	a->rx_deferred = false;
	TASK_INIT(&a->rx_task, 0, em_rx_task, a);
	SYSCTL_ADD_PROC(device_get_sysctl_ctx(a->dev),
	    SYSCTL_CHILDREN(device_get_sysctl_tree(a->dev)), OID_AUTO, "rx_process_limit",
	    CTLTYPE_INT | CTLFLAG_RW, a, 0, em_sysctl_rx_process_limit, "I",
	    "frames taken per receive pass (-1: all)");
}

void
em_rx_limit_detach(adapter *a)
{
	if (a->rx_tq != nullptr)
		taskqueue_drain(a->rx_tq, &a->rx_task);
}

void
em_rx_intr(adapter *a)
{
	// While the task holds the ring, transmit interrupts leave it alone.
	if (!a->rx_deferred)
		(void)em_rx_pass(a);
}

void
em_rx_task(void *context, int)
{
	auto *a = static_cast<adapter *>(context);
	mtx_lock(&a->mtx);
	if (!a->rx_deferred) {
		mtx_unlock(&a->mtx);
		return;
	}
	if (a->ifd.ifd_flags & IFD_RUNNING) {
		bool more = em_rx_pass(a);
		em_clean_transmit_interrupts(a);
		if (a->ifd.ifd_snd.ifq_head != nullptr)
			em_start_locked(&a->ifd);
		if (more) {
			// Requeued behind the tasks already waiting; the thread
			// gives way to the forwarding the batch queued and to
			// processes of its own priority before the next.
			mtx_unlock(&a->mtx);
			em_rx_yield();
			return;
		}
	}
	// The ring is empty (or the port stopped: its start unmasks all).
	// A frame that came since has its cause latched: unmasking raises
	// the interrupt at once.
	a->rx_deferred = false;
	if (a->ifd.ifd_flags & IFD_RUNNING)
		em_write_reg(&a->hw, E1000_IMS, EM_RX_CAUSES);
	mtx_unlock(&a->mtx);
}

} // namespace kernel
