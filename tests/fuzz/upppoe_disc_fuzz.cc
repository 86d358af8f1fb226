// Fuzz target for the PPPoE discovery server's frame reader (upppoed): a
// frame as the raw socket hands it up. Every tag it hands back lies inside
// the frame; a reply echoing those tags, built within its room, reads back
// as a well-formed discovery frame with the same tags.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../../user/bin/wan/upppoe_disc.h"

namespace {

bool
inside(const pppoe_tag_ref &r, const uint8_t *data, size_t size)
{
	if (r.len < 0)
		return true;
	return r.val >= data && size_t(r.len) <= size && size_t(r.val - data) <= size - size_t(r.len);
}

bool
same(const pppoe_tag_ref &a, const pppoe_tag_ref &b)
{
	return a.len == b.len && (a.len <= 0 || memcmp(a.val, b.val, size_t(a.len)) == 0);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 1600)
		return 0;
	pppoe_disc d;
	if (pppoe_disc_parse(data, int(size), &d) != 0)
		return 0;
	if (!inside(d.service, data, size) || !inside(d.host_uniq, data, size) ||
	    !inside(d.cookie, data, size) || !inside(d.relay, data, size))
		abort();
	// A reply of the server's room, echoing what the host sent.
	static uint8_t out[1514];
	int len = pppoe_disc_start(out, int(sizeof out), d.src, d.dst, PPPOE_PADO, d.session);
	len = pppoe_disc_tag(out, int(sizeof out), len, PPPOE_TAG_SERVICE, d.service.val,
	    d.service.len < 0 ? 0 : d.service.len);
	if (d.host_uniq.len >= 0)
		len = pppoe_disc_tag(out, int(sizeof out), len, PPPOE_TAG_HOST_UNIQ, d.host_uniq.val,
		    d.host_uniq.len);
	if (d.relay.len >= 0)
		len = pppoe_disc_tag(out, int(sizeof out), len, PPPOE_TAG_RELAY, d.relay.val,
		    d.relay.len);
	if (len < 0)
		return 0;	// did not fit: nothing sent
	if (len > int(sizeof out))
		abort();
	pppoe_disc back;
	if (pppoe_disc_parse(out, len, &back) != 0 || back.code != PPPOE_PADO ||
	    back.session != d.session || ((out[18] << 8) | out[19]) != len - PPPOE_HDR_END)
		abort();
	const pppoe_tag_ref empty = {nullptr, 0};
	if (!same(back.service, d.service.len < 0 ? empty : d.service) ||
	    !same(back.host_uniq, d.host_uniq) || !same(back.relay, d.relay))
		abort();
	return 0;
}
