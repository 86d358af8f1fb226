/*
 * PFE IPC as a routing engine takes it from the master over its slave-peer
 * connection: the messages of a transmission unit, and the routing-socket
 * record a message carries after its frame shim, gathered from fragments
 * when the master segmented it. Everything here comes from the peer and
 * is checked against the bytes held before it is read.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RTSC_IPC_HDR 8
#define RTSC_IPC_SHIM 16
/* The largest message the master frames: header, shim and payload. */
#define RTSC_IPC_FRAME_MAX 0x80000

/* Calls fn on each message of a unit of n bytes, with its type, subtype
 * and payload (the bytes its header's length gives); 0, or -1 when the
 * unit or a message in it is malformed (those before it were taken). */
int rtsc_ipc_unit(const void *unit, int n,
    void (*fn)(void *arg, unsigned int type, unsigned int subtype,
	const unsigned char *payload, unsigned int len),
    void *arg);

/* The reassembly of one segmented message. buf is the caller's, of
 * RTSC_IPC_FRAME_MAX bytes; without one a segmented message is malformed.
 * have is cleared when the connection starts again. */
struct rtsc_ipc_frags {
	unsigned char *buf;
	unsigned int have;	/* payload bytes gathered so far */
	unsigned int total;	/* the whole message's, from its first fragment */
};

/* The routing-socket record of a message's payload (shim first): 1 with
 * *rec and *rlen set (into the payload or f->buf, good until the next
 * call), 0 when a fragment was taken and more are due, -1 when the shim or
 * the fragment is malformed (a reassembly under way is dropped). */
int rtsc_ipc_record(struct rtsc_ipc_frags *f, const unsigned char *payload, unsigned int len,
    const unsigned char **rec, unsigned int *rlen);

/* Units read ahead of their application, oldest first, in the caller's
 * buffer of size bytes (a multiple of 4). A connection whose transport
 * acknowledges what lies in the socket's buffer must empty that buffer as
 * fast as the wire fills it, however slowly it applies what it reads.
 * Each unit of at most max bytes takes 4 bytes more, padded to a word. */
struct rtsc_ipc_queue {
	unsigned char *buf;
	unsigned int size, max;
	unsigned int rd, wr;	/* equal: empty */
};

void rtsc_ipc_queue_init(struct rtsc_ipc_queue *q, void *buf, unsigned int size,
    unsigned int max);
void rtsc_ipc_queue_clear(struct rtsc_ipc_queue *q);
/* Room for the next unit (max bytes), or 0 when the queue is full. */
unsigned char *rtsc_ipc_queue_room(struct rtsc_ipc_queue *q);
/* Appends the n bytes (at most max) written at the room's address. */
void rtsc_ipc_queue_put(struct rtsc_ipc_queue *q, unsigned int n);
/* The oldest unit, taken out (good until the next put), or 0 when none. */
const unsigned char *rtsc_ipc_queue_take(struct rtsc_ipc_queue *q, unsigned int *n);

#ifdef __cplusplus
}
#endif
