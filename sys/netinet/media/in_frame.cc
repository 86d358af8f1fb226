// IPv4 on frame-relay units: the family, the DLCI headers, the next hops
// and the outputs (in_frame.h).

#include "netinet/media/in_frame.h"

#include "net/if_famnh.h"
#include "net/if_wan_media.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_pending.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Binds IPv4 to frame-relay units: it configures the family, writes DLCI headers and sends packets
// behind them. in_fr_iffconfig drives add, change and remove; an added point-to-point family gets
// its header in fi_rw, which multicast output uses directly and the family next hop copies.
// Unicast output takes the header from the next hop instead. A next hop joins inframenh_list when
// made and leaves through unlist, whichever release path comes first, so the list and fi_six stay
// in step.
MALLOC_DECLARE(M_IFFAMILY);

const iff_procs in_frame_procs = {in_media_labelled_resolve, inframe_nhrequest, inframe_rtrequest, inframe_moutput,
    inframe_ifarequest, inframe_nhfree, inframe_getrewrite, nullptr, in_fr_ifchange, nullptr};
const iff_procs ml_fr_procs = {};

inframe_nh_list inframenh_list;
int inframeinit_done;

namespace {

constexpr uint8_t FR_CONTROL = 0x03, NLPID_IP = 0xcc;

uint32_t
unit_addr(const ifl *l)
{
	return wan_unit_field(l, &wan_unit::wu_addr);
}

bool
point_to_point(const ifl *l)
{
	return (l->ifl_flags & IFF_POINTOPOINT) != 0;
}

// Raises or lowers the family's count of 6-byte headers for a next hop.
void
count_six(iff *f, const fr_rewrite &rw, int delta)
{
	if (f == nullptr || rw.len != 6)
		return;
	uint32_t &n = in_frame_of(f)->fi_six;
	if (delta > 0)
		n++;
	else if (n > 0)
		n--;
}

// A request passes only if the device MTU holds it and the header: with a two-byte DLCI and no PPP
// the overhead is 4, so 1500 needs a device MTU of 1504. Without a request the result is the
// device MTU less the overhead, or 0 where the subtraction would wrap.
int
mtu_for(const ifl *l, uint32_t requested, uint32_t *mtu)
{
	const uint32_t dev = wan_ifd_mtu(l->ifl_ifd);
	const uint32_t over = inframe_overhead(l, unit_addr(l));
	if (requested != 0) {
		if (dev < requested + over)
			return E2BIG;
		*mtu = requested;
		return 0;
	}
	*mtu = dev > over ? dev - over : 0;
	return 0;
}

// The address bytes at the head of a written header, by the extension
// bit of each.
int
addr_len(const fr_rewrite &rw)
{
	// The last address byte has its low bit set: for 18 41 the second byte is odd, so the length
	// is 2.
	return (rw.hdr[1] & 0x01) ? 2 : (rw.hdr[2] & 0x01) ? 3 : 4;
}

} // namespace

void
inframe_ifinit()
{
	if (inframeinit_done)
		return;
	inframenh_list.init();
	inframeinit_done = 1;
}

uint32_t
inframe_nh_count()
{
	uint32_t n = 0;
	for (inframe_rnh *x = inframenh_list.first(); x != nullptr; x = inframe_nh_list::next(x))
		n++;
	return n;
}

uint32_t
inframe_normalize(uint32_t addr)
{
	// The three masks clear the same bits, 1 and 9 to 11; the shorter ones also cut off what lies
	// above the address. The two-byte word 0x4f1a becomes 0x4118.
	switch (wan_q922_len(addr)) {
	case 2:
		return addr & 0xf1fd;
	case 3:
		return addr & 0xfff1fd;
	default:
		return addr & ~0xe02u;
	}
}

uint32_t
inframe_overhead(const ifl *l, uint32_t addr)
{
	// These sums must agree with what inframe_setrewrite writes, or the MTU limits no longer fit
	// the real header. Two address bytes, control and protocol make 4; three need a pad byte and
	// four do not, so both make 6.
	uint32_t n = addr == 0 || wan_q922_len(addr) == 2 ? 4 : 6;
	return l->ifl_encaps == WAN_IFLE_PPP_FR ? n + 2 : n;
}

void
inframe_setrewrite(const ifl *l, fr_rewrite *rw, uint32_t addr)
{
	*rw = {};
	const int alen = wan_q922_len(addr);
	uint8_t *p = rw->hdr;
	for (int i = 0; i < alen; i++)
		*p++ = uint8_t(addr >> (8 * i));
	uint8_t *control = p;
	*p++ = FR_CONTROL;
	// A three-byte address takes a zero pad after the control byte, which brings the plain header
	// to an even 6 bytes.
	if (alen == 3)
		*p++ = 0x00;
	// PPP's NLPID 0xcf and the PPP protocol number of IPv4, 0x0021, stand where the single IP byte
	// would; these are the 2 extra bytes inframe_overhead adds.
	if (l->ifl_encaps == WAN_IFLE_PPP_FR) {
		*p++ = 0xcf;
		*p++ = 0x00;
		*p++ = 0x21;
	} else {
		*p++ = NLPID_IP;
	}
	// The IPv4 EtherType is written over bytes already laid down, so the length does not change:
	// with a two-byte address 18 41 03 cc becomes 18 41 08 00.
	if (l->ifl_encaps == WAN_IFLE_FR_ETHER) {
		control[0] = 0x08;
		control[1] = 0x00;
	}
	rw->len = uint8_t(p - rw->hdr);
	rw->set = 1;
}

rnh *
inframe_nhmake(int kind, iff *f, const uint8_t *dst, uint32_t index)
{
	rnh_output_t output;
	switch (kind) {
	case RNH_REJECT:
		output = in_reject_output;
		break;
	case RNH_UNICAST:
		// No header is written yet, so a unicast next hop discards until its maker has filled
		// fn_rw and installed inframe_output.
		output = discard_output;
		break;
	case RNH_RECEIVE:
		output = in_recv_output;
		break;
	case RNH_BCAST:
		output = in_bmcast_output;
		break;
	default:
		return nullptr;
	}
	const bool priv = f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rnh *nh = rnh_alloc2(sizeof(inframe_rnh), index, priv);
	if (nh == nullptr)
		return nullptr;
	inframe_rnh *n = inframe_of(nh);
	nh->rnh_type = uint8_t(kind);
	nh->rnh_output = output;
	nh->rnh_af = AF_INET_RT;
	nh->rnh_iff = f;
	// The socket address lies inside the next hop, so there is no separate allocation to release
	// with it.
	if (dst != nullptr) {
		n->fn_sin[0] = 16;
		n->fn_sin[1] = AF_INET_RT;
		memcpy(n->fn_sin + 4, dst, 4);
		nh->rnh_addr = n->fn_sin;
	}
	inframe_ifinit();
	inframenh_list.insert_head(n);
	return nh;
}

rnh *
inframe_nhalloc(int kind, iff *f, const uint8_t *dst, uint32_t index)
{
	rnh *nh = inframe_nhmake(kind, f, dst, index);
	if (nh != nullptr)
		rnh_attach(nh);
	return nh;
}

uint32_t
inframe_rewrite_addr(const fr_rewrite &rw)
{
	// Reads back the word inframe_setrewrite laid out lowest byte first: 18 41 gives 0x4118. An
	// all-zero, unwritten header counts as four bytes and gives 0.
	uint32_t addr = 0;
	const int alen = addr_len(rw);
	for (int i = 0; i < alen; i++)
		addr |= uint32_t(rw.hdr[i]) << (8 * i);
	return addr;
}

void
inframe_count_six(iff *f, const fr_rewrite &rw, int delta)
{
	count_six(f, rw, delta);
}

namespace {

// Off the list and out of the family's count: once per next hop.
void
unlist(rnh *nh)
{
	inframe_rnh *n = inframe_of(nh);
	// Cleared links mark a next hop that is already off. inframe_nhfree may follow inframe_nhdrop
	// for the same one, and a second pass would unlink it again and lower fi_six twice.
	if (n->fn_link.le_prev == nullptr)
		return;
	if (nh->rnh_type == RNH_UNICAST)
		count_six(nh->rnh_iff, n->fn_rw, -1);
	inframe_nh_list::remove(n);
	n->fn_link = {};
}

} // namespace

void
inframe_nhfree(rnh *nh)
{
	unlist(nh);
	rnh_derived_detach(nh->rnh_index);
	rnh_free(nh);
}

void
inframe_nhdrop(rnh *nh)
{
	unlist(nh);
	rnh_derived_detach(nh->rnh_index);
	// The address is part of the record, so the pointer is only cleared, not freed.
	nh->rnh_addr = nullptr;
	rnh_detach(nh);
}

namespace {

// The point-to-point family's next hop: on the binding's list with the
// unit's DLCI header.
rnh *
family_nh_make(iff *f, uint32_t index)
{
	rnh *nh = inframe_nhmake(RNH_UNICAST, f, nullptr, index);
	if (nh != nullptr) {
		inframe_of(nh)->fn_rw = in_frame_of(f)->fi_rw;
		// Counted here because unlist takes a unicast next hop's header off the count again.
		count_six(f, in_frame_of(f)->fi_rw, 1);
	}
	return nh;
}

constexpr iff_nh_kind FR_FAMILY_NH = {AF_INET_RT, 0, family_nh_make, unlist};

} // namespace

int
inframe_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out)
{
	if (tag != nullptr)
		return in_media_labelled_request(inframe_nhrequest, f, op, type, index, gw, tag, out);
	*out = nullptr;
	// A multipoint family has no single DLCI that one family next hop could carry.
	if (type != RNH_UNICAST || f->iff_ifl == nullptr || !point_to_point(f->iff_ifl))
		return EOPNOTSUPP;
	if (iff_nh_op_bad(op))
		return EINVAL;
	return iff_nh_get(f, &in_frame_of(f)->in.ii_nh, FR_FAMILY_NH, index, inframe_output, out);
}

int
inframe_output(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	// A false return means the packet is no longer ours, even when e is 0 because forwarding or a
	// feature took it.
	if (int e = 0; !in_media_out_ready(f, nh, m, flags, false, &e))
		return e;
	const fr_rewrite &rw = inframe_of(nh)->fn_rw;
	return in_media_send(f, m, flags, rw.hdr, rw.len, true);
}

int
inframe_moutput(iff *f, mbuf *m, rnh *)
{
	// With many DLCIs there is no one header to send behind; the packet is consumed on this error
	// too.
	if (f->iff_ifl == nullptr || !point_to_point(f->iff_ifl)) {
		m_freem(m);
		return EPROTONOSUPPORT;
	}
	if (int e = 0; !in_media_out_ready(f, nullptr, m, 0, false, &e))
		return e;
	const fr_rewrite &rw = in_frame_of(f)->fi_rw;
	return in_media_send(f, m, 2, rw.hdr, rw.len, true);
}

int
inframe_getrewrite(rnh *nh, int kind, void *out)
{
	if (nh->rnh_type != RNH_UNICAST)
		return 0;
	const fr_rewrite &rw = inframe_of(nh)->fn_rw;
	auto **o = static_cast<const uint8_t **>(out);
	switch (kind) {
	case 0:
		if (o != nullptr)
			*o = rw.hdr;
		return rw.len;
	case 2: {
		if (o == nullptr || !rw.set)
			return 0;
		*o = rw.hdr;
		return addr_len(rw);
	}
	case IFFP_GETREPLICATION: {
		static uint8_t rec[76];
		iff *f = nh->rnh_iff;
		ifl *l = f != nullptr ? f->iff_ifl : nullptr;
		if (l == nullptr || !rw.set)
			return 0;
		const uint32_t addr = inframe_rewrite_addr(rw);
		const int alen = addr_len(rw);
		const uint32_t chan = fr_dlci_get_chan(l->ifl_ifd, addr);
		if (chan == 0xFFFF)
			kern_log(LOG_WARNING, "%s: Couldn't find channel for dlci %x",
			    l->ifl_ifd->ifd_name, addr);
		// An unknown channel shortens the record but does not withhold it: a two-byte address
		// makes 16 bytes with the channel and 14 without.
		const int slen = chan == 0xFFFF ? 0 : 2;
		memset(rec, 0, sizeof rec);
		rec[0] = uint8_t(12 + alen + slen);
		rec[1] = 18;
		rec[8] = WAN_SDL_FR;
		rec[10] = uint8_t(alen);
		rec[11] = uint8_t(slen);
		memcpy(rec + 12, rw.hdr, size_t(alen));
		if (slen != 0) {
			rec[12 + alen] = uint8_t(chan >> 8);
			rec[13 + alen] = uint8_t(chan);
		}
		if (o != nullptr)
			*o = rec;
		return rec[0];
	}
	}
	return 0;
}

int
in_fr_ifchange(iff *f, uint32_t mask, uint32_t)
{
	if (!(mask & 0x4) || f->iff_ifl == nullptr)
		return 0;
	const ifl *l = f->iff_ifl;
	const uint32_t dev = wan_ifd_mtu(l->ifl_ifd), over = inframe_overhead(l, unit_addr(l));
	const uint32_t limit = dev > over ? dev - over : 0;
	// The MTU is only lowered here, never raised: if the device drops to 1500 with an overhead of
	// 4, a family at 1500 goes to 1496, while one at 1400 stays.
	if (f->iff_mtu > limit)
		(void)in_iffchange(f, limit, uint32_t(f->iff_flags), uint32_t(f->iff_flags >> 32));
	return 0;
}

namespace {

bool
ppp_unit(const ifl *l)
{
	return l->ifl_encaps == WAN_IFLE_PPP_FR;
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	uint32_t mtu;
	if (int e = mtu_for(l, rq->mtu, &mtu))
		return e;
	iff *nf = nullptr;
	if (int e = in_iff_config_add(l, &in_frame_procs, rq, mtu, filter, &nf,
	    sizeof(in_frame_iff)))
		return e;
	if (ppp_unit(l) && !in_is_state_replica())
		nf->iff_flags |= IFFF_HARDDOWN;
	inframe_iff_ready(nf, unit_addr(l));
	*out = nf;
	return 0;
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	uint32_t requested = rq->mtu;
	// With no MTU in the request and none set on the family, a PPP unit takes uppp_mtu's value;
	// should that be 0, mtu_for falls back to the device's.
	if (ppp_unit(l) && requested == 0 && !(f->iff_flags & IFFF_MTU_SET))
		requested = uppp_mtu(l);
	uint32_t mtu;
	if (int e = mtu_for(l, requested, &mtu))
		return e;
	in_iff_config_change(f, rq, mtu, filter);
	return 0;
}

void
remove(ifl *l, iff *f)
{
	// The family next hop goes first, since unlist still writes fi_six in the record that is freed
	// at the end.
	inframe_iff_release(f);
	if (ppp_unit(l))
		uppp_iff_cleanup(f);
	iff_detach(f);
	free(f, M_IFFAMILY);
}

} // namespace

void
inframe_iff_ready(iff *f, uint32_t addr)
{
	const ifl *l = f->iff_ifl;
	in_frame_iff *fi = in_frame_of(f);
	if (point_to_point(l)) {
		inframe_setrewrite(l, &fi->fi_rw, addr);
		// The family's own header counts as well as its next hops. With a plain three-byte DLCI
		// fi_six is 1 here, 2 once the family next hop exists, and 1 again after that goes.
		count_six(f, fi->fi_rw, 1);
	}
	inframe_ifinit();
}

void
inframe_iff_release(iff *f)
{
	iff_nh_drop(&in_frame_of(f)->in.ii_nh, FR_FAMILY_NH);
}

int
in_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {add, change, remove, ppp_unit};
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

} // namespace kernel
