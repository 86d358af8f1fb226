#pragma once
// The kernel message buffer: a ring of bytes whose 28-byte header sits at
// the end of its area and survives a warm reboot.

#include "sys/types.h"

namespace kernel {

constexpr uint32_t MSG_MAGIC = 0x00063062;
constexpr size_t MSGBUF_SIZE = 32768;	// the whole area, header included

struct msgbuf {
	char *msg_ptr;		// first data byte (rewritten on every boot)
	uint32_t msg_magic;
	uint32_t msg_size;	// data bytes
	uint32_t msg_wseq;	// write sequence, modulo msg_seqmod
	uint32_t msg_rseq;	// read sequence of the log device
	uint32_t msg_cksum;	// wrapping sum of every data byte
	uint32_t msg_seqmod;	// 16 * msg_size
};
static_assert(sizeof(msgbuf) == 28);
static_assert(offsetof(msgbuf, msg_magic) == 4);
static_assert(offsetof(msgbuf, msg_size) == 8);
static_assert(offsetof(msgbuf, msg_wseq) == 12);
static_assert(offsetof(msgbuf, msg_rseq) == 16);
static_assert(offsetof(msgbuf, msg_cksum) == 20);
static_assert(offsetof(msgbuf, msg_seqmod) == 24);

extern msgbuf *msgbufp;
extern int msgbufmapped;
extern int msgbuftrigger;
extern int log_open;	// 1 while the log device is open
extern msgbuf consmsgbuf;

void msgbuf_init(msgbuf *mbp, void *ptr, int size);
void msgbuf_reinit(msgbuf *mbp, void *ptr, int size);
void msgbuf_clear(msgbuf *mbp);
unsigned msgbuf_getcount(msgbuf *mbp);
void msgbuf_addchar(msgbuf *mbp, int c);
int msgbuf_getchar(msgbuf *mbp);
int msgbuf_getbytes(msgbuf *mbp, char *buf, int buflen);
int msgbuf_peekbytes(msgbuf *mbp, char *buf, int buflen, unsigned *seqp);
uint32_t msgbuf_cksum(msgbuf *mbp);
void msgbuf_copy(msgbuf *src, msgbuf *dst);

void msgbufinit(void *area, int size);
void msglogchar(int c, int pri);

// Forgets the mapping so that a host test can start over.
void msgbuf_forget_for_test();

} // namespace kernel
