// Fuzz target for what the backup routing engine's daemon (ubackupre)
// takes from the master: a run of transmission units, each a big-endian
// 16-bit length and the unit's bytes. Every unit is walked message by
// message; each message's routing-socket record is taken over its frame
// shim, gathered from fragments across units, and decoded, as the daemon
// does. A record handed back lies inside the bytes it came from.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../user/librtsock/rtsc_ipc.h"
#include "../../user/librtsock/rtsock_client.h"

namespace {

std::vector<unsigned char> frag_buf(RTSC_IPC_FRAME_MAX);
rtsc_ipc_frags frags;

bool
within(const unsigned char *p, unsigned int n, const unsigned char *base, size_t size)
{
	return p >= base && n <= size && size_t(p - base) <= size - n;
}

void
message(void *, unsigned int type, unsigned int subtype, const unsigned char *payload,
    unsigned int len)
{
	// The resync's end and the version messages carry no record.
	if ((type == 10 && subtype == 10) || (type == 20 && (subtype == 4 || subtype == 5)))
		return;
	const unsigned char *rec = nullptr;
	unsigned int rlen = 0;
	int r = rtsc_ipc_record(&frags, payload, len, &rec, &rlen);
	if (frags.have > RTSC_IPC_FRAME_MAX)
		abort();
	if (r != 1)
		return;
	if (!within(rec, rlen, payload, len) && !within(rec, rlen, frag_buf.data(), frag_buf.size()))
		abort();
	rtsc_msg m;
	(void)rtsc_decode(rec, int(rlen), &m);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	frags = {frag_buf.data(), 0, 0};
	size_t off = 0;
	while (size - off >= 2) {
		size_t n = size_t(data[off]) << 8 | data[off + 1];
		off += 2;
		if (n > size - off)
			n = size - off;
		// A copy of exactly the unit, so a read past it is seen.
		std::vector<unsigned char> unit(data + off, data + off + n);
		(void)rtsc_ipc_unit(unit.data(), int(unit.size()), message, nullptr);
		off += n;
	}
	return 0;
}
