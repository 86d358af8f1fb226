// Random IPv4 identifiers: a linear congruential generator modulo 31104
// mapped through exponentiation modulo the prime 32749 and masked with
// random seeds, so that identifiers are hard to predict and two
// consecutive periods never repeat one (their top bits differ).

#include "netinet/ip/ip_id.h"

#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/time.h"

namespace kernel {

uint16_t idg_x, idg_a, idg_b, idg_g, idg_seed, idg_seed2, idg_counter, idg_msb;
uint32_t idg_reseed;
uint32_t idg_bits;
int ip_do_randomid;

SYSCTL_DECL(_net_inet_ip);
SYSCTL_INT(_net_inet_ip, OID_AUTO, random_id, CTLFLAG_RW, &ip_do_randomid, 0,
    "Assign random ip_id values");

namespace {

constexpr uint16_t pfacts[] = {2, 3, 2729};

uint32_t
idg_now()
{
	timeval tv;
	getmicrotime(&tv);
	return uint32_t(tv.tv_sec);
}

uint32_t
random32()
{
	uint32_t v = 0;
	(void)read_random(&v, sizeof v);
	return v;
}

} // namespace

uint16_t
pmod(uint16_t g, uint16_t e, uint16_t m)
{
	uint16_t s = 1, t = g, u = e;
	while (u != 0) {
		if (u & 1)
			s = uint16_t(uint32_t(s) * t % m);
		u >>= 1;
		t = uint16_t(uint32_t(t) * t % m);
	}
	return s;
}

void
ip_initid()
{
	uint32_t now = idg_now();
	uint32_t r = random32();
	idg_x = uint16_t((r & 0xffff) % IDG_MOD);
	idg_seed = uint16_t((r >> 16) & 0x7fff);
	idg_seed2 = uint16_t(random32() & 0x7fff);
	r = random32();
	idg_b = uint16_t(r | 1);
	idg_a = pmod(7, uint16_t((r >> 16) & 0xfffe), IDG_MOD);
	while (idg_b % 3 == 0)
		idg_b = uint16_t(idg_b + 2);
	r = random32();
	uint16_t j = uint16_t(r % IDG_PRIME);
	idg_bits = r >> 16;
	for (;;) {
		bool divisible = false;
		for (uint16_t f : pfacts)
			divisible = divisible || j % f == 0;
		if (!divisible)
			break;
		j = uint16_t((j + 1) % IDG_PRIME);
	}
	idg_g = pmod(2, j, IDG_PRIME);
	idg_counter = 0;
	idg_reseed = now + IDG_PERIOD;
	idg_msb = idg_msb == 0x8000 ? 0 : 0x8000;
}

uint16_t
ip_randomid()
{
	uint32_t now = idg_now();
	if (idg_reseed == 0 || idg_counter >= IDG_MAXID || now > idg_reseed)
		ip_initid();
	if (idg_bits == 0)
		idg_bits = random32();
	uint32_t n = idg_bits & 3;
	idg_bits >>= 2;
	if (idg_counter + n >= IDG_MAXID)
		ip_initid();
	for (uint32_t i = 0; i <= n; i++)
		idg_x = uint16_t((uint32_t(idg_a) * idg_x + idg_b) % IDG_MOD);
	idg_counter = uint16_t(idg_counter + n + 1);
	return uint16_t((idg_seed ^ pmod(idg_g, uint16_t(idg_seed2 ^ idg_x), IDG_PRIME)) | idg_msb);
}

} // namespace kernel
