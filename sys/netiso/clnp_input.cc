// The first CLNP stage: a received PDU's header is checked, its options
// weighed, its destination looked up in the receiving interface's table,
// and the PDU queued with its next hop for the second stage.

#include "netiso/clnp.h"
#include "netiso/iso_cksum.h"
#include "netiso/iso_debug.h"
#include "netiso/iso_var.h"

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/ip/ip_var.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Takes a PDU from raw bytes to a next hop and stops at the first check that fails.
// clnp_recv_input makes the header contiguous and checks it before reading addresses, segmentation
// part and options from it. Most refusals go through clnp_discard, which may answer with an error
// report, so the packet must not be touched afterwards. clnp_calculate_route does the lookup, also
// for the reports clnp_emit_er builds, and leaves the packet to its caller when it fails.
enum : uint8_t {
	R_CKSUM = 0x02, R_SYNTAX = 0x04, R_INCOMPLETE = 0x06, R_DST_UNREACH = 0x80,
	R_TTL_EXPIRED = 0xa0, R_UNSUPP_OPT = 0xb0, R_VERSION = 0xb1, R_SECURITY = 0xb2,
	R_SRCRT = 0xb3, R_RECRT = 0xb4,
};

} // namespace

void
clnp_recv_input(mbuf *m)
{
	clnp_stat.cns_total++;
	// A failed m_pullup has already released the packet, so these paths only count and return.
	if (m->len < CLNP_FIXLEN && (m = m_pullup(m, CLNP_FIXLEN)) == nullptr) {
		clnp_stat.cns_toosmall++;
		return;
	}
	int hlen = mtod<const uint8_t *>(m)[1];
	if (hlen < CLNP_FIXLEN || hlen > CLNP_HDR_MAX) {
		clnp_stat.cns_badhlen++;
		m_freem(m);
		return;
	}
	if (m->len < hlen && (m = m_pullup(m, hlen)) == nullptr) {
		clnp_stat.cns_badhlen++;
		return;
	}
	const uint8_t *h = mtod<const uint8_t *>(m);
	// Two zero bytes mean that the sender made no checksum. The test waits for the pullup because
	// it covers the whole header.
	if ((h[7] != 0 || h[8] != 0) && iso_check_csum(m, hlen) != 0) {
		clnp_stat.cns_badcsum++;
		clnp_discard(m, R_CKSUM);
		return;
	}
	if (h[2] != ISO8473_V1) {
		clnp_stat.cns_badvers++;
		clnp_discard(m, R_VERSION);
		return;
	}
	int seglen = be16_get(h + 5);
	// A segment shorter than its own header is broken however the data
	// compares.
	if (seglen < hlen) {
		clnp_stat.cns_badhlen++;
		clnp_discard(m, R_INCOMPLETE);
		return;
	}
	if ((m = clnp_data_ck(m, seglen)) == nullptr)
		return;
	h = mtod<const uint8_t *>(m);
	if (h[3] == 0) {
		clnp_stat.cns_ttl_expired++;
		clnp_discard(m, R_TTL_EXPIRED);
		return;
	}
	clnp_parsed p;
	int bad = clnp_parse(h, &p);
	// clnp_parse takes addresses from one byte up; the stricter minimum applies to received PDUs
	// only.
	if (bad == 0 && (p.dst_len < CLNP_ADDR_MIN || p.src_len < CLNP_ADDR_MIN))
		bad = 4;
	if (bad == 4) {
		clnp_stat.cns_badaddr++;
		clnp_discard(m, R_INCOMPLETE);
		return;
	}
	if (bad == 6) {
		clnp_stat.cns_noseg++;
		clnp_discard(m, R_INCOMPLETE);
		return;
	}
	if (p.has_seg) {
		// Segments that cannot be placed: past the total, or a total
		// that does not hold this segment's header.
		int off = be16_get(p.seg.cng_off), tot = be16_get(p.seg.cng_tot_len);
		// Both sides count data without the header. With hlen 57, seglen 557 and a total of 1057,
		// offset 500 just fits (500 + 500 = 1000) and 504 is refused.
		if (tot < hlen || off + (seglen - hlen) > tot - hlen) {
			clnp_stat.cns_noseg++;
			clnp_discard(m, R_INCOMPLETE);
			return;
		}
	}
	if (iso_recv_family(m) == nullptr) {
		clnp_discard(m, R_DST_UNREACH);
		return;
	}
	if (p.opt_off < hlen) {
		clnp_option_index oidx = {};
		oidx.cni_er_reason = ER_INVREASON;
		uint8_t reason = uint8_t(clnp_opt_sanity(m, h + p.opt_off, hlen - p.opt_off, &oidx));
		if (reason == 0) {
			// Well-formed is not enough: security, source route and record route are refused in
			// that order, while quality of service, padding and priority pass. Offset 0 can stand
			// for absent because options lie behind the fixed part. clnp_discard sends no report
			// for the first two reasons.
			if (oidx.cni_securep != 0)
				reason = R_SECURITY;
			else if (oidx.cni_srcrt_s != 0)
				reason = R_SRCRT;
			else if (oidx.cni_recrtp != 0)
				reason = R_RECRT;
			else if (oidx.cni_er_reason != ER_INVREASON && (h[4] & CNF_TYPE) != CLNP_ER)
				reason = R_UNSUPP_OPT;
		}
		if (reason != 0) {
			if (iso_debug(D_OPTIONS))
				printf("clnp_recv_input: option reason 0x%x\n", reason);
			clnp_discard(m, reason);
			return;
		}
	}
	rnh *nh = nullptr;
	// A failed lookup drops the PDU without a report.
	if (clnp_calculate_route(m, &nh) != 0) {
		m_freem(m);
		return;
	}
	clnp_second_stage(m, nh);
}

int
clnp_calculate_route(mbuf *m, rnh **out)
{
	*out = nullptr;
	iff *f = iso_recv_family(m);
	if (f == nullptr) {
		clnp_stat.cns_noroute++;
		return -1;
	}
	clnp_route_key key;
	// Reads the header straight from the first buffer, so callers must have made it contiguous.
	clnp_key_extract(&key, f, mtod<const uint8_t *>(m));
	rt *r = nullptr;
	rnh *nh = rt_lookup(f, reinterpret_cast<const uint8_t *>(&key), &r);
	if (nh == nullptr) {
		if (r == nullptr) {
			clnp_stat.cns_noroute++;
			return -1;
		}
		return 1;
	}
	// A next hop already detached is not handed out, although the lookup still found it.
	if (nh->rnh_kflags & RNHKF_DETACHED) {
		clnp_stat.cns_nh_deleted++;
		return -1;
	}
	m_pkthdr(m).rcv_nh_index = nh->rnh_index;
	*out = nh;
	return 0;
}

} // namespace kernel
