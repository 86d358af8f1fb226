// Boot self-test of the firewall filter store and executor in the running
// kernel: a compiled program is validated and installed, run over an IPv4
// key that matches its counted and logged term and one that falls to its
// no-match ending, answers the statistics and log requests, is replaced by
// a program that carries its counter over by name (the copy's yield point
// sleeps in this kernel), is reset and deleted; a malformed program is
// refused before it reaches the store.

#include "selftest.h"
#include "net/dfw/dfw_store.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t KEYLEN = 35;	// IPv4 keys of chip version 2

// A program of one term (accept, class 7, counted and logged) reached when
// key byte 9 (the protocol) is 6; other keys end in no match. Its counters
// are named by names[0..n); the term counts the last one.
dfw_program_header *
program(const char *name, const char *const *names, uint32_t n, uint8_t id, uint32_t *size)
{
	const uint32_t words[] = {
		1 | 9u << 6 | 1u << 12 | 6u << 24,	// protocol equal to 6, else skip one
		8 | 0u << 10,				// term 0
		DFW_NOMATCH_WORD,
	};
	const uint32_t e = 8, f = 4, g = 12, trailer = 4;
	*size = uint32_t(sizeof(dfw_program_header)) + DFW_TERM_LEN + n * DFW_COUNTER_LEN + e + f +
	    g + sizeof(words) + trailer;
	auto *b = static_cast<uint8_t *>(malloc(*size, M_IPFW, M_WAITOK | M_ZERO));
	auto *h = reinterpret_cast<dfw_program_header *>(b);
	h->dph_magic = DFW_MAGIC;
	h->dph_version = 2 << 4 | DFW_VERSION;
	h->dph_keykind = 2;
	h->dph_namelen = uint8_t(strlen(name));
	bcopy(name, h->dph_name, h->dph_namelen);
	h->dph_id[0] = id;
	h->dph_term_size = DFW_TERM_LEN;
	h->dph_counter_size = n * DFW_COUNTER_LEN;
	h->dph_e_size = e;
	h->dph_f_size = f;
	h->dph_g_size = g;
	h->dph_text_size = sizeof(words);
	h->dph_trailer_size = trailer;
	uint8_t *p = b + sizeof(dfw_program_header);
	p[DFW_T_CLASS] = 7;
	host32_put(p + DFW_T_FLAGS, DFW_TF_COUNT | DFW_TF_LOG);
	host32_put(p + DFW_T_COUNTER, n - 1);
	host32_put(p + DFW_T_TERMOFF, 1 * 4);
	p += DFW_TERM_LEN;
	for (uint32_t i = 0; i < n; i++, p += DFW_COUNTER_LEN) {
		p[DFW_C_NAMELEN] = uint8_t(strlen(names[i]));
		bcopy(names[i], p + DFW_C_NAME, p[DFW_C_NAMELEN]);
	}
	p += e + f + g;
	bcopy(words, p, sizeof(words));
	return h;
}

int
match(dfw_program_header *h, uint8_t proto, uint16_t len, uint8_t *cls)
{
	uint8_t key[KEYLEN] = {}, log[35] = {};
	key[9] = proto;
	log[4] = uint8_t(len >> 8);
	log[5] = uint8_t(len);
	return dfw_match(10, h, KEYLEN, key, sizeof(log), log, dfw_police_hook_std, nullptr,
	    nullptr, cls, nullptr, nullptr, 0, nullptr);
}

// The packet count of the first record of a counter query of filter 10 for
// the given counter name, or -1 when there is none.
long
packets_of(const char *cname)
{
	uint16_t idx = 10;
	uint8_t namelen = 0;
	char name[128];
	mbuf *m = nullptr;
	const int error = dfwstats_request(4, 1, 2, 0, 0, cname, int(strlen(cname)), false, &idx,
	    &namelen, name, &m, nullptr);
	long n = -1;
	if (error == 0 && m != nullptr) {
		dfw_counter_rec r;
		m_copydata(m, 0, sizeof(r), &r);
		n = long(r.packets);
	}
	m_freem(m);
	return n;
}

void
dfw_selftest(void *)
{
	if (!selftest_enabled("dfw"))
		return;
	bool ok = true;
	static const char *const one[] = {"tcp-packets"};
	static const char *const two[] = {"fresh", "tcp-packets"};

	uint32_t size;
	dfw_program_header *a = program("lo0-in", one, 1, 1, &size);
	const int prep = dfw_image_prepare(size, a);
	uint16_t idx = 0;
	uint32_t len = 0;
	const int inst = prep == 0 ? dfw_request(1, 2, 10, a, &idx, &len, nullptr) : prep;
	printf("selftest: dfw install %d %d index %u length %u\n", prep, inst, idx, len);
	ok = ok && prep == 0 && inst == 0 && len == size;
	if (!ok) {
		printf("selftest: dfw FAILED\n");
		return;
	}

	uint8_t cls = 0;
	const int tcp = match(a, 6, 1500, &cls);
	const int udp = match(a, 17, 60, nullptr);
	(void)match(a, 6, 40, nullptr);
	const long counted = packets_of("tcp-packets");
	printf("selftest: dfw match tcp %d class %u udp %d counted %ld\n", tcp, cls, udp, counted);
	ok = ok && tcp == DFW_ACCEPT && cls == 7 && udp == DFW_DISCARD && counted == 2;

	idx = 10;
	int count = 0;
	mbuf *m = nullptr;
	const int lg = dfwlog_request(4, 1, false, nullptr, 2, &idx, 0, &count, &m);
	dfw_log_entry e{};
	if (m != nullptr)
		m_copydata(m, 0, sizeof(e), &e);
	m_freem(m);
	printf("selftest: dfw log %d entries %d action %u class %u\n", lg, count, e.action,
	    e.record[0]);
	ok = ok && lg == 0 && count == 2 && e.action == DFW_ACCEPT && e.record[0] == 7;

	// The replacement keeps "tcp-packets" by name; "fresh" starts at 0.
	dfw_program_header *b = program("lo0-in", two, 2, 2, &size);
	int rep = dfw_image_prepare(size, b);
	if (rep == 0)
		rep = dfw_request(2, 2, 10, b, nullptr, &len, nullptr);
	const long carried = packets_of("tcp-packets"), fresh = packets_of("fresh");
	printf("selftest: dfw replace %d carried %ld fresh %ld\n", rep, carried, fresh);
	ok = ok && rep == 0 && carried == 2 && fresh == 0;

	const int reset = dfwstats_reset(1, 2, 6, 0, "lo0-in", nullptr);
	// The engines' side is installed at start-up: a reset of every filter
	// there goes to the engines, none in this boot, and succeeds.
	const int engines = dfwstats_reset(2, 2, 0, 0, nullptr, nullptr);
	const long after = packets_of("tcp-packets");
	printf("selftest: dfw reset %d engines %d after %ld\n", reset, engines, after);
	ok = ok && reset == 0 && engines == 0 && after == 0;

	const int del = dfw_request(3, 2, 10, nullptr, nullptr, nullptr, nullptr);
	const int gone = dfw_request(4, 2, 10, nullptr, nullptr, nullptr, nullptr);
	dfw_program_header *bad = program("bad", one, 1, 3, &size);
	bad->dph_magic = 0x12345678;
	const int refused = dfw_image_prepare(size, bad);
	free(bad, M_IPFW);
	printf("selftest: dfw delete %d get %d bad magic %d\n", del, gone, refused);
	ok = ok && del == 0 && gone == ENOENT && refused == EINVAL;
	printf("selftest: dfw %s\n", ok ? "passed" : "FAILED");
}

} // namespace

// In the boot of the capture test, before it.
SYSINIT(dfw_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, dfw_selftest, nullptr);

} // namespace kernel
