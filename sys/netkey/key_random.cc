// The key engine's random bytes: IVs and SPIs. The random device answers
// first; should it ever deliver short, the RC4 generator fills the rest, so
// a caller never waits on a generator that has nothing to give.

#include "netkey/key_handlers.h"

#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel::keydb {

void
key_randomfill(void *p, size_t len)
{
	auto *out = static_cast<uint8_t *>(p);
	while (len > 0) {
		const int want = len > 0x10000 ? 0x10000 : int(len);
		const int got = read_random(out, want);
		if (got <= 0) {
			arc4rand(out, uint32_t(len), 0);
			return;
		}
		out += got;
		len -= size_t(got);
	}
}

uint32_t
key_random()
{
	uint32_t v;
	key_randomfill(&v, sizeof v);
	return v;
}

void
key_sa_stir_iv(secasvar *sav)
{
	if (sav == nullptr || sav->iv == nullptr)
		panic("key_sa_stir_iv: SA without IV");
	key_randomfill(sav->iv, sav->ivlen);
}

} // namespace kernel::keydb
