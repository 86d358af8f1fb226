// The VIA Nehemiah hardware random-number generator as a source of the
// random device: raw generator output whitened by one AES pass keyed with
// generator output too.

#include "sys/mutex.h"
#include "sys/systm.h"
#include "dev/random/randomdev.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"

namespace kernel {

namespace {

constexpr int RANDOM_BLOCK = 256;	// bytes per read

// The cipher's control word: 12 rounds (a 128-bit key), encrypt, the key
// expanded by the unit itself.
struct alignas(16) via_cw {
	uint32_t cw_word;
	uint32_t cw_pad[3];
};
via_cw cw;
mtx random_nehemiah_mtx;

alignas(16) u_char key[16];
alignas(16) u_char iv[16];
alignas(16) u_char in[RANDOM_BLOCK];
alignas(16) u_char out[RANDOM_BLOCK];

// Fills buf from the generator. Each store may deliver up to 8 bytes; it
// goes to scratch first so that the last store cannot run past buf.
void
xstore_fill(u_char *buf, size_t len)
{
	alignas(16) u_char scratch[16];
	size_t have = 0;
	while (have < len) {
		u_int edx;
		u_int n = via_xstore(scratch, &edx) & 0x1f;
		if (edx != 0)
			continue;
		if (n > 8)
			n = 8;
		if (n > len - have)
			n = u_int(len - have);
		memcpy(buf + have, scratch, n);
		have += n;
	}
}

} // namespace

void
random_nehemiah_init()
{
	cw = {};
	cw.cw_word = 12;
	mtx_init(&random_nehemiah_mtx, "random nehemiah", nullptr, MTX_DEF);
}

void
random_nehemiah_deinit()
{
	mtx_destroy(&random_nehemiah_mtx);
}

int
random_nehemiah_read(void *buf, int count)
{
	mtx_lock(&random_nehemiah_mtx);
	xstore_fill(key, sizeof(key));
	xstore_fill(iv, sizeof(iv));
	xstore_fill(in, sizeof(in));
	via_xcrypt_ecb(key, &cw, in, out, RANDOM_BLOCK / 16);
	for (int i = 0; i < RANDOM_BLOCK; i++)
		out[i] ^= in[i];
	int n = count < RANDOM_BLOCK ? count : RANDOM_BLOCK;
	if (n < 0)
		n = 0;
	memcpy(buf, out, size_t(n));
	mtx_unlock(&random_nehemiah_mtx);
	return n;
}

// The generator is there when the processor (class 586 or later, stepping
// above 2) has the extended leaf 0xC0000001 and its EDX reports the
// generator present and enabled (bits 2 and 3).
bool
random_nehemiah_probe()
{
	if (cpu_class < CPUCLASS_586 || (cpu_id & 0xf) <= 2)
		return false;
	u_int regs[4];
	do_cpuid(0xc0000000, regs);
	if (regs[0] < 0xc0000001)
		return false;
	do_cpuid(0xc0000001, regs);
	return (regs[3] & 0xc) == 0xc;
}

// No blocking and no polling: the generator is usable at once.
random_adaptor random_nehemiah = {
	{}, "Hardware, VIA Nehemiah", 1, random_nehemiah_init, random_nehemiah_deinit, nullptr,
	random_nehemiah_read, random_null_func, nullptr, random_null_func,
};

} // namespace kernel
