// The transmit side of TCP/IP header compression and the state's set-up.

#include "net/slcompress.h"
#include "net/slcompress_wire.h"
#include "sys/endian.h"
#include "sys/systm.h"

namespace kernel {

void
sl_compress_init(slcompress *comp, int max_slot)
{
	if (max_slot < 0 || max_slot > MAX_STATES - 1) {
		memset(comp, 0, sizeof(*comp));
		max_slot = MAX_STATES - 1;
	} else {
		memset(comp->tstate, 0, sizeof(comp->tstate));
		memset(comp->rstate, 0, sizeof(comp->rstate));
	}
	// Slot 0 is the ring's last and so the first to be taken.
	for (int i = max_slot; i > 0; i--) {
		comp->tstate[i].cs_id = uint8_t(i);
		comp->tstate[i].cs_next = &comp->tstate[i - 1];
	}
	comp->tstate[0].cs_id = 0;
	comp->tstate[0].cs_next = &comp->tstate[max_slot];
	for (int i = 0; i < MAX_STATES; i++)
		comp->rstate[i].cs_id = uint8_t(i);
	comp->last_cs = &comp->tstate[0];
	comp->last_recv = SL_NO_CID;
	comp->last_xmit = SL_NO_CID;
	comp->flags |= SLF_TOSS;
}

namespace {

// One delta: 1-255 in a byte, anything else (0 included, where the field
// may not change by zero) as a zero byte and two bytes.
uint8_t *
vj_encode(uint8_t *cp, uint16_t v, bool zero_long)
{
	if (v >= 256 || (zero_long && v == 0)) {
		*cp++ = 0;
		be16_put(cp, v);
		return cp + 2;
	}
	*cp++ = uint8_t(v);
	return cp;
}

bool
same_connection(const uint8_t *ip, const uint8_t *th, const cstate *cs)
{
	const uint8_t *sip = cs->cs_hdr;
	if (cs->cs_hlen == 0)
		return false;
	const uint8_t *sth = sip + vj_ip_hlen(sip);
	return memcmp(ip + VJ_IP_SRC, sip + VJ_IP_SRC, 8) == 0 &&
	    memcmp(th + VJ_TH_SPORT, sth + VJ_TH_SPORT, 4) == 0;
}

} // namespace

u_int
sl_compress_tcp(mbuf *m, uint8_t *ip, slcompress *comp, int compress_cid)
{
	if (m->len < 40 || (ip[0] >> 4) != 4 || ip[VJ_IP_PROTO] != VJ_IPPROTO_TCP)
		return TYPE_IP;
	if ((be16_get(ip + VJ_IP_OFF) & 0x3fff) != 0)
		return TYPE_IP;
	int iphlen = vj_ip_hlen(ip);
	if (iphlen < 20 || iphlen + 20 > m->len)
		return TYPE_IP;
	uint8_t *th = ip + iphlen;
	if ((th[VJ_TH_FLAGS] & (VJ_TH_SYN | VJ_TH_FIN | VJ_TH_RST | VJ_TH_ACK_FLAG)) != VJ_TH_ACK_FLAG)
		return TYPE_IP;
	int thlen = vj_th_hlen(th);
	int hlen = iphlen + thlen;
	if (thlen < 20 || hlen > m->len)
		return TYPE_IP;

	comp->sls_packets++;
	// Search the ring from the most recent slot; a hit moves to the front,
	// a miss takes the least recent slot.
	cstate *lastcs = comp->last_cs;
	cstate *lcs = lastcs;
	cstate *cs = lastcs->cs_next;
	bool found = false;
	for (;;) {
		comp->sls_searches++;
		if (same_connection(ip, th, cs)) {
			found = true;
			break;
		}
		if (cs == lastcs)
			break;
		lcs = cs;
		cs = cs->cs_next;
	}
	if (!found) {
		comp->sls_misses++;
		comp->last_cs = lcs;
		goto uncompressed;
	}
	if (cs == lastcs) {
		comp->last_cs = lcs;
	} else if (cs != lastcs->cs_next) {
		lcs->cs_next = cs->cs_next;
		cs->cs_next = lastcs->cs_next;
		lastcs->cs_next = cs;
	}

	{
		const uint8_t *sip = cs->cs_hdr;
		int siphlen = vj_ip_hlen(sip);
		const uint8_t *sth = sip + siphlen;
		// Fields the compressed form cannot carry.
		if (memcmp(ip, sip, 2) != 0 || memcmp(ip + VJ_IP_OFF, sip + VJ_IP_OFF, 4) != 0 ||
		    siphlen != iphlen || th[VJ_TH_OFF] != sth[VJ_TH_OFF] ||
		    ((th[VJ_TH_FLAGS] ^ sth[VJ_TH_FLAGS]) & ~(VJ_TH_PUSH | VJ_TH_URG)) != 0 ||
		    memcmp(ip + 20, sip + 20, size_t(iphlen - 20)) != 0 ||
		    memcmp(th + 20, sth + 20, size_t(thlen - 20)) != 0)
			goto uncompressed;

		uint8_t new_seq[16];
		uint8_t *cp = new_seq;
		uint8_t changes = 0;
		if (th[VJ_TH_FLAGS] & VJ_TH_URG) {
			cp = vj_encode(cp, be16_get(th + VJ_TH_URP), true);
			changes |= NEW_U;
		} else if (be16_get(th + VJ_TH_URP) != be16_get(sth + VJ_TH_URP)) {
			goto uncompressed;
		}
		uint16_t dwin = uint16_t(be16_get(th + VJ_TH_WIN) - be16_get(sth + VJ_TH_WIN));
		if (dwin != 0) {
			cp = vj_encode(cp, dwin, false);
			changes |= NEW_W;
		}
		uint32_t dack = be32_get(th + VJ_TH_ACK) - be32_get(sth + VJ_TH_ACK);
		uint32_t dseq = be32_get(th + VJ_TH_SEQ) - be32_get(sth + VJ_TH_SEQ);
		if (dack > 0xffff || dseq > 0xffff)
			goto uncompressed;
		if (dack != 0) {
			cp = vj_encode(cp, uint16_t(dack), false);
			changes |= NEW_A;
		}
		if (dseq != 0) {
			cp = vj_encode(cp, uint16_t(dseq), false);
			changes |= NEW_S;
		}
		// The previous packet's data length.
		uint32_t prev_data = uint32_t(be16_get(sip + VJ_IP_LEN) - cs->cs_hlen) & 0xffff;
		// The receiver keeps the saved urgent flag through the special
		// forms, so one that is now clear needs the explicit deltas.
		bool special_ok = (sth[VJ_TH_FLAGS] & VJ_TH_URG) == 0;
		switch (changes) {
		case 0:
			// A repeated header is sent whole, unless it follows a bare
			// acknowledgement with the same numbers (the first data of a
			// window's worth after it).
			if (be16_get(ip + VJ_IP_LEN) != be16_get(sip + VJ_IP_LEN) &&
			    be16_get(sip + VJ_IP_LEN) == cs->cs_hlen)
				break;
			goto uncompressed;
		case SPECIAL_I:
		case SPECIAL_D:
			goto uncompressed;
		case NEW_S | NEW_A:
			if (special_ok && dseq == dack && dseq == prev_data) {
				changes = SPECIAL_I;
				cp = new_seq;
			}
			break;
		case NEW_S:
			if (special_ok && dseq == prev_data) {
				changes = SPECIAL_D;
				cp = new_seq;
			}
			break;
		}
		uint16_t did = uint16_t(be16_get(ip + VJ_IP_ID) - be16_get(sip + VJ_IP_ID));
		if (did != 1) {
			cp = vj_encode(cp, did, true);
			changes |= NEW_I;
		}
		if (th[VJ_TH_FLAGS] & VJ_TH_PUSH)
			changes |= TCP_PUSH_BIT;
		uint16_t sum = be16_get(th + VJ_TH_SUM);
		memcpy(cs->cs_hdr, ip, size_t(hlen));
		cs->cs_hlen = uint16_t(hlen);

		// The compressed header ends where the TCP header ended.
		int ndelta = int(cp - new_seq);
		bool with_cid = compress_cid == 0 || comp->last_xmit != cs->cs_id;
		int clen = ndelta + 3 + (with_cid ? 1 : 0);
		uint8_t *out = ip + hlen - clen;
		*out++ = uint8_t(changes | (with_cid ? NEW_C : 0));
		if (with_cid)
			*out++ = cs->cs_id;
		be16_put(out, sum);
		memcpy(out + 2, new_seq, size_t(ndelta));
		comp->last_xmit = cs->cs_id;
		m->data += hlen - clen;
		m->len -= hlen - clen;
		comp->sls_compressed++;
		return TYPE_COMPRESSED_TCP;
	}

uncompressed:
	memcpy(cs->cs_hdr, ip, size_t(hlen));
	cs->cs_hlen = uint16_t(hlen);
	ip[VJ_IP_PROTO] = cs->cs_id;
	comp->last_xmit = cs->cs_id;
	return TYPE_UNCOMPRESSED_TCP;
}

} // namespace kernel
