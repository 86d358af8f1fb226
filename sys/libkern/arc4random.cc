// The RC4 generator, stirred from the random device every 300 seconds or
// 64 KiB of output, and whenever new entropy has arrived.

#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

static uint8_t arc4_sbox[256];
static uint8_t arc4_i, arc4_j;
static u_int arc4_numruns;
static time_t arc4_t_reseed;
static mtx arc4_mtx;
static volatile int arc4_stir_pending;	// entropy arrived since the last stir

constexpr u_int ARC4_RESEED_BYTES = 65536;
constexpr time_t ARC4_RESEED_SECONDS = 300;
constexpr int ARC4_KEYBYTES = 32;

static inline uint8_t
arc4_randbyte()
{
	arc4_i++;
	arc4_j += arc4_sbox[arc4_i];
	uint8_t t = arc4_sbox[arc4_i];
	arc4_sbox[arc4_i] = arc4_sbox[arc4_j];
	arc4_sbox[arc4_j] = t;
	return arc4_sbox[uint8_t(arc4_sbox[arc4_i] + arc4_sbox[arc4_j])];
}

static void
arc4_randomstir()
{
	// The key is read before the lock: the random device may sleep.
	uint8_t key[256] = {};
	arc4_stir_pending = 0;
	int r = read_random(key, ARC4_KEYBYTES);
	if (r > 0 && r < 256)
		for (int n = r; n < 256; n++)
			key[n] = key[n % r];
	mtx_lock(&arc4_mtx);
	for (int n = 0; n < 256; n++) {
		arc4_j = uint8_t(arc4_j + arc4_sbox[n] + key[n]);
		uint8_t t = arc4_sbox[n];
		arc4_sbox[n] = arc4_sbox[arc4_j];
		arc4_sbox[arc4_j] = t;
	}
	arc4_t_reseed = time_uptime + ARC4_RESEED_SECONDS;
	arc4_numruns = 0;
	// The first output bytes say too much about the key.
	for (int n = 0; n < 1024; n++)
		(void)arc4_randbyte();
	mtx_unlock(&arc4_mtx);
}

void
arc4_init(void *)
{
	mtx_init(&arc4_mtx, "arc4_mtx", nullptr, MTX_DEF);
	arc4_i = arc4_j = 0;
	for (int n = 0; n < 256; n++)
		arc4_sbox[n] = uint8_t(n);
	arc4_t_reseed = 0;
}
SYSINIT(arc4_init, SI_SUB_LOCK, SI_ORDER_ANY, arc4_init, nullptr);

void
arc4rand(void *ptr, u_int len, int reseed)
{
	time_t uptime = time_uptime;
	if (reseed || arc4_stir_pending || arc4_numruns > ARC4_RESEED_BYTES ||
	    uptime > arc4_t_reseed)
		arc4_randomstir();
	mtx_lock(&arc4_mtx);
	arc4_numruns += len;
	auto *p = static_cast<uint8_t *>(ptr);
	while (len--)
		*p++ = arc4_randbyte();
	mtx_unlock(&arc4_mtx);
}

void
arc4_entropy_arrived()
{
	arc4_stir_pending = 1;
}

uint32_t
arc4random()
{
	uint32_t v;
	arc4rand(&v, sizeof(v), 0);
	return v;
}

} // namespace kernel
