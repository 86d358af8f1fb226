#pragma once
// The statistics TLVs a media module writes into a device's statistics
// buffer: a writer that never runs past the buffer, and the counter blocks
// and queue arrays every module reports the same way.

#include "net/if_stats.h"
#include "net/if_wan_media.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// TLVs {u16 type, u16 length with the header, value} in host order, each
// on a 4-byte boundary, never past the buffer: a block that does not fit
// marks the writer full and writes nothing more.
struct tlv_writer {
	uint8_t *buf;
	uint32_t room;
	uint32_t len = 0;
	bool full = false;

	uint8_t *open(uint16_t type, uint32_t vlen)
	{
		const uint32_t tlen = 4 + vlen;
		const uint32_t step = (tlen + 3u) & ~3u;
		if (full || tlen > 0xffff || step > room - len) {
			full = true;
			return nullptr;
		}
		uint8_t *p = buf + len;
		const uint16_t l16 = uint16_t(tlen);
		memcpy(p, &type, 2);
		memcpy(p + 2, &l16, 2);
		memset(p + 4 + vlen, 0, step - tlen);
		len += step;
		return p + 4;
	}
	void put(uint16_t type, const void *v, uint32_t vlen)
	{
		if (uint8_t *p = open(type, vlen))
			memcpy(p, v, vlen);
	}
};

// Points a reply at a statistics buffer written as stats bytes of
// statistics TLVs followed by state TLVs, total bytes in all.
inline void
stat_desc_publish(if_stats_desc *desc, const void *buffer, uint32_t stats, uint32_t total)
{
	auto *buf = static_cast<const uint8_t *>(buffer);
	desc->a = buf;
	desc->a_len = uint16_t(stats);
	desc->b = buf + stats;
	desc->b_len = uint16_t(total - stats);
	desc->tlv = buf;
	desc->tlv_len = uint16_t(total);
}

// A counter block as readers see it: its counters, with the places of its
// array and record pointers zeroed (addresses stay in the kernel).
inline void
put_counters(tlv_writer &w, uint16_t type, const if_pfe_counters &c)
{
	if_pfe_counters copy = c;
	copy.pc_egress = copy.pc_chassis = copy.pc_remaining = copy.pc_ingress = nullptr;
	copy.pc_lsi = nullptr;
	w.put(type, &copy, sizeof(copy));
}

// A current/baseline pair of queue arrays. Both or neither must be there,
// with the same count.
inline bool
put_queue_pair(tlv_writer &w, uint16_t type, const if_pfe_qarray *cur, const if_pfe_qarray *base)
{
	if (cur == nullptr && base == nullptr)
		return true;
	const int n_cur = cur != nullptr ? cur->qa_n : -1, n_base = base != nullptr ? base->qa_n : -1;
	if (n_cur != n_base) {
		kern_log(LOG_CRIT, "inconsistent number of queues in PFE statistics, %d, %d\n", n_cur,
		    n_base);
		return false;
	}
	w.put(type, cur, if_pfe_qarray_len(cur->qa_n));
	w.put(uint16_t(type + 1), base, if_pfe_qarray_len(base->qa_n));
	return true;
}

// The extra record of the two counter blocks (TLVs 154 and 155), each
// when its block has one.
inline void
put_lsi_pair(tlv_writer &w, const if_pfe_counters &cur, const if_pfe_counters &base)
{
	if (cur.pc_lsi != nullptr)
		w.put(154, cur.pc_lsi, sizeof(*cur.pc_lsi));
	if (base.pc_lsi != nullptr)
		w.put(155, base.pc_lsi, sizeof(*base.pc_lsi));
}

// The spanning-tree traffic TLVs of the port with that STP index (none
// for 0 or an index without a record); too little room marks the writer
// full.
void put_stp_traffic_stats(tlv_writer &w, uint16_t stp_index);

// The encapsulation statistics of a device: PPP kinds (device
// encapsulations 4, 6, 17, 25, 26, 27, 29) the record of the first
// unit, frame-relay kinds (5, 10, 18, 28, 39, 48-50, 65-67) that of the
// device; controllers none. Whether there are any; op 6 zeroes their
// counters instead.
bool if_pfe_encap_stats(ifd *d, int op, wan_encap_stats *out);
// The device's LMI statistics (WAN_LMI_STATS_LEN bytes) or null; op 6
// zeroes them instead.
const void *if_pfe_lmi_stats(ifd *d, int op);
// The frame-relay encapsulations that report LMI statistics.
bool if_pfe_lmi_encaps(uint16_t encaps);
// What every media module writes after its own counters: TLV 31 (the
// encapsulation statistics) and, on the LMI encapsulations, TLV 144
// (the LMI statistics), each when the device has them; and their clear.
void put_encap_stats(tlv_writer &w, ifd *d);
void if_pfe_clear_encap_stats(ifd *d);
// The counters a device of one traffic channel reports first: TLVs 6
// and 7 (its counter blocks), 31 and 144, then 110 and 111 (the queues).
// False when the two blocks disagree on their queues.
struct if_pfe_context;
bool put_device_counters(tlv_writer &w, ifd *d, const if_pfe_context *c);
// The end of a device's statistics TLVs in its buffer, the first stats
// bytes the statistics group: -1 (logged) when they did not fit, else
// the buffer checked under NAME and the reply pointed at both groups.
int stat_tlvs_publish(ifd *d, const char *name, if_pfe_context *c, const tlv_writer &w,
    uint32_t stats, if_stats_desc *desc);
// A media module's device statistics once its round is done: a clear
// (op 6) runs clear(); a get (4, 5) writes both groups into the buffer
// through put(w, &stats) (false: -1), stats the statistics group's
// length, and publishes them; other operations 0.
template <class Clear, class Put>
int
stat_tlvs_op(ifd *d, const char *name, if_pfe_context *c, int op, if_stats_desc *desc,
    Clear clear, Put put)
{
	if (op == RTM_CLEAR) {
		clear();
		return 0;
	}
	if (op != RTM_GET && op != RTM_GETNEXT)
		return 0;
	tlv_writer w{static_cast<uint8_t *>(c->pc_stat_tlv), c->pc_stat_tlv_len};
	uint32_t stats = 0;
	if (!put(w, &stats))
		return -1;
	return stat_tlvs_publish(d, name, c, w, stats, desc);
}

} // namespace kernel
