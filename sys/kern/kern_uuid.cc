// Version 1 UUIDs for user space: time-ordered, with a random node so no
// hardware address ever leaves the machine.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uaccess.h"
#include "sys/uuid.h"

namespace kernel {

// The generator's memory of the last UUID handed out.
struct uuid_private {
	uint64_t time;		// 60 bits
	uint16_t seq;		// 14 bits
	uint16_t node[_UUID_NODE_LEN / 2];
};

static uuid_private uuid_last;
static mtx uuid_mutex;

void
uuid_mutex_init(void *)
{
	mtx_init(&uuid_mutex, "UUID generator mutex lock", nullptr, MTX_DEF);
}
SYSINIT(uuid_mutex, SI_SUB_LOCK, SI_ORDER_ANY, uuid_mutex_init, nullptr);

// 100-nanosecond units since 1582-10-15, kept to 60 bits.
uint64_t
uuid_time()
{
	struct bintime bt;
	bintime(&bt);
	uint64_t time = 0x01B21DD213814000ull;
	time += uint64_t(bt.sec) * 10000000ull;
	// (frac * 10^7) / 2^64 without a 128-bit product: split the fraction.
	uint64_t hi = (bt.frac >> 32) * 10000000ull;
	uint64_t lo = (bt.frac & 0xffffffffull) * 10000000ull;
	time += (hi + (lo >> 32)) >> 32;
	return time & ((1ull << 60) - 1);
}

static void
uuid_fill(uuid *u, const uuid_private &p, uint64_t time)
{
	u->time_low = uint32_t(time);
	u->time_mid = uint16_t(time >> 32);
	u->time_hi_and_version = uint16_t((time >> 48) & 0xfff) | 0x1000;
	uint16_t seq = p.seq | 0x8000;
	u->clock_seq_hi_and_reserved = uint8_t(seq >> 8);
	u->clock_seq_low = uint8_t(seq);
	memcpy(u->node, p.node, sizeof(u->node));
}

int
uuidgen(thread *, uuidgen_args *uap)
{
	if (uap->count < 1 || uap->count > 2048)
		return EINVAL;

	uuid_private p;
	mtx_lock(&uuid_mutex);
	uuid_node(p.node);
	p.time = uuid_time();
	if (uuid_last.time == 0 || memcmp(uuid_last.node, p.node, sizeof(p.node)) != 0)
		p.seq = uint16_t(arc4random() & 0x3fff);
	else if (p.time <= uuid_last.time)
		p.seq = uint16_t((uuid_last.seq + 1) & 0x3fff);
	else
		p.seq = uuid_last.seq;
	uuid_last = p;
	uuid_last.time = p.time + uint64_t(uap->count) - 1;
	mtx_unlock(&uuid_mutex);

	uint64_t time = p.time;
	for (int n = 0; n < uap->count; n++, time++) {
		uuid u;
		uuid_fill(&u, p, time);
		int error = copyout(&u, uap->store + n, sizeof(u));
		if (error)
			return error;
	}
	return 0;
}

} // namespace kernel
