// Boot self-test of the IPv6 input filter on the wire: em0 is set up as
// for the other IPv6 wire tests and gets the filter of
// tests/kernel/in6_dfw_wire_program.h as its IPv6 input filter. The peer
// then sends to the ports the filter drops and rejects, and pings us; the
// boot ends once three echo requests have come in. The system test reads
// the answers on the wire and the log lines on the console.

#include "selftest.h"
#include "inet6_wire.h"
#include "in6_dfw_wire_program.h"
#include "net/dfw/dfw_store.h"
#include "net/if_var.h"
#include "netinet6/icmp6.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t INDEX = 23;
constexpr int IFF_INPUT_FILTER_OFF = 6;

// The program as the filter compiler lays it out: header, terms, the
// three fixed segments, the text and the trailer.
dfw_program_header *
program(uint32_t *size)
{
	constexpr uint32_t nterms = sizeof in6_dfw_wire::terms / sizeof in6_dfw_wire::terms[0];
	constexpr uint32_t e = 8, f = 4, g = 12, trailer = 4;
	*size = uint32_t(sizeof(dfw_program_header)) + nterms * DFW_TERM_LEN + e + f + g +
	    sizeof in6_dfw_wire::text + trailer;
	auto *b = static_cast<uint8_t *>(malloc(*size, M_IPFW, M_WAITOK | M_ZERO));
	auto *h = reinterpret_cast<dfw_program_header *>(b);
	h->dph_magic = DFW_MAGIC;
	h->dph_version = 2 << 4 | DFW_VERSION;
	h->dph_keykind = 3;
	h->dph_namelen = 7;
	bcopy("em0-in6", h->dph_name, 7);
	h->dph_id[0] = 6;
	h->dph_term_size = nterms * DFW_TERM_LEN;
	h->dph_e_size = e;
	h->dph_f_size = f;
	h->dph_g_size = g;
	h->dph_text_size = sizeof in6_dfw_wire::text;
	h->dph_trailer_size = trailer;
	uint8_t *p = b + sizeof(dfw_program_header);
	for (const auto &t : in6_dfw_wire::terms) {
		p[DFW_T_ACTION] = t.action;
		p[DFW_T_CLASS] = t.code;
		host32_put(p + DFW_T_FLAGS, t.flags);
		host32_put(p + DFW_T_TERMOFF, t.word * 4);
		p += DFW_TERM_LEN;
	}
	p += e + f + g;
	bcopy(in6_dfw_wire::text, p, sizeof in6_dfw_wire::text);
	return h;
}

int
install(uint32_t unit)
{
	uint32_t size;
	dfw_program_header *h = program(&size);
	mtx_guard g(&Giant);
	int e = dfw_image_prepare(size, h);
	if (e == 0)
		e = dfw_request(1, 2, INDEX, h, nullptr, nullptr, nullptr);
	if (e != 0) {
		free(h, M_IPFW);
		return e;
	}
	iff *f = inet6_wire_family(unit);
	if (f == nullptr)
		return ENOENT;
	const uint16_t index = INDEX;
	memcpy(f->iff_filters + IFF_INPUT_FILTER_OFF, &index, sizeof index);
	return 0;
}

void
in6_dfw_wire_thread(void *)
{
	uint32_t unit = inet6_wire_configure("in6_dfw_wire");
	if (unit == 0 || !inet6_wire_wait_linklocal(unit)) {
		printf("selftest: in6_dfw_wire em0 not configured\n");
		selftest_exit(false);
	}
	int error = install(unit);
	printf("selftest: in6_dfw_wire filter %d\n", error);
	if (error != 0)
		selftest_exit(false);
	printf("selftest: in6_dfw_wire ready\n");
	for (int i = 0; i < 480 && icmp6stat.icp6s_inhist[128] < 3; i++)
		inet6_wire_nap(hz / 2);
	inet6_wire_nap(2 * hz);
	printf("selftest: in6_dfw_wire echoes %llu unreachables sent %llu\n",
	    static_cast<unsigned long long>(icmp6stat.icp6s_inhist[128]),
	    static_cast<unsigned long long>(icmp6stat.icp6s_outhist[1]));
	selftest_exit(icmp6stat.icp6s_inhist[128] >= 3);
}

void
in6_dfw_wire_selftest(void *)
{
	if (!selftest_enabled("in6_dfw_wire"))
		return;
	selftest_thread("in6_dfw_wire", in6_dfw_wire_thread, "stdfw6");
	// The boot waits here: the self-test's end is the boot's.
	for (;;)
		inet6_wire_nap(hz);
}

} // namespace

SYSINIT(in6_dfw_wire_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, in6_dfw_wire_selftest,
    nullptr);

} // namespace kernel
