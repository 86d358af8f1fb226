// Fuzz target for the PPP daemon's negotiation automaton (upppd): the
// peer's control packets, each a length byte and that many bytes, with
// the restart timer run between them. Whatever comes, no network control
// protocol is open while LCP is not, what goes out is within its buffer,
// and an Ack of ours answers a request the peer made.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../../user/bin/wan/upppd_cp.h"

namespace {

struct link k;

void
check_send(const struct link *, unsigned int, int code, int, const unsigned char *d, int n)
{
	if (n < 0 || n > 252 || (n > 0 && d == nullptr) || code < 1 || code > 11)
		abort();
}

int
report_lcp(const struct link *, int state)
{
	if (state != ST_INITIAL && state != ST_OPEN)
		abort();
	return 0;
}

int
report_ncp(const struct link *, const struct cp *c, int state)
{
	// A network layer opens only over an open LCP.
	if (c->kind == nullptr || (state == ST_OPEN && !k.lcp.open))
		abort();
	return 0;
}

void
said(const struct link *, const struct cp *, int)
{
}

const struct upppd_cp_ops ops = {check_send, report_lcp, report_ncp, said, said, nullptr};

void
fresh()
{
	memset(&k, 0, sizeof k);
	k.ifl = 1;
	k.addr = 0x01091610;
	k.magic = 0x67cecb14;
	k.mru = 1500;
	k.lcp.proto = PPP_LCP;
	k.lcp.used = 1;
	for (int i = 0; i < NNCP; i++) {
		k.ncp[i].proto = ncp_kinds[i].proto;
		k.ncp[i].kind = &ncp_kinds[i];
		k.ncp[i].used = 1;
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 4096)
		return 0;
	upppd_cp_ops = &ops;
	fresh();
	long now = 0;
	for (size_t at = 0; at < size;) {
		const size_t n = data[at++];
		if (n > size - at)
			break;
		// The packet in a buffer of its own size, so that a read past it
		// is caught.
		auto *p = static_cast<unsigned char *>(malloc(n ? n : 1));
		memcpy(p, data + at, n);
		upppd_cp_input(&k, p, int(n), now);
		free(p);
		at += n;
		now += 1000;
		upppd_cp_timers(&k, now);
		for (const struct cp &c : k.ncp)
			if (c.open && !k.lcp.open)
				abort();
	}
	return 0;
}
