// Statistics and device information of the services, monitoring, PIC-peer,
// PPPoE and secure-tunnel devices: one statistics path whose questions and
// extra TLVs depend on the module that made the device.

#include "netpfe/if/if_pfe_svc_dev.h"

#include "net/if_stats.h"
#include "net/net_request.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Answers statistics requests for six kinds of device and fills in their device information, both
// as TLVs. A counter request goes to the unit when one is given and otherwise to svc_ifdstat,
// which gathers fresh figures through ask and then hands stat_tlvs_op two callbacks, one that
// copies and clears counters and one that writes TLVs. The member number kept with the device must
// match the entry point used, and it picks the row that steers the questions and the TLVs. Both
// callbacks work on the same context, where current counters stand beside saved ones.
constexpr uint16_t TLV_DEVOPTS = 4, TLV_ADDR = 5, TLV_COUNTERS = 6, TLV_COUNTERS_BASE = 7,
    TLV_QUEUES = 110, TLV_ALARMS = 115, TLV_HEALTH = 142, TLV_MS_IMAGE = 93, TLV_MS_EXT = 138,
    TLV_REMAINING = 171;
constexpr uint32_t PFESTAT_WORD = 68;

struct member_stats {
	const char *name;	// of the device statistics function
	const char *timeout;
	bool quarn, lcc;	// questions besides the device's own
	bool encap;		// TLV 31
};

// Indexed by svc_member, so the rows must stand in the order of that enumeration; the assertion
// below checks only their number. A misplaced row would give a device another member's questions
// and TLVs without any error.
const member_stats members[] = {
	{"if_pfe_services_ifdstat", "if_pfe_services_ifdstat: timed out\n", true, true, true},
	{"if_pfe_monitor_ifdstat", "if_pfe_monitor_ifdstat: timed out\n", true, true, true},
	{"if_pfe_picpeer_ifdstat", "if_pfe_picpeer_ifdstat: timed out\n", true, true, true},
	{"if_pfe_pppoe_ifdstat", "if_pfe_pppoe_ifdstat: timed out\n", true, false, false},
	{"if_pfe_st_ifdstat", "if_pfe_st_ifdstat: timed out\n", false, false, false},
	{"if_pfe_ovmk_ifdstat", "if_pfe_ovmk_ifdstat: timed out\n", true, true, true},
};
static_assert(sizeof(members) / sizeof(members[0]) == SVC_OVMK + 1);

// Adds up to three questions to one request and stops at the first error. The PPPoE row, for
// example, leads to two questions and the secure-tunnel row to the device's own alone.
int
ask(ifd *d, const member_stats &m, pfestat_req *req)
{
	if (m.quarn)
		if (int e = if_msg_ifd_quarn_stats(d, req))
			return e;
	if (int e = if_msg_ifd_stats(d, req))
		return e;
	return m.lcc ? if_msg_ifd_lcc_stats(d, req) : 0;
}

// An absent array yields no TLV at all; a present one is sized by its own count, qa_n.
void
put_queues(tlv_writer &w, uint16_t type, const if_pfe_qarray *q)
{
	if (q != nullptr)
		w.put(type, q, if_pfe_qarray_len(q->qa_n));
}

bool
put_counters_part(tlv_writer &w, ifd *d, const if_pfe_svc_device *s, const member_stats &m)
{
	const if_pfe_context *c = &s->sd_ctx;
	if (m.encap) {
		if (!put_device_counters(w, d, c))
			return false;
	} else {
		put_counters(w, TLV_COUNTERS, c->pc_cur);
		put_counters(w, TLV_COUNTERS_BASE, c->pc_saved);
		if (!put_queue_pair(w, TLV_QUEUES, c->pc_cur.pc_egress, c->pc_saved.pc_egress))
			return false;
	}
	// Only monitoring devices add these two, type 171 for the current array and 172 for the saved
	// one.
	if (s->sd_member == SVC_MONITOR) {
		put_queues(w, TLV_REMAINING, c->pc_cur.pc_remaining);
		put_queues(w, uint16_t(TLV_REMAINING + 1), c->pc_saved.pc_remaining);
	}
	return true;
}

int
svc_ifdstat(ifd *d, svc_member expected, int op, int kind, if_stats_desc *desc)
{
	if_pfe_svc_device *s = if_pfe_svc_of(d);
	// The row is chosen by the entry point and not by the device, so a device of another member is
	// turned away here with -1.
	if (s == nullptr || s->sd_member != expected || s->sd_ctx.pc_stat_tlv == nullptr)
		return -1;
	const member_stats &m = members[expected];
	// A clear works on the figures already held, and so does the kernel kind on a secure tunnel.
	// In the other cases a failed refresh ends the request before any TLV is written.
	if (op != RTM_CLEAR && !(expected == SVC_ST && kind == IFSTAT_KIND_KERNEL)) {
		if (int e = ifd_pfestat_refresh(d, &s->sd_stat_time, m.timeout,
		        [d, &m](pfestat_req *req) { return ask(d, m, req); }, PFESTAT_WORD))
			return e;
	}
	return stat_tlvs_op(d, m.name, &s->sd_ctx, op, desc,
	    [d, s, &m] {
		    if_pfe_copy_counters(d, &s->sd_ctx.pc_cur, &s->sd_ctx.pc_saved);
		    // PPPoE has no encapsulation TLV in its row, yet its encapsulation statistics are
		    // still cleared; of the six members only the secure tunnel is left out.
		    if (m.encap || s->sd_member == SVC_PPPOE)
			    if_pfe_clear_encap_stats(d);
	    },
	    [d, s, &m](tlv_writer &w, uint32_t *stats) {
		    if (!put_counters_part(w, d, s, m))
			    return false;
		    *stats = w.len;
		    // The length was stored in *stats just before this, so the address, alarms and health
		    // lie beyond the statistics part. New counters belong above that point.
		    w.put(TLV_ADDR, s->sd_ctx.pc_addr, sizeof(s->sd_ctx.pc_addr));
		    if (const services_state *st = s->sd_services) {
			    w.put(TLV_ALARMS, &st->ss_alarms, sizeof(st->ss_alarms));
			    w.put(TLV_HEALTH, &st->ss_health, sizeof(st->ss_health));
		    }
		    return true;
	    });
}

// Services, monitoring and PIC peer: kinds 0 and 2 the counters, 3 the
// traffic counters.
int
ms_stat(ifd *d, svc_member who, int op, ifl *l, int kind, if_stats_desc *desc)
{
	// The traffic counters are the device's even when a unit is given, as l is not looked at for
	// that kind.
	switch (kind) {
	case IFSTAT_KIND_ALL:
	case IFSTAT_KIND_MEDIA:
		if (l != nullptr)
			return if_pfe_iflstat(d, op, l, nullptr, desc);
		return svc_ifdstat(d, who, op, kind, desc);
	case IFSTAT_KIND_BASE:
		return ifd_get_traffic_stats(nullptr, op, desc, d);
	default:
		return -1;
	}
}

// PPPoE and secure tunnel: kinds 0 to 3 alike.
int
soft_stat(ifd *d, svc_member who, int op, ifl *l, int kind, if_stats_desc *desc)
{
	if (kind < IFSTAT_KIND_ALL || kind > IFSTAT_KIND_BASE)
		return -1;
	if (l != nullptr)
		return if_pfe_iflstat(d, op, l, nullptr, desc);
	return svc_ifdstat(d, who, op, kind, desc);
}

} // namespace

// Each member's statistics by kind (through by_kind) and of its device.
#define SVC_STAT_ENTRIES(stem, member, by_kind)                                        \
	int if_pfe_##stem##_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc) \
	{                                                                              \
		return by_kind(d, member, op, l, kind, desc);                          \
	}                                                                              \
	int if_pfe_##stem##_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)      \
	{                                                                              \
		return svc_ifdstat(d, member, op, kind, desc);                         \
	}
// Each line defines two functions. The _ifdstat one goes straight to svc_ifdstat, so it takes no
// unit and skips the kind checks of ms_stat or soft_stat.
SVC_STAT_ENTRIES(services, SVC_SERVICES, ms_stat)
SVC_STAT_ENTRIES(monitor, SVC_MONITOR, ms_stat)
SVC_STAT_ENTRIES(picpeer, SVC_PICPEER, ms_stat)
SVC_STAT_ENTRIES(pppoe, SVC_PPPOE, soft_stat)
SVC_STAT_ENTRIES(st, SVC_ST, soft_stat)
SVC_STAT_ENTRIES(ovmk, SVC_OVMK, ms_stat)
#undef SVC_STAT_ENTRIES

int
if_pfe_multiservice_devinfo(ifd *d, void *buf)
{
	if_pfe_svc_device *s = if_pfe_svc_of(d);
	const if_pfe_context *c = if_pfe_ctx(d);
	const ms_options *o = s != nullptr ? s->sd_ms : nullptr;
	const services_state *st = s != nullptr ? s->sd_services : nullptr;
	// Only the parts that exist are counted. A null buffer asks for this size, which may be 0,
	// while a fill with nothing to write gives EINVAL. The buffer's own size is not passed in, so
	// the caller must provide at least this many bytes.
	const uint32_t len = (c != nullptr ? MS_DEVINFO_CTX_LEN : 0) +
	    (o != nullptr ? MS_DEVINFO_OPT_LEN : 0) + (st != nullptr ? MS_DEVINFO_HEALTH_LEN : 0);
	if (buf == nullptr)
		return int(len);
	if (len == 0)
		return EINVAL;
	tlv_writer w{static_cast<uint8_t *>(buf), len};
	if (c != nullptr)
		w.put(TLV_DEVOPTS, &c->pc_opts, sizeof(c->pc_opts));
	if (o != nullptr) {
		const auto *b = reinterpret_cast<const uint8_t *>(o);
		// One structure goes out as two TLVs, its first MS_IMAGE_LEN bytes as type 93 and the rest
		// as type 138.
		w.put(TLV_MS_IMAGE, b, MS_IMAGE_LEN);
		w.put(TLV_MS_EXT, b + MS_IMAGE_LEN, sizeof(ms_options) - MS_IMAGE_LEN);
	}
	if (st != nullptr)
		w.put(TLV_HEALTH, &st->ss_health, sizeof(st->ss_health));
	// The lengths summed above must equal what was written, so a TLV added here needs its size
	// added there too.
	kassert(!w.full && w.len == len);
	// The area holds TLVs.
	return 1;
}

// Answers zero both to the size question and to a fill, and leaves the buffer untouched.
int
if_pfe_pppoe_devinfo(ifd *, void *)
{
	return 0;
}

int
if_pfe_st_devinfo(ifd *, void *)
{
	return 0;
}

} // namespace kernel
