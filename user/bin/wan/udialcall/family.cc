// The family request of the dial-on-demand program: an IPv4 family on a
// unit with a dial-on-demand filter bound through the family's filter
// record (its presence bit and index), which the library's family
// request does not carry.

#include "family.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "netrtsock/rtsock_if.h"

using namespace kernel;

namespace {

constexpr uint8_t IFF_TYPE = 7, IFF_VERSION = 90;
static_assert(IFF_TYPE == RTS_IFF_TYPE && IFF_VERSION == RTS_IFF_VERSION);
// The record's presence word: byte 1 bit 7 says the dialer index is set.
constexpr uint32_t FILTER_DIALER_PRESENT = 1u << 15;
static_assert(sizeof(iffilter) == 60 && offsetof(iffilter, iffl_dialer) == 38);

} // namespace

extern "C" int
udialcall_family(int op, unsigned int seq, const char *dev, unsigned int unit,
    unsigned short dialer_filter, void *buf, int len)
{
	iff_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	const uint32_t n = uint32_t(__builtin_strlen(dev)) + 1;
	if (n > RTS_IF_NAMEMAX)
		return -1;
	msg.iffm_ifd_name = reinterpret_cast<uint8_t *>(const_cast<char *>(dev));
	msg.iffm_ifd_name_len = n;
	rtsc_header(&msg.iffm_hdr, RTSC_IDR, IFF_TYPE, IFF_VERSION, op, seq, sizeof msg);
	msg.iffm_subunit = unit;
	msg.iffm_af = 2;
	if (op != 3) {
		msg.iffm_filter.iffl_mask = FILTER_DIALER_PRESENT;
		msg.iffm_filter.iffl_dialer = dialer_filter;
		msg.iffm_filter_len = sizeof msg.iffm_filter;
	}
	rts_msg env = {IFF_TYPE, &msg};
	return rtsc_encode(RTSC_IDR, &env, &msg.iffm_hdr, buf, len);
}
