// IF-management messages from the engines: the subtype registry's generic
// table, error replies, and the dispatch of each message to what it is
// about (a device, a unit, or nothing).

#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/families/if_pfe_rx_families.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr if_pfe_msg_entry if_pfe_generic_msg_block[] = {
	{3, 1, "IFD add"}, {4, 1, "IFD remove"}, {5, 1, "IFD stats"}, {6, 1, "IFD cup"},
	{7, 1, "IFD cdown"}, {8, 1, "IFD mup"}, {9, 1, "IFD mdown"},
	{90, 0, "IFD bulk mup/down"}, {175, 0, "IFD bulk negotiated media"},
	{10, 1, "IFD ioctl"}, {11, 1, "IFD config"}, {12, 1, "IFD fconfig"},
	{13, 1, "IFD mconfig"}, {14, 1, "IFD bconfig"}, {15, 1, "IFD aconfig"},
	{16, 1, "IFD alarm assert"}, {17, 1, "IFD alarm clear"},
	{91, 0, "IFD bulk alarm assert"}, {92, 0, "IFD bulk alarm clear"},
	{59, 1, "IFD aps change"}, {53, 1, "IFD quarn stats"}, {23, 2, "IFL add"},
	{24, 2, "IFL remove"}, {25, 2, "IFL stats"}, {26, 2, "IFL cup"}, {27, 2, "IFL cdown"},
	{28, 2, "IFL ioctl"}, {29, 2, "IFL addr add"}, {30, 2, "IFL addr delete"},
	{31, 2, "IFL maddr add"}, {32, 2, "IFL maddr delete"}, {33, 2, "IFL config flags"},
	{34, 2, "IFL config encap"}, {35, 2, "IFL family add"}, {36, 2, "IFL family delete"},
	{139, 2, "IFF vpls family stats"}, {82, 2, "IFVC stats"}, {113, 1, "IFVC open reply"},
	{2, 0, "SLOT detach"}, {38, 0, "FPC restart"}, {39, 0, "SCB restart"},
	{58, 0, "Redirect control"}, {116, 1, "IFVP stats"}, {117, 1, "IFD queue stats"},
	{127, 1, "IFL queue stats"}, {129, 2, "IFL alias add"}, {130, 2, "IFL alias delete"},
	{131, 1, "IFD data ifls up"}, {132, 1, "IFD data ifls down"},
	{138, 1, "IFD chassis queue stats"}, {154, 1, "IFD health status"},
	{162, 1, "IFD APS group update"}, {164, 1, "IFD ingress queue stats"},
	{165, 1, "IFL ingress queue stats"}, {166, 2, "IFL filter on dot local"},
	{167, 1, "Bulk enable IFD streams"}, {169, 2, "IFL Layer2 policer stats"},
	{0, 0, nullptr},
};
static_assert(sizeof(if_pfe_generic_msg_block) / sizeof(if_pfe_msg_entry) == 58);

bool
is_stats_reply(uint32_t subtype)
{
	switch (subtype) {
	case 5: case 25: case 53: case 82: case 116: case 117: case 127: case 138: case 139:
	case 164: case 165: case 169:
		return true;
	default:
		return false;
	}
}

// The media driver of the device takes the message.
int
driver_ifdstat(ifd *d, ipc_msg_hdr *msg, uint32_t listener_index)
{
	const if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || c->pc_driver == nullptr || c->pc_driver->ifdstat_ipc == nullptr)
		return 0;
	return c->pc_driver->ifdstat_ipc(d, msg, int(listener_index));
}

// An alarm entry arrives in the engine's byte order; the media drivers
// read its device index and seven words in host order, as a bulk list's
// entries reach them. The kind bytes stay.
void
alarm_entry_to_host(uint8_t *entry)
{
	for (uint32_t at : {0u, 12u, 16u, 20u, 24u, 28u, 32u, 36u}) {
		const uint32_t w = be32_get(entry + at);
		memcpy(entry + at, &w, sizeof(w));
	}
}

} // namespace

void
if_pfe_msg_init()
{
	if_pfe_msg_register(if_pfe_generic_msg_block);
	if_pfe_families_init();
}

const char *
if_pfe_msg_name(uint32_t subtype)
{
	if (subtype >= IF_PFE_MSG_SLOTS || if_pfe_msg_block[subtype] == nullptr)
		return "Unknown";
	return if_pfe_msg_block[subtype]->pm_name;
}

void
if_pfe_msg_if_error(const ipc_msg_hdr *msg)
{
	if_pfe_rx_stats.error_replies++;
	kern_log(LOG_CRIT, "if_pfe: Error %d (%s) on IF command %d (%s)\n", int(msg->error),
	    pfe_ipc_get_error_string(msg->error), int(msg->subtype),
	    if_pfe_msg_name(msg->subtype));
}

int
if_pfe_msg_if_reply(ipc_msg_hdr *msg, uint32_t listener_index)
{
	uint32_t subtype = msg->subtype;
	if (subtype >= IF_PFE_MSG_SLOTS) {
		if_pfe_rx_stats.unknown_subtypes++;
		kern_log(LOG_WARNING, "if_pfe_msg: msg subtype out of bounds (%d)\n", int(subtype));
		return 0;
	}
	const if_pfe_msg_entry *e = if_pfe_msg_block[subtype];
	if (e == nullptr) {
		if_pfe_rx_stats.unknown_subtypes++;
		kern_log(LOG_WARNING, "if_pfe_msg: Nothing registered for msg subtype (%d)\n",
		    int(subtype));
		return 0;
	}
	auto *payload = reinterpret_cast<uint8_t *>(msg + 1);
	ifd *d = nullptr;
	ifl *l = nullptr;
	if (e->pm_keykind == IF_PFE_KEY_IFD || e->pm_keykind == IF_PFE_KEY_IFL) {
		// The key is the first payload word; a payload without one names
		// nothing.
		if (msg->length < 4) {
			if_pfe_rx_stats.short_payloads++;
			kern_log(LOG_WARNING, "if_pfe_msg: %s of %u bytes has no key\n",
			    e->pm_name, unsigned(msg->length));
			return EINVAL;
		}
		uint32_t key = be32_get(payload);
		if (e->pm_keykind == IF_PFE_KEY_IFD) {
			d = ifd_by_index(key);
			if (d == nullptr)
				return EINVAL;
		} else {
			l = ifl_by_index(key);
			if (l == nullptr || l->ifl_ifd == nullptr)
				return EINVAL;
			d = l->ifl_ifd;
		}
	}
	uint32_t ptype = pfe_listener_index_to_type(listener_index);
	if (is_stats_reply(subtype))
		return if_pfe_stat_reply(msg, listener_index, d, l);
	switch (subtype) {
	case IF_MSG_IFD_MUP:
		return if_pfe_msg_ifd_mup(d, msg, listener_index);
	case IF_MSG_IFD_MDOWN:
		return if_pfe_msg_ifd_mdown(d, msg, listener_index);
	case IF_MSG_SCB_RESTART:
		return 0;
	case IF_MSG_IFD_BULK_MUP_DOWN:
		if (if_pfe_ifd_status_drop_or_forward(nullptr, msg, ptype, listener_index))
			return 0;
		return if_pfe_bulk_mup_down(pfe_listener_index_to_peer(listener_index), payload,
		    msg->length);
	case IF_MSG_IFD_BULK_ALARM_ASSERT:
	case IF_MSG_IFD_BULK_ALARM_CLEAR:
		if (if_pfe_ifd_status_drop_or_forward(nullptr, msg, ptype, listener_index))
			return 0;
		return if_pfe_bulk_alarm(pfe_listener_index_to_peer(listener_index), msg, payload,
		    msg->length);
	case IF_MSG_IFD_DATA_IFLS_UP:
	case IF_MSG_IFD_DATA_IFLS_DOWN:
		return if_pfe_msg_ifd_data_ifls(d, msg, listener_index,
		    subtype == IF_MSG_IFD_DATA_IFLS_UP);
	case IF_MSG_IFD_HEALTH_STATUS:
		return if_msg_ifd_health_status_handler(d, msg, ptype, listener_index);
	case IF_MSG_IFD_BULK_NEG_MEDIA:
		return if_pfe_msg_bulk_neg_media(msg, listener_index);
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR:
		if (msg->length < IF_PFE_ALARM_ENTRY_LEN) {
			if_pfe_rx_stats.short_payloads++;
			kern_log(LOG_WARNING, "if_pfe_msg: %s of %u bytes is no alarm entry\n",
			    e->pm_name, unsigned(msg->length));
			return EINVAL;
		}
		alarm_entry_to_host(payload);
		return driver_ifdstat(d, msg, listener_index);
	default:
		break;
	}
	switch (e->pm_keykind) {
	case IF_PFE_KEY_IFD:
		if (subtype == IF_MSG_IFVC_OPEN_REPLY && vlx_cap_p->is_lcc_master_mc) {
			pfe_peer *peer = pfe_listener_index_to_peer(listener_index);
			return if_pfe_message_forward_to_master(peer, msg);
		}
		return driver_ifdstat(d, msg, listener_index);
	case IF_PFE_KEY_IFL:
		return if_pfe_driver_iflstat_ipc(d, l, msg, int(listener_index));
	default:
		return 0;
	}
}

} // namespace kernel
