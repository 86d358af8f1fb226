#pragma once
// Block I/O requests and the sorted queue disk drivers keep them on.

#include "sys/pcpu.h"
#include "sys/queue.h"
#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct cdev;
struct devstat;
struct disk;

using daddr_t = int64_t;

enum : uint8_t { BIO_READ = 1, BIO_WRITE = 2, BIO_DELETE = 4, BIO_GETATTR = 8 };
enum : uint8_t { BIO_ERROR = 0x1, BIO_DONE = 0x2, BIO_ONQUEUE = 0x4 };

struct g_consumer;
struct g_provider;

struct bio {
	uint8_t bio_cmd;
	uint8_t bio_flags;
	uint8_t bio_cflags;	// private to the issuer
	uint8_t bio_pflags;	// private to the provider
	cdev *bio_dev;		// set when the request came through a device node
	disk *bio_disk;		// set by the disk class before it calls a driver
	off_t bio_offset;	// byte offset; orders the queue
	long bio_bcount;
	caddr_t bio_data;
	int bio_error;
	long bio_resid;
	void (*bio_done)(bio *bp);	// null: waiters on the bio are woken
	void *bio_driver1, *bio_driver2;
	void *bio_caller1, *bio_caller2;
	tailq_entry<bio> bio_queue;
	const char *bio_attribute;	// of a get-attribute request
	g_consumer *bio_from;
	g_provider *bio_to;
	off_t bio_length;	// requested bytes
	off_t bio_completed;
	u_int bio_children;
	u_int bio_inbed;	// clones completed
	bio *bio_parent;
	struct bintime bio_t0;		// start of the transaction
	void (*bio_task)(void *);
	void *bio_task_arg;
	daddr_t bio_pblkno;	// physical block number
};

struct bio_queue_head {
	tailq_head<bio, &bio::bio_queue> queue;
	off_t last_offset;
	bio *insert_point;
};
static_assert(offsetof(bio_queue_head, last_offset) == 8);
static_assert(offsetof(bio_queue_head, insert_point) == 16);

void biodone(bio *bp);
// Sleeps until bp is done; its error, EIO for a bare error flag, or 0.
[[nodiscard]] int biowait(bio *bp, const char *wmesg);
// Completes bp with error (if non-zero), ending its devstat transaction.
void biofinish(bio *bp, devstat *stat, int error);

void bioq_init(bio_queue_head *head);
bio *bioq_first(bio_queue_head *head);
bio *bioq_takefirst(bio_queue_head *head);
void bioq_remove(bio_queue_head *head, bio *bp);
void bioq_insert_head(bio_queue_head *head, bio *bp);
void bioq_insert_tail(bio_queue_head *head, bio *bp);
void bioq_disksort(bio_queue_head *head, bio *bp);
void bioq_flush(bio_queue_head *head, devstat *stp, int error);

} // namespace kernel
