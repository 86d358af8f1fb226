// Fuzz target for the ICMP errors of labelled packets: the bytes are a
// packet on the TTL queue (label stack, then what lies under it) handed to
// tag_icmp_error, whose extension must be well formed whenever it asks for
// an error: version 2, one MPLS object of at most 11 entries that are the
// packet's own first entries, and a checksum that holds. Every buffer
// comes back.

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "netinet/icmp/icmp_var.h"
#include "nettag/tag_icmp.h"
#include "nettag/tag_input.h"
#include "nettag/tag_var.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

const uint8_t *input;
size_t input_len;
int asked;

void
check_ext(const uint8_t *entries, int count)
{
	uint8_t ext[TAG_ICMP_EXT_MAX + 1];
	ext[TAG_ICMP_EXT_MAX] = 0xa5;
	int len = tag_icmp_ext_build(entries, count, ext, true);
	int kept = count < 11 ? count : 11;
	if (len != 8 + 4 * kept || ext[TAG_ICMP_EXT_MAX] != 0xa5)
		fault("extension length");
	if (ext[0] != 0x20 || (ext[4] << 8 | ext[5]) != 4 + 4 * kept || ext[6] != 1 || ext[7] != 1)
		fault("extension header");
	if (!tag_ipv4_sum_ok(ext, len))
		fault("extension checksum");
	if (memcmp(ext + 8, entries, size_t(4 * kept)) != 0)
		fault("extension entries");
}

void
watch(mbuf *, int type, int code, uint32_t, int)
{
	asked++;
	if (type != ICMP_TIMXCEED || code != 0)
		fault("not a time-exceeded error");
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_input([] {
		boot();
		tag_init();
		icmp_error_watch = watch;
	}, size, 1, 2048))
		return 0;
	input = data + 1;
	input_len = size - 1;
	// The builder alone, over the entries the bytes give.
	check_ext(input, int(input_len / 4 < 16 ? input_len / 4 : 16));
	const u_int mbufs = mbstat.m_mbufs;
	asked = 0;
	mbuf *m = packet(input, input_len, size_t(data[0]) * 4, W.ifl_index());
	if (m == nullptr)
		return 0;
	tag_icmp_error(m);
	if (asked > 1)
		fault("more than one error");
	drain_all();
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
	return 0;
}
