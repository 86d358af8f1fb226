#pragma once
// The kernel message buffer: a ring of bytes whose 28-byte header sits at
// the end of its area and survives a warm reboot.

#include "sys/types.h"

namespace kernel {

constexpr uint32_t MSG_MAGIC = 0x00063062;
constexpr size_t MSGBUF_SIZE = 32768;	// the whole area, header included

struct msgbuf {
	char *data;		// first data byte (rewritten on every boot)
	uint32_t magic;
	uint32_t size;	// data bytes
	uint32_t write_seq;	// write sequence, modulo seq_mod
	uint32_t read_seq;	// read sequence of the log device
	uint32_t cksum;	// wrapping sum of every data byte
	uint32_t seq_mod;	// 16 * size
};
static_assert(sizeof(msgbuf) == 28);
static_assert(offsetof(msgbuf, magic) == 4);
static_assert(offsetof(msgbuf, size) == 8);
static_assert(offsetof(msgbuf, write_seq) == 12);
static_assert(offsetof(msgbuf, read_seq) == 16);
static_assert(offsetof(msgbuf, cksum) == 20);
static_assert(offsetof(msgbuf, seq_mod) == 24);

extern msgbuf *msgbufp;
extern int msgbufmapped;
extern int msgbuftrigger;
extern int log_open;	// 1 while the log device is open
extern msgbuf consmsgbuf;

// The log device "klog" (switch "log"), created at start-up; its timer
// turns msgbuftrigger into wake-ups while the device is open.
struct cdev;
struct cdevsw;
extern cdevsw log_cdevsw;
extern cdev *log_dev;
void log_drvinit(void *);
void logtimeout(void *);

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

} // namespace kernel
