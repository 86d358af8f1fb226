// Media-level messages from the engines: alarms and replies reach the
// blocks of the device's media record they concern.

#include "netwan/if_ctlr_media.h"

#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/peer/pfe_ipc.h"

namespace kernel {

media_ipc_handler if_pfe_media_ds3_ipc = if_pfe_mds3_ifdstat_ipc,
		  if_pfe_media_ds0_ipc = if_pfe_mds0_ifdstat_ipc;

namespace {

constexpr uint32_t MSG_SONET_GET_INFO = 20, MSG_SONET_RX_J1 = 22, MSG_DS3_GET_INFO = 51,
		   MSG_APS_CHANGE = 59, MSG_DS1_GET_INFO = 78, MSG_DS0_GET_INFO = 95;

int
ds1(ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg, int index)
{
	return rec->media_ds1 != nullptr ?
	    if_pfe_ds1common_ifdstat_ipc(d, &rec->media_ds1->md_rec, nullptr, msg, index) : 0;
}

int
sonet(ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg, int index)
{
	media_sonet_block *b = rec->media_sonet;
	return b != nullptr ? if_pfe_sonet_ifdstat_ipc(msg, &b->ms_info, &b->ms_cur, d, index) : 0;
}

int
hook(media_ipc_handler h, bool present, ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg,
    int index)
{
	return h != nullptr && present ? h(d, rec, msg, index) : 0;
}

} // namespace

int
if_pfe_media_ifdstat_ipc(ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg, int index)
{
	if (rec == nullptr || msg == nullptr)
		return 0;
	switch (msg->subtype) {
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR: {
		const uint8_t *entry = if_pfe_alarm_entry(msg);
		if (entry == nullptr)
			return 0;
		if (rec->media_sonet != nullptr)
			if_pfe_sonet_adjust_alarms(d, &rec->media_sonet->ms_info,
			    if_pfe_alarm_word(entry, 0), if_pfe_alarm_asserts(msg),
			    "if_pfe_media_ifdstat_ipc");
		(void)hook(if_pfe_media_ds3_ipc, rec->media_ds3 != nullptr, d, rec, msg, index);
		(void)ds1(d, rec, msg, index);
		(void)hook(if_pfe_media_ds0_ipc, rec->media_ds0 != nullptr, d, rec, msg, index);
		return 0;
	}
	case MSG_DS0_GET_INFO:
		return hook(if_pfe_media_ds0_ipc, rec->media_ds0 != nullptr, d, rec, msg, index);
	case MSG_SONET_GET_INFO:
	case MSG_SONET_RX_J1:
	case MSG_APS_CHANGE:
		(void)sonet(d, rec, msg, index);
		return ds1(d, rec, msg, index);
	case MSG_DS1_GET_INFO:
		return ds1(d, rec, msg, index);
	case MSG_DS3_GET_INFO:
		return hook(if_pfe_media_ds3_ipc, rec->media_ds3 != nullptr, d, rec, msg, index);
	default:
		return sonet(d, rec, msg, index);
	}
}

} // namespace kernel
