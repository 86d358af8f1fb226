// The ATM link header of a unit: the VC header words the ATM layer keeps
// for it (4 bytes on brisa cards, 8 on corra cards, in network order),
// then the encapsulation's prefix (RFC 2684 LLC/SNAP and NLPID headers,
// RFC 2364 PPP over AAL5), and the family MTU that header leaves.

#include "netinet/media/in_atm.h"

#include "netinet/in_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t snap_ipv4[] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
constexpr uint8_t llc_nlpid_ipv4[] = {0xfe, 0xfe, 0x03, 0xcc};
constexpr uint8_t ppp_vcmux[] = {0x00, 0x21};
constexpr uint8_t ppp_llc[] = {0xfe, 0xfe, 0x03, 0xcf, 0x00, 0x21};
constexpr uint8_t nlpid_ipv4[] = {0x03, 0xcc};
constexpr uint8_t bridged_ether[] = {0xaa, 0xaa, 0x03, 0x00, 0x80, 0xc2, 0x00, 0x07, 0x00, 0x00};
constexpr uint8_t zeros[32] = {};
constexpr int ETHER_HDR = 14;

struct prefix {
	const uint8_t *bytes;
	int len;
};

// The prefix of the encapsulation on the unit's generation; false (and
// the message) when the generation does not frame it.
bool
framing(const in_atm_unit *u, uint8_t encaps, const char *fn, prefix *out)
{
	*out = {nullptr, 0};
	switch (encaps) {
	case ATM_ENCAP_SNAP:
		*out = {snap_ipv4, sizeof snap_ipv4};
		return true;
	case ATM_ENCAP_NLPID_LLC:
		*out = {llc_nlpid_ipv4, sizeof llc_nlpid_ipv4};
		return true;
	case ATM_ENCAP_PPP_VCMUX:
		*out = {ppp_vcmux, sizeof ppp_vcmux};
		return true;
	case ATM_ENCAP_PPP_LLC:
		*out = {ppp_llc, sizeof ppp_llc};
		return true;
	case ATM_ENCAP_NLPID:
		*out = {nlpid_ipv4, sizeof nlpid_ipv4};
		return true;
	case ATM_ENCAP_VCMUX:
		return true;
	case ATM_ENCAP_ETHER:
		// A corra card strips the bridged LLC header itself, except on
		// its DSL devices.
		if (!u->corra || u->dsl)
			*out = {bridged_ether, sizeof bridged_ether};
		return true;
	case ATM_ENCAP_CORRA_PAD:
		if (u->corra) {
			*out = {zeros, sizeof zeros};
			return true;
		}
		kern_log(LOG_WARNING, "%s: l2 encapsulation %d not supported on brisa\n", fn, encaps);
		return false;
	}
	kern_log(LOG_WARNING, "%s: l2 encapsulation %d not supported\n", fn, encaps);
	return false;
}

int
atm_hdr_bytes(const in_atm_unit *u)
{
	return u->corra ? 8 : 4;
}


} // namespace

void
in_atm_rewrite_build(const in_atm_unit *u, uint8_t encaps, in_atm_rw *rw)
{
	__builtin_memset(rw, 0, sizeof *rw);
	uint32_t first = u->hdr[0];
	if (u->corra && !u->hdrflag)
		first &= 0xffff;
	be32_put(rw->rw_hdr, first);
	if (u->corra)
		be32_put(rw->rw_hdr + 4, u->hdr[1]);
	prefix p;
	if (!framing(u, encaps, "in_atm_setrewrite", &p))
		return;
	int h = atm_hdr_bytes(u);
	static_assert(8 + sizeof zeros <= sizeof rw->rw_hdr);
	if (p.len != 0)
		__builtin_memcpy(rw->rw_hdr + h, p.bytes, size_t(p.len));
	rw->rw_len = uint8_t(h + p.len);
}

int
in_atm_rewrite_len(const in_atm_unit *u, uint8_t encaps)
{
	prefix p;
	int h = atm_hdr_bytes(u);
	if (!framing(u, encaps, "in_atm_getrewrite_len", &p))
		return h;
	return h + p.len + (encaps == ATM_ENCAP_ETHER ? ETHER_HDR : 0);
}

int
in_atm_hdr_len(const in_atm_unit *u, uint8_t encaps)
{
	if (u->corra && encaps == ATM_ENCAP_CORRA_PAD)
		return 8 + int(sizeof zeros);
	return atm_hdr_bytes(u);
}

int
in_atm_eoa_prefix_len(const in_atm_unit *u)
{
	return atm_hdr_bytes(u) + (!u->corra || u->dsl ? int(sizeof bridged_ether) : 0);
}

int
atm_check_inet_mtu(const in_atm_unit *u, uint8_t encaps, const char *name, uint32_t mtu,
    uint64_t flags, uint32_t *out)
{
	int64_t l = in_atm_rewrite_len(u, encaps);
	if (u->corra)
		l = u->dsl ? 40 : l - 4;
	const int64_t dev = u->devmtu;
	if ((flags & IFFF_MTU_SET) && mtu != 0) {
		if (int64_t(mtu) + l > dev) {
			kern_log(LOG_DEBUG, "%s: E2BIG (%s) MTU: ifd=%d ifr=(%d + %d)\n",
			    "atm_check_inet_mtu", name, int(dev), int(mtu), int(l));
			return E2BIG;
		}
		*out = mtu;
		return 0;
	}
	int64_t m;
	if (dev == 4482)
		m = encaps == ATM_ENCAP_ETHER || encaps == ATM_ENCAP_CORRA_PAD ? 1500 : 4470;
	else if (mtu == 0)
		m = dev - (encaps == ATM_ENCAP_ETHER && u->corra ? 28 : l);
	else
		m = mtu;
	if (m + l > dev)
		m = dev - l;
	*out = m > 0 ? uint32_t(m) : 0;
	return 0;
}

} // namespace kernel
