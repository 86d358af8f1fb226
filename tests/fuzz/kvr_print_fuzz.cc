// Fuzz target for the data layer's message trace: the input is one
// message from the other engine, transport header included, as the
// connection manager would hand it, traced at debug level with the data
// dump on when the first byte's bit 0 is set. The second byte chooses how
// many bytes each mbuf of the chain holds (1 to 256), so that fields and
// data cross mbuf boundaries anywhere. Whatever the header and the
// lengths claim, the trace reads only what the chain holds and the chain
// comes back as it was given.

#include "fuzz_once.h"
#include "kvr_fuzz_world.h"

#include "netkvr/kvr_log.h"
#include "netkvr/kvr_sdrl.h"
#include "sys/cons.h"
#include "sys/syslog.h"

using namespace kvrfuzz;

namespace {

mbuf *
chain_of(const uint8_t *data, size_t size, size_t piece)
{
	mbuf *head = m_gethdr(M_WAITOK, MT_DATA);
	mbuf *last = head;
	for (size_t at = 0; at < size;) {
		size_t n = size - at < piece ? size - at : piece;
		if (at != 0) {
			mbuf *m = m_get(M_WAITOK, MT_DATA);
			last->next = m;
			last = m;
		}
		memcpy(mtod<uint8_t *>(last), data + at, n);
		last->len = int(n);
		at += n;
	}
	m_pkthdr(head).len = int(size);
	return head;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_once([] {
		boot_replication();
		// Every message prints; the console need not show it.
		cn_mute = 1;
	});
	if (size < 2 || size > 8192)
		return 0;
	leak_check leaks;
	const int level = kvr_loglevel, dump = kvr_sdrl_dump_data;
	kvr_loglevel = LOG_DEBUG;
	kvr_sdrl_dump_data = data[0] & 1;
	// An mbuf of the chain holds at most what the first one has room for.
	size_t piece = size_t(data[1]) + 1;
	if (piece > size_t(MHLEN))
		piece = size_t(MHLEN);
	mbuf *m = chain_of(data + 2, size - 2, piece);
	std::vector<uint8_t> before(size - 2);
	m_copydata(m, 0, int(before.size()), before.data());
	kvr_mbuf_print(m);
	std::vector<uint8_t> after(before.size());
	m_copydata(m, 0, int(after.size()), after.data());
	if (before != after)
		fault("the trace changed the message");
	m_freem(m);
	kvr_loglevel = level;
	kvr_sdrl_dump_data = dump;
	leaks.check();
	return 0;
}
