// The receive side of TCP/IP header compression. Every byte read comes
// from the wire: each read is checked against the packet, a compressed
// header may name only a connection an uncompressed packet has set up,
// and the rebuilt header is made in a scratch copy, so a refused packet
// leaves the slot as it was and the link tossing until an explicit id.

#include "net/slcompress.h"
#include "net/slcompress_wire.h"
#include "sys/endian.h"
#include "sys/in_cksum.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A cursor over the compressed header.
struct vj_reader {
	const uint8_t *p;
	const uint8_t *end;
	bool bad;

	uint8_t byte()
	{
		if (p >= end) {
			bad = true;
			return 0;
		}
		return *p++;
	}
	uint16_t delta()
	{
		uint8_t b = byte();
		if (b != 0)
			return b;
		uint16_t hi = byte();
		return uint16_t(hi << 8 | byte());
	}
};

struct vj_decoded {
	int consumed;
	uint8_t cid;
	uint16_t hlen;
	uint8_t hdr[MAX_HDR];
};

int
vj_refuse(slcompress *comp)
{
	comp->flags |= SLF_TOSS;
	comp->sls_errorin++;
	return -1;
}

// 0: decoded into d; -1: refused (counted); -2: tossed (counted).
int
vj_decode(const uint8_t *buf, int buflen, int total, u_int type, slcompress *comp, vj_decoded *d)
{
	if (buflen < 0 || total < buflen)
		return vj_refuse(comp);
	if (type == TYPE_UNCOMPRESSED_TCP) {
		if (buflen < 20)
			return vj_refuse(comp);
		uint8_t cid = buf[VJ_IP_PROTO];
		int iphlen = vj_ip_hlen(buf);
		if (cid >= MAX_STATES || (buf[0] >> 4) != 4 || iphlen < 20 || buflen < iphlen + 20)
			return vj_refuse(comp);
		int thlen = vj_th_hlen(buf + iphlen);
		int hlen = iphlen + thlen;
		if (thlen < 20 || hlen > buflen || hlen > MAX_HDR)
			return vj_refuse(comp);
		d->consumed = 0;
		d->cid = cid;
		d->hlen = uint16_t(hlen);
		memcpy(d->hdr, buf, size_t(hlen));
		d->hdr[VJ_IP_PROTO] = VJ_IPPROTO_TCP;
		return 0;
	}
	if (type != TYPE_COMPRESSED_TCP)
		return vj_refuse(comp);

	comp->sls_compressedin++;
	vj_reader r = {buf, buf + buflen, false};
	uint8_t changes = r.byte();
	uint8_t cid = comp->last_recv;
	if (changes & NEW_C) {
		cid = r.byte();
		if (r.bad || cid >= MAX_STATES)
			return vj_refuse(comp);
	} else if (comp->flags & SLF_TOSS) {
		comp->sls_tossed++;
		return -2;
	}
	if (r.bad || cid >= MAX_STATES)
		return vj_refuse(comp);
	const cstate *cs = &comp->rstate[cid];
	if (cs->cs_hlen == 0)
		return vj_refuse(comp);

	memcpy(d->hdr, cs->cs_hdr, cs->cs_hlen);
	uint8_t *ip = d->hdr;
	uint8_t *th = ip + vj_ip_hlen(ip);
	uint16_t sum = uint16_t(r.byte() << 8);
	sum = uint16_t(sum | r.byte());
	be16_put(th + VJ_TH_SUM, sum);
	if (changes & TCP_PUSH_BIT)
		th[VJ_TH_FLAGS] |= VJ_TH_PUSH;
	else
		th[VJ_TH_FLAGS] &= uint8_t(~VJ_TH_PUSH);

	uint32_t prev_data = uint32_t(be16_get(ip + VJ_IP_LEN) - cs->cs_hlen) & 0xffff;
	switch (changes & SPECIALS_MASK) {
	case SPECIAL_I:
		be32_put(th + VJ_TH_ACK, be32_get(th + VJ_TH_ACK) + prev_data);
		be32_put(th + VJ_TH_SEQ, be32_get(th + VJ_TH_SEQ) + prev_data);
		break;
	case SPECIAL_D:
		be32_put(th + VJ_TH_SEQ, be32_get(th + VJ_TH_SEQ) + prev_data);
		break;
	default:
		if (changes & NEW_U) {
			th[VJ_TH_FLAGS] |= VJ_TH_URG;
			be16_put(th + VJ_TH_URP, r.delta());
		} else {
			th[VJ_TH_FLAGS] &= uint8_t(~VJ_TH_URG);
		}
		if (changes & NEW_W)
			be16_put(th + VJ_TH_WIN, uint16_t(be16_get(th + VJ_TH_WIN) + r.delta()));
		if (changes & NEW_A)
			be32_put(th + VJ_TH_ACK, be32_get(th + VJ_TH_ACK) + r.delta());
		if (changes & NEW_S)
			be32_put(th + VJ_TH_SEQ, be32_get(th + VJ_TH_SEQ) + r.delta());
		break;
	}
	uint16_t did = (changes & NEW_I) ? r.delta() : 1;
	be16_put(ip + VJ_IP_ID, uint16_t(be16_get(ip + VJ_IP_ID) + did));
	if (r.bad)
		return vj_refuse(comp);

	int consumed = int(r.p - buf);
	int iplen = total - consumed + cs->cs_hlen;
	if (iplen > 0xffff)
		return vj_refuse(comp);
	be16_put(ip + VJ_IP_LEN, uint16_t(iplen));
	ip[VJ_IP_SUM] = ip[VJ_IP_SUM + 1] = 0;
	in_cksum_state st = {0, false};
	in_cksum_add(&st, ip, vj_ip_hlen(ip));
	uint16_t ipsum = in_cksum_finish(&st);
	memcpy(ip + VJ_IP_SUM, &ipsum, 2);

	d->consumed = consumed;
	d->cid = cid;
	d->hlen = cs->cs_hlen;
	return 0;
}

cstate *
vj_commit(slcompress *comp, const vj_decoded *d, u_int type)
{
	cstate *cs = &comp->rstate[d->cid];
	memcpy(cs->cs_hdr, d->hdr, d->hlen);
	cs->cs_hlen = d->hlen;
	comp->last_recv = d->cid;
	comp->flags &= uint16_t(~SLF_TOSS);
	if (type == TYPE_UNCOMPRESSED_TCP)
		comp->sls_uncompressedin++;
	return cs;
}

} // namespace

int
sl_uncompress_tcp_core(uint8_t *buf, int buflen, int total, u_int type, slcompress *comp,
    uint8_t **hdrp, u_int *hlenp)
{
	vj_decoded d;
	if (vj_decode(buf, buflen, total, type, comp, &d) != 0)
		return -1;
	cstate *cs = vj_commit(comp, &d, type);
	if (type == TYPE_UNCOMPRESSED_TCP)
		buf[VJ_IP_PROTO] = VJ_IPPROTO_TCP;
	*hdrp = cs->cs_hdr;
	*hlenp = cs->cs_hlen;
	return d.consumed;
}

int
sl_uncompress_tcp(uint8_t **bufp, int len, u_int type, slcompress *comp, int headroom)
{
	uint8_t *buf = *bufp;
	vj_decoded d;
	if (vj_decode(buf, len, len, type, comp, &d) != 0)
		return 0;
	if (type == TYPE_UNCOMPRESSED_TCP) {
		vj_commit(comp, &d, type);
		buf[VJ_IP_PROTO] = VJ_IPPROTO_TCP;
		return len;
	}
	// The data moves down to a 4-byte boundary and the header goes in
	// front of it; both must stay inside the caller's buffer.
	uint8_t *data = buf + d.consumed;
	int dlen = len - d.consumed;
	int shift = int(reinterpret_cast<uintptr_t>(data) & 3);
	if (headroom < 0 || d.hlen + shift - d.consumed > headroom) {
		vj_refuse(comp);
		return 0;
	}
	vj_commit(comp, &d, type);
	if (shift != 0 && dlen > 0)
		memmove(data - shift, data, size_t(dlen));
	data -= shift;
	uint8_t *start = data - d.hlen;
	memcpy(start, d.hdr, d.hlen);
	*bufp = start;
	return dlen + d.hlen;
}

} // namespace kernel
