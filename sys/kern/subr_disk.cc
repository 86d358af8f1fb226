// Bio completion, the disk drivers' sorted bio queue and the common disk
// error message.

#include "sys/bio.h"
#include "sys/conf.h"
#include "sys/devicestat.h"
#include "sys/disk.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

// Completes bios and queues them for disk drivers. Requests enter through bioq_disksort,
// bioq_insert_head or bioq_insert_tail, leave through bioq_takefirst and end in biofinish, which
// calls biodone. There a bio with a bio_done callback is handed to it; without one, threads
// sleeping on the bio's address are woken. The queue routines share insert_point and last_offset
// and take no lock, so callers must serialize them.
void
biodone(bio *bp)
{
	bp->bio_flags |= BIO_DONE;
	if (bp->bio_done != nullptr)
		bp->bio_done(bp);
	else
		wakeup(bp);
}

void
biofinish(bio *bp, devstat *stat, int error)
{
	if (error) {
		bp->bio_error = error;
		bp->bio_flags |= BIO_ERROR;
	}
	// The statistics come before biodone because a bio_done callback may dispose of bp, which must
	// not be touched afterwards.
	if (stat != nullptr)
		devstat_end_transaction_bio(stat, bp);
	biodone(bp);
}

void
bioq_init(bio_queue_head *head)
{
	head->queue.init();
	head->last_offset = 0;
	head->insert_point = nullptr;
}

bio *bioq_first(bio_queue_head *head) { return head->queue.first(); }

void
bioq_remove(bio_queue_head *head, bio *bp)
{
	// Removing the insert point moves it on and records the offset it left: with 20 and 30 queued
	// and the point on 20, last_offset becomes 20 and the point 30. Removing 30 next, with nothing
	// behind it, resets last_offset to 0.
	if (bp == head->insert_point) {
		head->last_offset = bp->bio_offset;
		head->insert_point = head->queue.next(bp);
		if (head->insert_point == nullptr) {
			head->last_offset = 0;
			head->insert_point = head->queue.first();
		}
	}
	head->queue.remove(bp);
	// Removing the only bio left the insert point on it.
	if (head->queue.empty())
		head->insert_point = nullptr;
}

bio *
bioq_takefirst(bio_queue_head *head)
{
	bio *bp = head->queue.first();
	if (bp != nullptr)
		bioq_remove(head, bp);
	return bp;
}

void
bioq_insert_head(bio_queue_head *head, bio *bp)
{
	if (head->queue.empty())
		head->insert_point = bp;
	head->queue.insert_head(bp);
}

void
bioq_insert_tail(bio_queue_head *head, bio *bp)
{
	if (head->queue.empty())
		head->insert_point = bp;
	head->queue.insert_tail(bp);
}

void
bioq_flush(bio_queue_head *head, devstat *stp, int error)
{
	while (bio *bp = bioq_takefirst(head))
		biofinish(bp, stp, error);
}

// One-way elevator: requests at or beyond the insert point are served in
// offset order first, those behind it on the next sweep.
void
bioq_disksort(bio_queue_head *head, bio *bp)
{
	auto &q = head->queue;
	if (q.empty()) {
		bioq_insert_tail(head, bp);
		return;
	}
	bio *last = q.last();
	if (bp->bio_offset > last->bio_offset) {
		q.insert_after(last, bp);
		return;
	}
	bio *bq;
	if (bp->bio_offset < head->last_offset) {
		bq = q.first();
	} else {
		bq = head->insert_point;
		// An offset from last_offset up to the insert point becomes the new insert point: 15 when
		// they are 10 and 20.
		if (bq != nullptr && bp->bio_offset < bq->bio_offset) {
			q.insert_before(bq, bp);
			head->insert_point = bp;
			return;
		}
		if (bq == nullptr)
			bq = q.first();
	}
	if (bp->bio_offset < bq->bio_offset) {
		q.insert_before(bq, bp);
		return;
	}
	bio *bn;
	// Stepping past equal offsets too keeps requests for one offset in arrival order.
	while ((bn = q.next(bq)) != nullptr && bn->bio_offset <= bp->bio_offset)
		bq = bn;
	q.insert_after(bq, bp);
}

void
disk_err(bio *bp, const char *what, int blkdone, int nl)
{
	if (bp->bio_dev != nullptr)
		printf("%s: %s ", devtoname(bp->bio_dev), what);
	else if (bp->bio_disk != nullptr)
		printf("%s%d: %s ", bp->bio_disk->d_name, bp->bio_disk->d_unit, what);
	else
		printf("disk??: %s ", what);
	switch (bp->bio_cmd) {
	case BIO_READ: printf("cmd=read "); break;
	case BIO_WRITE: printf("cmd=write "); break;
	case BIO_DELETE: printf("cmd=delete "); break;
	case BIO_GETATTR: printf("cmd=getattr "); break;
	default: printf("cmd=%x ", bp->bio_cmd); break;
	}
	daddr_t sn = bp->bio_pblkno;
	if (bp->bio_bcount <= 512) {
		printf("fsbn %jd%s", intmax_t(sn), nl ? "\n" : "");
		return;
	}
	// A negative blkdone leaves this part out. For 1024 bytes at block 100, blkdone 1 prints "fsbn
	// 101 of 100-101".
	if (blkdone >= 0) {
		sn += blkdone;
		printf("fsbn %jd of ", intmax_t(sn));
	}
	printf("%jd-%jd", intmax_t(bp->bio_pblkno),
	    intmax_t(bp->bio_pblkno + (bp->bio_bcount - 1) / 512));
	if (nl)
		printf("\n");
}

} // namespace kernel
