// The route dump's record of a plain route, written straight from the
// route: the IDR bytes of the envelope and route message that
// rts_rtm_build and the codec would give, without the 164-byte message
// zeroed, filled and read back field by field (the host tests compare the
// two byte for byte).

#include "idl/rt_idl.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_backup_type.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "rtsmsg/rtsock_msg.h"

namespace kernel {

namespace {

// The envelope's head: IDR marker, body length, message type.
constexpr uint32_t RTS_ENV_HEAD = 12;
// Body offsets: the header (28 bytes with its empty item count), the
// fixed fields (struct offsets 32 to 73, 4 bytes earlier), the prefix.
constexpr uint32_t RTD_HDR = 0, RTD_FIXED = 28, RTD_PREFIX = 72, RTD_KEY = 80;
// What follows the gateway's bytes, padded: source address and route data
// counts (8), class-of-service head (12), interface-list count (4), tag
// count (4), route value and spare word (8); and the route data, list and
// tag of the routes that carry them, each behind its count.
constexpr uint32_t RTD_TAIL = 36;
constexpr uint16_t RTD_FIXLEN = 164;

inline void
put32(uint8_t *p, uint32_t v)
{
	__builtin_memcpy(p, &v, 4);
}

inline void
put16(uint8_t *p, uint16_t v)
{
	__builtin_memcpy(p, &v, 2);
}

} // namespace

int32_t
rts_rtm_dump_record(uint32_t seq, int af, uint16_t tindex, rt *r, uint8_t *buf, uint32_t room)
{
	const uint8_t *gw = rts_rtm_gateway(r);
	if (!rts_rtm_fits(r, gw))
		return 0;
	uint32_t words = (r->rt_plen + 31u) / 32u;
	uint32_t glen = gw != nullptr ? gw[0] : 0;
	uint32_t after_key = RTD_KEY + 4 * words;	// next-hop info count here
	uint32_t gwat = after_key + 12;			// route words, gateway count
	uint32_t tail = (gwat + glen + 3u) & ~3u;
	rts_rtm_extras x = rts_rtm_extras_of(r, 0);
	uint32_t body = tail + RTD_TAIL + rts_rtm_extras_len(x);
	uint32_t len = RTS_ENV_HEAD + body;
	if (len > room)
		return int32_t(len);
	rnh *nh = r->rt_nh;
	put32(buf + 0, RTS_IDR_MARKER);
	put32(buf + 4, body);
	put32(buf + 8, RTM_TYPE_RT);
	uint8_t *b = buf + RTS_ENV_HEAD;
	// The header: format 0, the whole record's length, no items.
	put32(b + RTD_HDR + 0, 0);
	b[RTD_HDR + 4] = rts_versions[1 + RTM_TYPE_RT];
	b[RTD_HDR + 5] = RTM_TYPE_RT;
	b[RTD_HDR + 6] = RTM_GET;
	b[RTD_HDR + 7] = rnh_is_private(nh) ? RTM_F_PRIVATE : 0;
	put32(b + RTD_HDR + 8, len);
	put32(b + RTD_HDR + 12, seq);
	put32(b + RTD_HDR + 16, r->rt_ifstate != nullptr ? r->rt_ifstate->ifs_ident.rtsid : 0);
	put32(b + RTD_HDR + 20, RTD_FIXLEN);	// structure length, aux byte and pad 0
	put32(b + RTD_HDR + 24, 0);
	// The fixed fields, as the message lays them out from its offset 32.
	uint8_t *f = b + RTD_FIXED;
	put32(f + 0, 0);	// handle
	put16(f + 4, tindex);
	f[6] = uint8_t(af);
	f[7] = r->rt_type;
	f[8] = rnh_get_backup_rnh_type(r, nh, 0);
	f[9] = nh != nullptr ? uint8_t(nh->rnh_flags) : 0;
	f[10] = rts_rtm_nhinfo_kind(af, r);
	f[11] = r->rt_lrid;
	put32(f + 12, rts_rtm_data_kind(r, x));	// with the three flag bytes after it
	put32(f + 16, 0);	// acknowledgement index, reserved byte, pad
	put32(f + 20, r->rt_ifindex);
	put32(f + 24, nh != nullptr ? nh->rnh_index : 0);
	put32(f + 28, r->rt_rpfnh != nullptr ? r->rt_rpfnh->rnh_index : 0);
	put32(f + 32, rts_nh_outgoing_ifl(r, nh));
	put16(f + 36, r->rt_flags);
	put16(f + 38, r->rt_clonerefs);
	put32(f + 40, nh != nullptr ? uint16_t(nh->rnh_token) : 0);	// token and pad
	// The prefix: its length, the words' byte count, the key's bytes in
	// whole words with the rest zero.
	put32(b + RTD_PREFIX, r->rt_plen);
	put32(b + RTD_PREFIX + 4, 4 * words);
	for (uint32_t i = 0; i < words; i++)
		put32(b + RTD_KEY + 4 * i, 0);
	__builtin_memcpy(b + RTD_KEY, r->rt_key, (r->rt_plen + 7u) / 8u);
	put32(b + after_key, 0);	// no next-hop info
	put16(b + after_key + 4, r->rt_word1);
	put16(b + after_key + 6, r->rt_word2);
	put32(b + after_key + 8, glen);
	if (glen != 0) {
		put32(b + tail - 4, 0);	// the gateway's last word's pad
		__builtin_memcpy(b + gwat, gw, glen);
	}
	uint8_t *t = b + tail;
	put32(t, 0);	// no source address
	put32(t + 4, x.datalen);
	t += 8;
	if (x.datalen != 0) {
		__builtin_memcpy(t, x.data, x.datalen);
		t += x.datalen;
	}
	for (uint32_t i = 0; i < 3; i++)
		put32(t + 4 * i, 0);	// no class-of-service data
	put32(t + 12, x.nifl);
	t += 16;
	for (uint32_t i = 0; i < x.nifl; i++, t += 4)
		put32(t, x.ifl[i]);
	put32(t, x.tag != nullptr ? uint32_t(RNH_TAG_BYTES) : 0);
	t += 4;
	if (x.tag != nullptr) {
		__builtin_memcpy(t, x.tag, RNH_TAG_BYTES);
		t += RNH_TAG_BYTES;
	}
	put32(t, r->rt_value);
	put32(t + 4, 0);
	return int32_t(len);
}

} // namespace kernel
