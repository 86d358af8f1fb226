// The channel's request queue: submission, ordering, start, completion in
// the proper context, error classification, retries, REQUEST SENSE for
// ATAPI errors, the fall-back to PIO and the failing of a vanished
// device's requests.

#include "dev/ata/ata_all.h"
#include "geom/geom.h"
#include "sys/bio.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kerneldump.h"
#include "machine/clock.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "vm/uma.h"

namespace kernel {

namespace {

// Byte 4 asks for 18 bytes of sense data, which reaches sense[17], the last byte ata_completed
// prints.
constexpr uint8_t request_sense_ccb[16] = {ATAPI_REQUEST_SENSE, 0, 0, 0, 18, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0};

// Ends the message line its callers leave open, so the newline is printed even for ATAPI and
// control requests, which have no LBA to show.
void
print_lba(ata_request *request)
{
	if (!(request->flags & (ATA_RQ_ATAPI | ATA_RQ_CONTROL)))
		printf(" LBA=%ju", uintmax_t(request->u.ata.lba));
	printf("\n");
}

void
ata_completed_task(void *context, int pending)
{
	ata_completed(context, pending);
}

void
ata_completed_bio(void *context)
{
	ata_completed(context, 0);
}

} // namespace

// Does not sleep, so it can return nullptr and callers must check. The zeroing matters too: a
// request starts without callback, composite, bio or flags unless the caller sets them.
ata_request *
ata_alloc_request()
{
	return static_cast<ata_request *>(uma_zalloc(ata_request_zone, M_NOWAIT | M_ZERO));
}

void
ata_free_request(ata_request *request)
{
	uma_zfree(ata_request_zone, request);
}

// A zombie was completed by force while its normal completion may still be on its way with a
// pointer to it. It is left alone here, and ata_completed frees it when that completion arrives.
void
ata_release_request(ata_request *request)
{
	if (!(request->flags & ATA_RQ_ZOMBIE))
		ata_free_request(request);
}

void
ata_bio_done(ata_request *request)
{
	bio *bp = request->bio;
	bp->bio_error = request->result;
	if (request->result != 0)
		bp->bio_flags |= BIO_ERROR;
	// Clamping donecount keeps the residue from going negative: 4096 bytes asked and 1536 done
	// leave 2560, while a donecount above 4096 leaves 0.
	bp->bio_resid = long(request->bytecount) - long(min(request->donecount,
	    request->bytecount));
	biodone(bp);
	ata_release_request(request);
}

// Without a callback the caller sleeps here until the request is complete and then reads result.
// With one the call returns at once, and the request may already be finished and freed. A retry
// comes back with ATA_RQ_REQUEUE: the first caller still waits on the semaphore, so it is neither
// initialised again nor waited on here.
void
ata_queue_request(ata_request *request)
{
	// A retry must not be judged by the registers of its previous attempt.
	request->error = 0;
	request->status = 0;
	request->result = 0;
	request->parent = device_get_parent(request->dev);
	// The semaphore does not exist yet, so a caller without a callback simply returns and finds
	// ENXIO in result.
	if (request->parent == nullptr || ata_chan_of(request->parent) == nullptr) {
		request->result = ENXIO;
		if (request->callback != nullptr)
			request->callback(request);
		return;
	}
	ata_chan *ch = ata_chan_of(request->parent);
	// The timer runs ata_timeout with the channel's state lock held and expects it to be released
	// on return.
	callout_init_mtx(&request->callout, &ch->state_mtx, CALLOUT_RETURNUNLOCKED);
	if (request->callback == nullptr && !(request->flags & ATA_RQ_REQUEUE))
		sema_init(&request->done, 0, "ATA request done");

	if ((ch->state & ATA_STALL_QUEUE) && (request->flags & ATA_RQ_CONTROL)) {
		// Reset and detach run their control commands past the queue.
		mtx_lock(&ch->state_mtx);
		ch->running = request;
		if (ch->hw.begin_transaction(request)) {
			ch->running = nullptr;
			mtx_unlock(&ch->state_mtx);
			if (request->callback == nullptr)
				sema_destroy(&request->done);
			return;
		}
		mtx_unlock(&ch->state_mtx);
	} else {
		mtx_lock(&ch->queue_mtx);
		// ATA_RQ_AT_HEAD is tested first, so a retried ordered request goes back to the front
		// instead of being sorted in again.
		if (request->flags & ATA_RQ_AT_HEAD)
			ch->queue.insert_head(request);
		else if (request->flags & ATA_RQ_ORDERED)
			ata_sort_queue(ch, request);
		else
			ch->queue.insert_tail(request);
		mtx_unlock(&ch->queue_mtx);
		ata_start(ch->dev);
	}

	if (request->callback == nullptr && !(request->flags & ATA_RQ_REQUEUE)) {
		// The wait is four times the request's own time-out, 12 seconds for a time-out of 3, so
		// that timer gets to act first. While dumping there is no wait, as ata_start has already
		// polled.
		if (!dumping && sema_timedwait(&request->done, request->timeout * hz * 4)) {
			device_printf(request->dev,
			    "WARNING - %s taskqueue timeout - completing request directly\n",
			    ata_cmd2str(request));
			// ATA_RQ_FORCED makes ata_completed turn the request into a zombie, so a late
			// completion frees it instead of finishing it twice.
			request->flags |= ATA_RQ_FORCED;
			ata_completed(request, 0);
		}
		sema_destroy(&request->done);
	}
}

int
ata_controlcmd(device_t dev, uint8_t command, uint16_t feature, uint64_t lba, uint16_t count)
{
	ata_request *request = ata_alloc_request();
	if (request == nullptr)
		return ENOMEM;
	request->dev = dev;
	request->u.ata.command = command;
	request->u.ata.lba = lba;
	request->u.ata.count = count;
	request->u.ata.feature = feature;
	request->flags = ATA_RQ_CONTROL;
	request->timeout = 3;
	request->retries = 0;
	ata_queue_request(request);
	// The result is read before the release, which may free the request.
	int error = request->result;
	ata_release_request(request);
	return error;
}

int
ata_atapicmd(device_t dev, const uint8_t *ccb, caddr_t data, int count, int flags, int timeout)
{
	ata_request *request = ata_alloc_request();
	if (request == nullptr)
		return ENOMEM;
	ata_dev *atadev = ata_dev_of(dev);
	// Bits 15 and 14 hold more than this test needs: only bit 15 and the packet size in bits 1 and
	// 0 count. 0x85c0 & 0x8003 is 0x8000, a 12-byte packet; other values take 16.
	int ccbsize = ((atadev->param.word[ATA_ID_CONFIG] & 0x8003) == 0x8000) ? 12 : 16;
	request->dev = dev;
	memcpy(request->u.atapi.ccb, ccb, size_t(ccbsize));
	request->data = data;
	request->bytecount = uint32_t(count);
	// The size per transfer is capped at 65534, the largest even 16-bit count, while bytecount
	// keeps the full length.
	request->transfersize = min(uint32_t(count), 0xfffeu);
	request->flags = uint32_t(flags) | ATA_RQ_ATAPI;
	request->timeout = timeout;
	request->retries = 0;
	ata_queue_request(request);
	int error = request->result;
	ata_release_request(request);
	return error;
}

// Keeps the queue as ascending sweeps. With 100, 200, 50 queued and no freezepoint, 150 goes after
// 100, 300 after 200, and 60 after 50 in the next sweep. Equal addresses keep their order of
// arrival. Insertion is always behind the freezepoint, the last composite request sorted in, so
// later ordered requests cannot overtake it.
void
ata_sort_queue(ata_chan *ch, ata_request *request)
{
	KASSERT(mtx_owned(&ch->queue_mtx), ("ata_sort_queue: queue lock not held"));
	uint64_t lba = ata_get_lba(request);
	auto &q = ch->queue;
	if (q.empty()) {
		q.insert_tail(request);
		if (request->composite != nullptr)
			ch->freezepoint = request;
		return;
	}
	ata_request *thisp = ch->freezepoint != nullptr ? ch->freezepoint : q.first();
	if (lba < ata_get_lba(thisp)) {
		ata_request *next;
		while ((next = q.next(thisp)) != nullptr) {
			if (ata_get_lba(next) < ata_get_lba(thisp)) {
				// The tipping point: walk the next sweep.
				for (; next != nullptr && lba >= ata_get_lba(next); next = q.next(thisp))
					thisp = next;
				break;
			}
			thisp = next;
		}
	} else {
		ata_request *next;
		while ((next = q.next(thisp)) != nullptr &&
		    !(ata_get_lba(next) < ata_get_lba(thisp)) && !(lba < ata_get_lba(next)))
			thisp = next;
	}
	q.insert_after(thisp, request);
	if (request->composite != nullptr)
		ch->freezepoint = request;
}

// Starts the head of the queue if the channel is idle, and otherwise leaves it there for a later
// call; each completion makes one. The queue lock is taken before the state lock, the same order
// as in ata_fail_requests, and reversing it could deadlock.
void
ata_start(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	mtx_lock(&ch->queue_mtx);
	ata_request *request = ch->queue.first();
	if (request == nullptr) {
		mtx_unlock(&ch->queue_mtx);
		return;
	}
	// Another unit holds the channel lock, so the request stays queued.
	if (ATA_LOCKING(dev, ATA_LF_LOCK) != ch->unit) {
		mtx_unlock(&ch->queue_mtx);
		return;
	}
	bool dependencies = false;
	if (ata_composite *cptr = request->composite; cptr != nullptr) {
		mtx_lock(&cptr->lock);
		// A write waits until all the reads it depends on are done: with wr_depend 0x5 and rd_done
		// 0x1 it is held. Since it is the head, everything behind it waits too; ata_completed
		// starts the channel again when the last read is in.
		if ((request->flags & ATA_RQ_WRITE) && cptr->wr_depend &&
		    (cptr->rd_done & cptr->wr_depend) != cptr->wr_depend)
			dependencies = true;
		mtx_unlock(&cptr->lock);
	}
	mtx_lock(&ch->state_mtx);
	if (ch->state == ATA_IDLE && !dependencies) {
		ch->queue.remove(request);
		ch->running = request;
		ch->state = ATA_ACTIVE;
		// The request has left the queue, so ata_sort_queue must not insert behind it.
		if (ch->freezepoint == request)
			ch->freezepoint = nullptr;
		if (ch->hw.begin_transaction(request)) {
			// The request ended without starting. The channel is made idle and both locks are
			// dropped first, because the completion can call ata_start, which takes them again.
			ch->running = nullptr;
			ch->state = ATA_IDLE;
			mtx_unlock(&ch->state_mtx);
			mtx_unlock(&ch->queue_mtx);
			(void)ATA_LOCKING(dev, ATA_LF_UNLOCK);
			ata_finish(request);
			return;
		}
		if (dumping) {
			mtx_unlock(&ch->state_mtx);
			mtx_unlock(&ch->queue_mtx);
			// No interrupts while dumping: poll, bounded by the
			// request's own time-out.
			for (int spins = request->timeout * 100000; spins > 0; spins--) {
				if (ata_interrupt_poll(ch))
					break;
				DELAY(10);
			}
			return;
		}
	}
	mtx_unlock(&ch->state_mtx);
	mtx_unlock(&ch->queue_mtx);
}

// Picks the context for ata_completed. It runs directly when nothing else may get to run it, or
// when asked to; bio requests use the bio task queue. Timed-out ones, whose completion
// re-initialises the channel, go to the software-interrupt task queue with the rest.
void
ata_finish(ata_request *request)
{
	ata_chan *ch = ata_chan_of(request->parent);
	if (dumping || (ch->state & ATA_STALL_QUEUE) || (request->flags & ATA_RQ_DIRECT)) {
		ata_completed(request, 0);
	} else if (request->bio != nullptr &&
	    !(request->flags & (ATA_RQ_THREAD | ATA_RQ_TIMEOUT))) {
		bio_taskqueue(request->bio, ata_completed_bio, request);
	} else {
		TASK_INIT(&request->task, 0, ata_completed_task, request);
		(void)taskqueue_enqueue(taskqueue_swi, &request->task);
	}
}

// Judges the outcome and either finishes the request or sends it round again. Each path that calls
// ata_queue_request returns at once, so the callback or semaphore fires only for the final
// attempt.
void
ata_completed(void *context, int)
{
	auto *request = static_cast<ata_request *>(context);
	ata_chan *ch = request->parent != nullptr ? ata_chan_of(request->parent) : nullptr;

	if (request->flags & ATA_RQ_ZOMBIE) {
		device_printf(request->dev, "WARNING - %s freeing taskqueue zombie request\n",
		    ata_cmd2str(request));
		request->flags &= ~(ATA_RQ_FORCED | ATA_RQ_ZOMBIE);
		ata_free_request(request);
		return;
	}
	// First pass of a forced completion: the mark tells ata_release_request to keep the memory and
	// the second pass, above, to free it.
	if (request->flags & ATA_RQ_FORCED)
		request->flags |= ATA_RQ_ZOMBIE;

	if (request->flags & ATA_RQ_TIMEOUT) {
		// The order of the tests matters: a retry is used up only if the channel came back and no
		// result was set meanwhile. With retries at 2 the test passes and the message reports 1
		// left.
		if (ch != nullptr && !ata_reinit(ch->dev) && !request->result &&
		    request->retries-- > 0) {
			if (!(request->flags & ATA_RQ_QUIET)) {
				device_printf(request->dev, "TIMEOUT - %s retrying (%d retr%s left)",
				    ata_cmd2str(request), request->retries,
				    request->retries == 1 ? "y" : "ies");
				print_lba(request);
			}
			// With the time-out flag left on, the next attempt would be taken for a time-out even
			// if it succeeded.
			request->flags &= ~(ATA_RQ_TIMEOUT | ATA_RQ_DEBUG);
			request->flags |= ATA_RQ_AT_HEAD | ATA_RQ_REQUEUE;
			ata_queue_request(request);
			return;
		}
		if (!request->result) {
			if (!(request->flags & ATA_RQ_QUIET) && request->dev != nullptr) {
				device_printf(request->dev, "FAILURE - %s timed out",
				    ata_cmd2str(request));
				print_lba(request);
			}
			request->result = EIO;
		}
	} else if (!(request->flags & ATA_RQ_ATAPI)) {
		// A corrected error without the error bit only warns; the request still succeeds.
		if ((request->status & (ATA_S_CORR | ATA_S_ERROR)) == ATA_S_CORR) {
			device_printf(request->dev, "WARNING - %s soft error (ECC corrected)",
			    ata_cmd2str(request));
			print_lba(request);
		}
		if ((request->flags & ATA_RQ_DMA) && (request->error & ATA_E_ICRC)) {
			if (request->retries-- > 0) {
				device_printf(request->dev,
				    "WARNING - %s UDMA ICRC error (retrying request)",
				    ata_cmd2str(request));
				print_lba(request);
				request->flags |= ATA_RQ_AT_HEAD | ATA_RQ_REQUEUE;
				ata_queue_request(request);
				return;
			}
			device_printf(request->dev,
			    "WARNING - %s UDMA ICRC error(falling back to PIO mode)",
			    ata_cmd2str(request));
			print_lba(request);
			// Up to 512 bytes per transfer is a single sector and uses the plain command; larger
			// sizes use the multiple-sector one.
			bool small = request->transfersize <= 512;
			if (request->flags & ATA_RQ_READ)
				request->u.ata.command = small ? ATA_READ : ATA_READ_MUL;
			else
				request->u.ata.command = small ? ATA_WRITE : ATA_WRITE_MUL;
			// Without the DMA flag this branch cannot be entered again, so the fall-back happens
			// once per request. The mode below is changed for the device, not just for this
			// request.
			request->flags &= ~ATA_RQ_DMA;
			request->flags |= ATA_RQ_AT_HEAD | ATA_RQ_REQUEUE;
			ata_dev_of(request->dev)->mode = ATA_PIO;
			ata_queue_request(request);
			return;
		}
	}

	if (!request->result && !(request->flags & ATA_RQ_TIMEOUT)) {
		if (!(request->flags & ATA_RQ_ATAPI)) {
			if (request->status & ATA_S_ERROR) {
				if (!(request->flags & ATA_RQ_QUIET)) {
					char sbuf[96], ebuf[128];
					device_printf(request->dev, "FAILURE - %s status=%s error=%s",
					    ata_cmd2str(request), ata_bits(sbuf, sizeof(sbuf),
					    request->status, ATA_STATUS_BITS), ata_bits(ebuf, sizeof(ebuf),
					    request->error, ATA_ERROR_BITS));
					if ((request->flags & ATA_RQ_DMA) &&
					    (request->dmastat & ATA_BMSTAT_ERROR))
						printf(" dma=0x%02x", request->dmastat);
					print_lba(request);
				}
				request->result = EIO;
			}
		} else {
			// For ATAPI the upper four bits of the error register hold the sense key. The second
			// test stops a failing REQUEST SENSE from asking for sense data about itself.
			if ((request->error & 0xf0) &&
			    request->u.atapi.ccb[0] != ATAPI_REQUEST_SENSE) {
				// Ask for the sense data in the request's own place.
				request->u.atapi.saved_cmd = request->u.atapi.ccb[0];
				memcpy(request->u.atapi.ccb, request_sense_ccb, sizeof(request_sense_ccb));
				request->data = reinterpret_cast<caddr_t>(request->u.atapi.sense);
				request->bytecount = request->transfersize = sizeof(request->u.atapi.sense);
				request->donecount = 0;
				request->timeout = 5;
				// Only the ATAPI and quiet flags survive; the DMA flag and the old direction must
				// go, since this is now a small read into the sense buffer. ATA_RQ_REQUEUE leaves
				// a sleeping caller waiting on the same semaphore.
				request->flags = (request->flags & (ATA_RQ_ATAPI | ATA_RQ_QUIET)) |
				    ATA_RQ_READ | ATA_RQ_AT_HEAD | ATA_RQ_REQUEUE;
				ata_queue_request(request);
				return;
			}
			const uint8_t *sense = request->u.atapi.sense;
			uint8_t skey = sense[2] & 0x0f;
			switch (skey) {
			case 0x1:
				device_printf(request->dev, "WARNING - %s recovered error\n",
				    ata_cmd2str(request));
				break;
			case 0x6:
				ata_dev_of(request->dev)->flags |= ATA_D_MEDIA_CHANGED;
				break;
			case 0x0:
			case 0x2:
				break;
			default:
				if (!(request->flags & ATA_RQ_QUIET)) {
					device_printf(request->dev, "FAILURE - %s %s asc=0x%02x ascq=0x%02x ",
					    ata_cmd2str(request), ata_skey2str(skey), sense[12], sense[13]);
					if (sense[15] & 0x80)
						printf("sks=0x%02x 0x%02x 0x%02x\n", sense[15] & 0x7f,
						    sense[16], sense[17]);
					else
						printf("\n");
				}
			}
			// Key 0 means the device had nothing to report, so the error register of the last
			// command decides.
			if (skey == 0)
				request->result = request->error ? EIO : 0;
			else
				request->result = EIO;
		}
	}

	if (ata_composite *composite = request->composite; composite != nullptr) {
		uint32_t wnot = 0;
		mtx_lock(&composite->lock);
		if (request->flags & ATA_RQ_READ)
			composite->rd_done |= 1u << request->thisn;
		if (request->flags & ATA_RQ_WRITE)
			composite->wr_done |= 1u << request->thisn;
		// Once all the reads are in, finds the writes still missing: wr_needed 0x3 with wr_done
		// 0x1 leaves 0x2, so the channel of request[1] is started.
		if (composite->wr_depend &&
		    (composite->rd_done & composite->wr_depend) == composite->wr_depend &&
		    (composite->wr_needed & ~composite->wr_done))
			wnot = composite->wr_needed & ~composite->wr_done;
		// Dropped before the loop because ata_start takes this lock itself.
		mtx_unlock(&composite->lock);
		for (int i = 0; i < 32; i++)
			if ((wnot & (1u << i)) && composite->request[i] != nullptr)
				ata_start(device_get_parent(composite->request[i]->dev));
	}

	// From here the request may be freed by its callback or by the woken caller, so the last step
	// uses only ch, read at the top.
	if (request->callback != nullptr)
		request->callback(request);
	else
		sema_post(&request->done);
	if (ch != nullptr)
		ata_start(ch->dev);
}

void
ata_timeout(void *arg)
{
	auto *request = static_cast<ata_request *>(arg);
	ata_chan *ch = ata_chan_of(request->parent);
	// Entered with the state lock held; the lock is dropped on every path.
	if (ch->state == ATA_ACTIVE && ch->running == request) {
		// The channel stays active without a running request until the
		// completion's re-initialisation resets it: a late interrupt
		// then finds nothing to finish twice.
		request->flags |= ATA_RQ_TIMEOUT;
		ch->running = nullptr;
		// The lock goes before ata_finish, which may run the whole completion directly, including
		// a channel re-initialisation. If the request is no longer the running one, its completion
		// won the race and nothing is left to do.
		mtx_unlock(&ch->state_mtx);
		(void)ATA_LOCKING(ch->dev, ATA_LF_UNLOCK);
		ata_finish(request);
	} else {
		mtx_unlock(&ch->state_mtx);
	}
}

// Takes the device's running and queued requests off the channel under both locks, then finishes
// them from a private list once the locks are released, since a completion may take them again.
// Requests for the other device on the channel stay queued.
void
ata_fail_requests(device_t dev)
{
	if (dev == nullptr || device_get_parent(dev) == nullptr)
		return;
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	tailq_head<ata_request, &ata_request::chain> fail;
	fail.init();
	mtx_lock(&ch->queue_mtx);
	mtx_lock(&ch->state_mtx);
	if (ch->running != nullptr && ch->running->dev == dev) {
		ata_request *request = ch->running;
		// The timer is stopped so that it does not fire for a request that is being failed.
		callout_stop(&request->callout);
		ch->running = nullptr;
		ch->state = ATA_IDLE;
		request->result = ENXIO;
		fail.insert_tail(request);
	}
	for (ata_request *request = ch->queue.first(), *next; request != nullptr;
	    request = next) {
		// Fetched before the removal, because moving the request to the other list reuses its
		// link.
		next = ch->queue.next(request);
		if (request->dev == dev) {
			ch->queue.remove(request);
			request->result = ENXIO;
			fail.insert_tail(request);
		}
	}
	mtx_unlock(&ch->state_mtx);
	mtx_unlock(&ch->queue_mtx);
	while (ata_request *request = fail.first()) {
		fail.remove(request);
		ata_finish(request);
	}
}

} // namespace kernel
