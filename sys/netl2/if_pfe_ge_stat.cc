// Statistics and alarms of Ethernet ports: the engines' alarm messages
// into the port's alarm word, and the MAC statistics and MAC database
// questions of a port and its units, one at a time per port.

#include "netl2/if_pfe_ge.h"
#include "net/if_stats.h"
#include "netpfe/if_pfe.h"
#include "netpfe/if_pfe_bulk.h"
#include "netpfe/if_pfe_ctx.h"
#include "netpfe/if_pfe_stat.h"
#include "sys/errno.h"
#include "netwan/if_pfe_sonet.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t ALARM_KIND_ETHER = 5;	// the entry's Ethernet word
constexpr uint8_t ALARM_KIND_SONET = 0;	// a WAN-PHY port's SONET word
constexpr uint8_t IFD_ALARM_ETHER = 3;	// the alarm kind reported
constexpr int ALARM_KINDS = 7;

// The word of the entry whose kind byte is kind; 0 when none is.
uint32_t
alarm_word(const uint8_t *entry, uint8_t kind)
{
	for (int i = 0; i < ALARM_KINDS; i++)
		if (entry[4 + i] == kind) {
			uint32_t w;
			memcpy(&w, entry + 12 + 4 * i, sizeof(w));
			return w;
		}
	return 0;
}

} // namespace

void
if_pfe_ge_adjust_alarms(ifd *d, uint32_t *word, uint32_t value, bool assert, const char *name)
{
	const uint32_t old = *word;
	const uint32_t now = assert ? old | (value & 1) : old & ~(value & 1);
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "%s: Alarm %s %s #%d:%x (%x => %x)\n", name,
		    assert ? "Assert" : "Clear", d->ifd_name, int(d->ifd_index), unsigned(value & 1),
		    unsigned(old), unsigned(now));
	if (now == old)
		return;
	*word = now;
	ifdalarm_change(d, IFD_ALARM_ETHER, now, now ^ old);
}

int
if_pfe_ge_ifdstat_ipc(ifd *d, void *reply, int index)
{
	ge_state *st = ge_state_of(d);
	if (st == nullptr)
		return EINVAL;
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	switch (msg->subtype) {
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR: {
		// The entry comes from an engine: it must hold every kind and word.
		if (msg->length < IF_PFE_ALARM_ENTRY_LEN)
			return EINVAL;
		const auto *entry = reinterpret_cast<const uint8_t *>(msg + 1);
		const bool assert = msg->subtype == IF_MSG_IFD_ALARM_ASSERT;
		if_pfe_ge_adjust_alarms(d, &st->gs_alarms, alarm_word(entry, ALARM_KIND_ETHER),
		    assert, "if_pfe_ge");
		if (st->gs_sonet != nullptr)
			if_pfe_sonet_adjust_alarms(d, &st->gs_sonet->ss_info,
			    alarm_word(entry, ALARM_KIND_SONET), assert, "if_pfe_xge");
		return 0;
	}
	case IF_MSG_IFD_MAC_STATS:
	case IF_MSG_IFD_MACDB_STATS:
		return if_pfe_msg_ifd_mac_reply(d, msg, uint32_t(index));
	default:
		return 0;
	}
}

int
if_pfe_ge_mac_stats(ifd *d, int op, ifl *l, int kind, void *rec)
{
	ge_state *st = ge_state_of(d);
	if (st == nullptr)
		return -1;
	return if_pfe_ifd_macstats(d, op, l, kind, rec, &st->gs_mac_pending);
}

int
if_pfe_ge_mac_db(ifd *d, int op, ifl *l, int kind, void *page)
{
	ge_state *st = ge_state_of(d);
	if (st == nullptr)
		return -1;
	return if_pfe_ifd_macdb(d, op, l, kind, page, &st->gs_mac_pending);
}

} // namespace kernel
