// The IPv6 circuit media's procedures (in6_vc_medium.h).

#include "netinet6/media/in6_vc_medium.h"

#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet6/media/in6_media_nh.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

// Sends packets and manages next hops for the circuit media through one shared set of procedures.
// Each procedure finds its medium from the family's table pointer, so it may run only on families
// made with an in6_vc_medium's table. Both outputs fetch a link header from the medium and meet in
// send, which checks the family, transmits and counts.
constexpr uint32_t IFL_MULTIPOINT = 0x40;

const in6_vc_medium &
medium_of(const iff *f)
{
	return *reinterpret_cast<const in6_vc_medium *>(f->iff_proc);
}

int
send(iff *f, rnh *nh, mbuf *m, int flags, const in6_vc_hdr &h)
{
	if (int e = in6_media_down(f, m, in6_down_vc))
		return e;
	const in6_vc_medium &md = medium_of(f);
	in6_media_sent s;
	int e = in6_media_send(f, nh, m, flags, h.bytes, h.len, md.reserve, &s);
	// The record is read only after a successful send, and a send that put out no packets is not
	// counted.
	if (e == 0 && s.packets != 0 && md.count != nullptr)
		md.count(f, h, s);
	return e;
}

} // namespace

rnh *
in6_vc_nhalloc(int type, iff *f, const uint8_t *dst, uint16_t plen, uint32_t index)
{
	const in6_vc_medium &md = medium_of(f);
	rnh *nh = in6_media_nhalloc(md.nhsize, f, type, dst, plen, index, in6_vc_output);
	if (nh == nullptr)
		return nullptr;
	md.nh_made(nh, f, type == RNH_UNICAST);
	if (type == RNH_UNICAST)
		nh->rnh_flags |= RNHF_FORWARD;
	// Attached last, once the medium has filled the tail and the flags are set.
	rnh_attach(nh);
	return nh;
}

int
in6_vc_getrewrite(rnh *nh, int kind, void *out)
{
	auto **o = static_cast<const uint8_t **>(out);
	if (o != nullptr)
		*o = nullptr;
	if (nh == nullptr || nh->rnh_iff == nullptr)
		return 0;
	const in6_vc_medium &md = medium_of(nh->rnh_iff);
	switch (kind) {
	case 0:
	case 2: {
		if (nh->rnh_type != RNH_UNICAST)
			return 0;
		const in6_vc_hdr h = md.nh_hdr(nh);
		if (o != nullptr)
			*o = h.bytes;
		return kind == 0 ? h.len : md.engine_len(nh);
	}
	case IFFP_GETREPLICATION:
		return md.replication(nh, o);
	}
	return 0;
}

int
in6_vc_rtdelete(void *, rt *r)
{
	rnh *nh = r->rt_nh;
	if (nh == nullptr || nh->rnh_iff == nullptr)
		return 0;
	// The medium comes from the next hop's own family; the unit argument is not used.
	return in6_nbr_rtdelete(r, medium_of(nh->rnh_iff).nbr->drop);
}

int
in6_vc_added(ifl *l, iff *f, const iff_config_req *)
{
	// A multipoint unit has no single circuit, so no header is built for its family.
	if (!(l->ifl_flags & IFL_MULTIPOINT))
		medium_of(f).unit_hdr(l, f);
	return 0;
}

int
in6_vc_nh_proc(iff *f, int op, int type, uint32_t index, const uint8_t *gw, const void *tag,
    rnh **out)
{
	return in6_media_with_twin(in6_vc_nhrequest(&medium_of(f).vc, f, op, type, index, gw, out),
	    f, tag, out);
}

int
in6_vc_ifa_proc(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in6_vc_ifarequest(&medium_of(f).vc, f, op, rq, out);
}

int
in6_vc_output(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	if (f == nullptr) {
		// The packet is consumed on this path too, so the caller must not touch it after the
		// error.
		m_freem(m);
		return ENETDOWN;
	}
	return send(f, nh, m, flags, medium_of(f).nh_hdr(nh));
}

int
in6_vc_moutput(iff *f, mbuf *m, rnh *)
{
	if (!in6_vc_is_p2p(f)) {
		m_freem(m);
		return EPROTONOSUPPORT;
	}
	return send(f, nullptr, m, 0, medium_of(f).family_hdr(f));
}

} // namespace kernel
