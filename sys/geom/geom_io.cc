// The I/O path: request records, the down, up and task run queues, issuing
// with its checks and end-of-media truncation, delivery, clones, attribute
// requests and the synchronous read and write helpers.

#include "geom/geom.h"
#include "geom/geom_int.h"
#include "sys/devicestat.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vm/uma.h"

namespace kernel {

// Requests travel down to a geom's start method and up to their completion. The task queue is
// guarded by the mutex of g_bio_run_up, not its own, so the up thread can check both queues under
// one lock.
g_bioq g_bio_run_down, g_bio_run_up, g_bio_run_task;
// Raised for each request sent back for lack of memory; the down path sleeps once per count to let
// memory come free.
int pace;

namespace {

uma_zone_t biozone;

void
g_bioq_init(g_bioq *q)
{
	q->bio_queue.init();
	mtx_init(&q->bio_queue_lock, "bio queue", nullptr, MTX_DEF);
	q->bio_queue_length = 0;
}

// Takes the oldest request off the queue, or returns null if it is empty. The caller holds the
// mutex that guards the queue.
bio *
g_bioq_first(g_bioq *q)
{
	bio *bp = q->bio_queue.first();
	if (bp != nullptr) {
		bp->bio_flags &= ~BIO_ONQUEUE;
		q->bio_queue.remove(bp);
		q->bio_queue_length--;
	}
	return bp;
}

// Created at first use: raw devices allocate requests before GEOM starts.
uma_zone_t
bio_zone()
{
	if (biozone == nullptr)
		biozone = uma_zcreate("g_bio", sizeof(bio), nullptr, nullptr, nullptr, nullptr,
		    UMA_ALIGN_PTR, 0);
	return biozone;
}

// Whether n is not a multiple of the sector size. Sector sizes are
// powers of two in practice, and a 64-bit remainder is a library call
// on this machine, paid twice by every request.
bool
misaligned(off_t n, u_int sectorsize)
{
	// A power of two has a single bit set, so the mask gives the remainder: 1000 & 511 is 488,
	// misaligned, and 1024 & 511 is 0. A size such as 2352 takes the division. g_io_check rules
	// out a size of 0 beforehand.
	if ((sectorsize & (sectorsize - 1)) == 0)
		return (n & off_t(sectorsize - 1)) != 0;
	return n % sectorsize != 0;
}

int
tenth()
{
	return hz / 10 > 0 ? hz / 10 : 1;
}

} // namespace

void
g_io_init()
{
	g_bioq_init(&g_bio_run_down);
	g_bioq_init(&g_bio_run_up);
	g_bioq_init(&g_bio_run_task);
	(void)bio_zone();
}

// Does not sleep and may return null, which suits start methods, where sleeping is forbidden. The
// record is zeroed, so bio_from stays null until g_io_request sets it.
bio *
g_new_bio()
{
	return static_cast<bio *>(uma_zalloc(bio_zone(), M_NOWAIT | M_ZERO));
}

// Sleeps until memory is there, so the result needs no null check; meant for callers that may
// block.
bio *
g_alloc_bio()
{
	return static_cast<bio *>(uma_zalloc(bio_zone(), M_WAITOK | M_ZERO));
}

void
g_destroy_bio(bio *bp)
{
	uma_zfree(biozone, bp);
}

// Copies what describes the transfer, but not bio_done, which the caller must set. The parent's
// bio_children rises only on success; completion functions compare it with bio_inbed to know when
// the last clone is back.
bio *
g_clone_bio(bio *bp)
{
	bio *bp2 = g_new_bio();
	if (bp2 != nullptr) {
		bp2->bio_parent = bp;
		bp2->bio_cmd = bp->bio_cmd;
		bp2->bio_length = bp->bio_length;
		bp2->bio_offset = bp->bio_offset;
		bp2->bio_data = bp->bio_data;
		bp2->bio_attribute = bp->bio_attribute;
		bp->bio_children++;
	}
	return bp2;
}

// Runs when the request leaves the down queue, so it judges the access counts and provider state
// of that moment, not of the time of issue. Attributes need read access, deletes need write
// access.
int
g_io_check(bio *bp)
{
	g_consumer *cp = bp->bio_from;
	g_provider *pp = bp->bio_to;
	switch (bp->bio_cmd) {
	case BIO_READ:
	case BIO_GETATTR:
		if (cp->acr == 0)
			return EPERM;
		break;
	case BIO_WRITE:
	case BIO_DELETE:
		if (cp->acw == 0)
			return EPERM;
		break;
	default:
		return EPERM;
	}
	if (pp->error)
		return pp->error;
	switch (bp->bio_cmd) {
	case BIO_READ:
	case BIO_WRITE:
	case BIO_DELETE:
		if (pp->sectorsize == 0)
			return ENXIO;
		if (misaligned(bp->bio_offset, pp->sectorsize))
			return EINVAL;
		if (misaligned(bp->bio_length, pp->sectorsize))
			return EINVAL;
		if (bp->bio_offset < 0)
			return EIO;
		// An offset equal to the media size passes; g_io_schedule_down_one then cuts the length to
		// 0 and completes it as end of media.
		if (bp->bio_offset > pp->mediasize)
			return EIO;
		break;
	default:
		break;
	}
	return 0;
}

// Queues a request for the consumer's provider. Every field must be set before the insert, since
// the down thread may take the request as soon as the mutex is free.
void
g_io_request(bio *bp, g_consumer *cp)
{
	g_provider *pp = cp->provider;
	bp->bio_from = cp;
	bp->bio_to = pp;
	// Cleared here because a request sent back with ENOMEM passes through again with old results
	// in it.
	bp->bio_error = 0;
	bp->bio_completed = 0;
	bp->bio_flags |= BIO_ONQUEUE;
	binuptime(&bp->bio_t0);
	mtx_lock(&g_bio_run_down.bio_queue_lock);
	if ((g_collectstats & 1) && pp->stat != nullptr)
		devstat_start_transaction(pp->stat, &bp->bio_t0);
	if ((g_collectstats & 2) && cp->stat != nullptr)
		devstat_start_transaction(cp->stat, &bp->bio_t0);
	// Paired with nend in g_io_deliver; waiters such as g_dev_orphan take equal counts as no I/O
	// in flight.
	pp->nstart++;
	cp->nstart++;
	g_bio_run_down.bio_queue.insert_tail(bp);
	g_bio_run_down.bio_queue_length++;
	mtx_unlock(&g_bio_run_down.bio_queue_lock);
	wakeup(&g_wait_down);
}

void
g_io_deliver(bio *bp, int error)
{
	g_consumer *cp = bp->bio_from;
	g_provider *pp = bp->bio_to;
	// A request that did not pass through g_io_request has no consumer or provider to account for,
	// so it is completed on the spot.
	if (cp == nullptr) {
		bp->bio_error = error;
		if (bp->bio_done != nullptr)
			bp->bio_done(bp);
		else
			biodone(bp);
		return;
	}
	bp->bio_bcount = long(bp->bio_length);
	bp->bio_resid = long(bp->bio_bcount - bp->bio_completed);
	mtx_lock(&g_bio_run_up.bio_queue_lock);
	int flags = bp->bio_cmd == BIO_READ ? DEVSTAT_READ :
	    bp->bio_cmd == BIO_WRITE ? DEVSTAT_WRITE :
	    bp->bio_cmd == BIO_DELETE ? DEVSTAT_FREE : DEVSTAT_NO_DATA;
	if ((g_collectstats & 1) && pp->stat != nullptr)
		devstat_end_transaction(pp->stat, uint32_t(bp->bio_completed),
		    DEVSTAT_TAG_SIMPLE, flags, nullptr, &bp->bio_t0);
	if ((g_collectstats & 2) && cp->stat != nullptr)
		devstat_end_transaction(cp->stat, uint32_t(bp->bio_completed),
		    DEVSTAT_TAG_SIMPLE, flags, nullptr, &bp->bio_t0);
	// Counted even when the request is about to be queued again, since g_io_request adds a fresh
	// start.
	cp->nend++;
	pp->nend++;
	// Lack of memory is treated as passing. The clone counts are reset so the next attempt's
	// pieces add up from 0, and pace slows the down path.
	if (error == ENOMEM) {
		mtx_unlock(&g_bio_run_up.bio_queue_lock);
		if (bootverbose)
			printf("ENOMEM %p on %p(%s)\n", bp, pp, pp->name);
		bp->bio_children = 0;
		bp->bio_inbed = 0;
		g_io_request(bp, cp);
		pace++;
		return;
	}
	bp->bio_error = error;
	bp->bio_flags |= BIO_ONQUEUE;
	g_bio_run_up.bio_queue.insert_tail(bp);
	g_bio_run_up.bio_queue_length++;
	// From here the up thread may complete and free the request, so it is not touched again.
	mtx_unlock(&g_bio_run_up.bio_queue_lock);
	wakeup(&g_wait_up);
}

// Ready-made bio_done for clones: merges one into its parent and delivers the parent after the
// last. It takes no lock, unlike g_disk_done, so clones of one parent must not complete at the
// same time.
void
g_std_done(bio *bp)
{
	bio *bp2 = bp->bio_parent;
	if (bp2->bio_error == 0)
		bp2->bio_error = bp->bio_error;
	bp2->bio_completed += bp->bio_completed;
	g_destroy_bio(bp);
	bp2->bio_inbed++;
	if (bp2->bio_children == bp2->bio_inbed)
		g_io_deliver(bp2, bp2->bio_error);
}

// Handles one request and returns false if the queue was empty. Requests that fail the checks or
// have nothing left to transfer are delivered without reaching the geom.
bool
g_io_schedule_down_one()
{
	mtx_lock(&g_bio_run_down.bio_queue_lock);
	bio *bp = g_bioq_first(&g_bio_run_down);
	mtx_unlock(&g_bio_run_down.bio_queue_lock);
	if (bp == nullptr)
		return false;
	if (pace > 0) {
		(void)tsleep(&pace, G_PRI, "g_down", tenth());
		pace--;
	}
	int error = g_io_check(bp);
	if (error) {
		g_io_deliver(bp, error);
		return true;
	}
	switch (bp->bio_cmd) {
	case BIO_READ:
	case BIO_WRITE:
	case BIO_DELETE:
		// Cut at the end of the media: with a media size of 10240, offset 9216 and length 4096
		// overrun by 3072, leaving 1024.
		if (bp->bio_offset + bp->bio_length > bp->bio_to->mediasize)
			bp->bio_length -= bp->bio_offset + bp->bio_length - bp->bio_to->mediasize;
		if (bp->bio_length == 0) {
			g_io_deliver(bp, 0);
			return true;
		}
		break;
	default:
		break;
	}
	thread *td = curthread;
	// The old flag is kept so that it is cleared afterwards only if it was set here. Sleeping in a
	// start method would hold up every request behind it.
	int saved = td ? td->td_pflags & TDP_NOSLEEPING : 0;
	if (td)
		td->td_pflags |= TDP_NOSLEEPING;
	bp->bio_to->geom->start(bp);
	if (td && !saved)
		td->td_pflags &= ~TDP_NOSLEEPING;
	return true;
}

bool
g_io_schedule_up_one()
{
	mtx_lock(&g_bio_run_up.bio_queue_lock);
	// Tasks go before completions and run without the no-sleep mark. The mutex is released first,
	// so a task may queue more work.
	bio *bp = g_bioq_first(&g_bio_run_task);
	if (bp != nullptr) {
		mtx_unlock(&g_bio_run_up.bio_queue_lock);
		bp->bio_task(bp->bio_task_arg);
		return true;
	}
	bp = g_bioq_first(&g_bio_run_up);
	mtx_unlock(&g_bio_run_up.bio_queue_lock);
	if (bp == nullptr)
		return false;
	thread *td = curthread;
	int saved = td ? td->td_pflags & TDP_NOSLEEPING : 0;
	if (td)
		td->td_pflags |= TDP_NOSLEEPING;
	// Calls bio_done if there is one, otherwise wakes the thread in biowait.
	biodone(bp);
	if (td && !saved)
		td->td_pflags &= ~TDP_NOSLEEPING;
	return true;
}

// The I/O threads look at their queue once more under its mutex and
// sleep dropping it in the same step: a request queued between the look
// of the _one function and the sleep would otherwise wait for the time-out.
void
g_io_schedule_down(thread *)
{
	for (;;) {
		if (g_io_schedule_down_one())
			continue;
		mtx_lock(&g_bio_run_down.bio_queue_lock);
		if (g_bio_run_down.bio_queue.first() == nullptr)
			(void)msleep(&g_wait_down, &g_bio_run_down.bio_queue_lock, G_PRI, "-", tenth());
		// msleep takes the mutex again before returning, so this unlock fits both the slept and
		// the skipped case.
		mtx_unlock(&g_bio_run_down.bio_queue_lock);
	}
}

void
g_io_schedule_up(thread *)
{
	for (;;) {
		if (g_io_schedule_up_one())
			continue;
		mtx_lock(&g_bio_run_up.bio_queue_lock);
		// Both queues must be empty before sleeping, as either kind of work wakes this thread.
		if (g_bio_run_task.bio_queue.first() == nullptr &&
		    g_bio_run_up.bio_queue.first() == nullptr)
			(void)msleep(&g_wait_up, &g_bio_run_up.bio_queue_lock, G_PRI, "-", tenth());
		mtx_unlock(&g_bio_run_up.bio_queue_lock);
	}
}

// Has func called with arg from the up thread. The request is already off the queue by then, so
// func may free it or queue it again.
void
bio_taskqueue(bio *bp, void (*func)(void *), void *arg)
{
	bp->bio_task = func;
	bp->bio_task_arg = arg;
	mtx_lock(&g_bio_run_up.bio_queue_lock);
	g_bio_run_task.bio_queue.insert_tail(bp);
	bp->bio_flags |= BIO_ONQUEUE;
	g_bio_run_task.bio_queue_length++;
	mtx_unlock(&g_bio_run_up.bio_queue_lock);
	wakeup(&g_wait_up);
}

// Returns 0 if the name differs, leaving the request with the caller. Returns 1 once it has been
// delivered, even with EFAULT. The length must match exactly: an int value asked for with an
// 8-byte buffer fails.
int
g_handleattr(bio *bp, const char *attribute, const void *val, int len)
{
	if (strcmp(bp->bio_attribute, attribute) != 0)
		return 0;
	int error = 0;
	if (bp->bio_length != len) {
		printf("bio_length %jd len %d -> EFAULT\n", intmax_t(bp->bio_length), len);
		error = EFAULT;
	} else {
		bcopy(val, bp->bio_data, size_t(len));
		bp->bio_completed = len;
	}
	g_io_deliver(bp, error);
	return 1;
}

int
g_handleattr_int(bio *bp, const char *attribute, int val)
{
	return g_handleattr(bp, attribute, &val, sizeof val);
}

int
g_handleattr_off_t(bio *bp, const char *attribute, off_t val)
{
	return g_handleattr(bp, attribute, &val, sizeof val);
}

// Sends an attribute request and waits for it. On entry *len is the buffer size, on return the
// number of bytes answered. The down and up threads must not call this or the two helpers below,
// as they would wait for their own work.
int
g_io_getattr(const char *attr, g_consumer *cp, int *len, void *ptr)
{
	bio *bp = g_alloc_bio();
	bp->bio_cmd = BIO_GETATTR;
	bp->bio_done = nullptr;
	bp->bio_attribute = attr;
	bp->bio_length = *len;
	bp->bio_data = static_cast<caddr_t>(ptr);
	g_io_request(bp, cp);
	int error = biowait(bp, "ggetattr");
	*len = int(bp->bio_completed);
	g_destroy_bio(bp);
	return error;
}

// Returns a buffer the caller must free with M_GEOM, or null on failure, when the buffer has
// already been freed. The error pointer may be null.
void *
g_read_data(g_consumer *cp, off_t offset, off_t length, int *error)
{
	bio *bp = g_alloc_bio();
	bp->bio_cmd = BIO_READ;
	bp->bio_done = nullptr;
	bp->bio_offset = offset;
	bp->bio_length = length;
	void *ptr = malloc(size_t(length), M_GEOM, M_WAITOK);
	bp->bio_data = static_cast<caddr_t>(ptr);
	g_io_request(bp, cp);
	int errorc = biowait(bp, "gread");
	if (error != nullptr)
		*error = errorc;
	g_destroy_bio(bp);
	if (errorc) {
		free(ptr, M_GEOM);
		ptr = nullptr;
	}
	return ptr;
}

// The data stays the caller's and must remain valid until the call returns, which is after the
// write has completed.
int
g_write_data(g_consumer *cp, off_t offset, void *ptr, off_t length)
{
	bio *bp = g_alloc_bio();
	bp->bio_cmd = BIO_WRITE;
	bp->bio_done = nullptr;
	bp->bio_offset = offset;
	bp->bio_length = length;
	bp->bio_data = static_cast<caddr_t>(ptr);
	g_io_request(bp, cp);
	int error = biowait(bp, "gwrite");
	g_destroy_bio(bp);
	return error;
}

// Prints without a newline so callers can add to the line. A request not yet issued has no
// provider and shows as "[unknown]".
void
g_print_bio(bio *bp)
{
	const char *pname = bp->bio_to != nullptr ? bp->bio_to->name : "[unknown]";
	const char *cmd = nullptr;
	switch (bp->bio_cmd) {
	case BIO_GETATTR:
		printf("%s[%s(attr=%s)]", pname, "GETATTR", bp->bio_attribute);
		return;
	case BIO_READ:
		cmd = "READ";
		break;
	case BIO_WRITE:
		cmd = "WRITE";
		break;
	case BIO_DELETE:
		cmd = "DELETE";
		break;
	default:
		printf("%s[%s()]", pname, "UNKNOWN");
		return;
	}
	printf("%s[%s(offset=%jd, length=%jd)]", pname, cmd, intmax_t(bp->bio_offset),
	    intmax_t(bp->bio_length));
}

} // namespace kernel
