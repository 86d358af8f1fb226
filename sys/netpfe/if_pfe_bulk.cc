// The bulk device lists of the forwarding engines: decoded from their IDR
// form and applied entry by entry to the device model (media state) or
// handed to each device's media driver (alarms).

#include "netpfe/if_pfe_bulk.h"

#include "idl/bulk_idl.h"
#include "idl/idl_kernel.h"
#include "net/if_var.h"
#include "netpfe/pfe_peer.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int (*if_pfe_driver_ifdstat_ipc)(ifd *d, const ipc_msg_hdr *hdr, const uint8_t *body);

namespace {

constexpr uint32_t IMUD_UP = 0x1, IMUD_DOWN = 0x2;
// The device's down latches in its interface flags: hard down, media down.
constexpr uint32_t IFD_HARD_DOWN_BIT = 0x1, IFD_MEDIA_DOWN_BIT = 0x2;

int
peer_type_of(const pfe_peer *peer)
{
	return peer != nullptr ? peer->pfe_type : -1;
}

int
peer_index_of(const pfe_peer *peer)
{
	return peer != nullptr ? peer->pfe_index : -1;
}

// Whether a body can be one an engine sends; longer ones are refused whole
// rather than handled in part.
bool
body_ok(const char *what, uint32_t plen)
{
	if (plen <= IF_PFE_BULK_BODY_MAX)
		return true;
	kern_log(LOG_ERR, "if_pfe_msg: %s body of %u bytes over %u, refused\n", what, plen,
	    IF_PFE_BULK_BODY_MAX);
	return false;
}

} // namespace

int
if_pfe_bulk_mup_down(pfe_peer *peer, const uint8_t *payload, uint32_t plen)
{
	if (!body_ok("IF_MSG_IFD_BULK_MUP_DOWN", plen))
		return EMSGSIZE;
	if_msg_ifd_bulk_mup_down list = {};
	int32_t n = idr_decode_if_msg_ifd_bulk_mup_down_0(&list, payload, plen, kernel_idl_alloc,
	    nullptr);
	if (n < 1) {
		kern_log(LOG_WARNING, "if_pfe_msg: IF_MSG_IFD_BULK_MUP_DOWN decode failed\n");
		idr_release_if_msg_ifd_bulk_mup_down_0(&list, kernel_idl_free, nullptr);
		return EINVAL;
	}
	// Every entry of the list: the body bounds the count (at most 400).
	for (uint32_t i = 0; i < list.ibmud_count; i++) {
		const if_msg_ifd_mup_down &e = list.ibmud_entries[i];
		ifd *d = e.imud_index <= 0xffff ? ifd_by_index(uint16_t(e.imud_index)) : nullptr;
		if (d == nullptr) {
			kern_log(LOG_ERR, "IF_MSG_IFD_BULK_MUP_DOWN: IFD[%u] idx %u is NULL; peer type "
			    "%d index %d ignored\n", i, e.imud_index, peer_type_of(peer),
			    peer_index_of(peer));
			continue;
		}
		if (e.imud_flags & IMUD_DOWN) {
			if (d->ifd_ifflags & IFD_MEDIA_DOWN_BIT)
				continue;
			d->ifd_ifflags |= IFD_MEDIA_DOWN_BIT;
			ifd_change(d, 2);
		} else if (e.imud_flags & IMUD_UP) {
			if (!(d->ifd_ifflags & (IFD_HARD_DOWN_BIT | IFD_MEDIA_DOWN_BIT)))
				continue;
			d->ifd_ifflags &= ~(IFD_HARD_DOWN_BIT | IFD_MEDIA_DOWN_BIT);
			ifd_change(d, 2);
		} else {
			kern_log(LOG_ERR, "IF_MSG_IFD_BULK_MUP_DOWN: bad flag 0x%x on %s\n",
			    e.imud_flags, d->ifd_name);
		}
	}
	idr_release_if_msg_ifd_bulk_mup_down_0(&list, kernel_idl_free, nullptr);
	return 0;
}

int
if_pfe_bulk_alarm(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen)
{
	if (!body_ok("IF_MSG_IFD_BULK_ALARM", plen))
		return EMSGSIZE;
	if_msg_ifd_bulk_alarm_cmd list = {};
	int32_t n = idr_decode_if_msg_ifd_bulk_alarm_cmd_0(&list, payload, plen, kernel_idl_alloc,
	    nullptr);
	if (n < 1) {
		kern_log(LOG_WARNING, "if_pfe_msg: if_msg_ifd_bulk_alarm_cmd_t (%u) decode failed\n",
		    unsigned(hdr->subtype));
		idr_release_if_msg_ifd_bulk_alarm_cmd_0(&list, kernel_idl_free, nullptr);
		return EINVAL;
	}
	// One single alarm message per entry, its header the received one's.
	ipc_msg_hdr one = *hdr;
	one.subtype = hdr->subtype == IF_MSG_IFD_BULK_ALARM_ASSERT ? IF_MSG_IFD_ALARM_ASSERT
	    : IF_MSG_IFD_ALARM_CLEAR;
	one.length = IF_PFE_ALARM_ENTRY_LEN;
	uint32_t unserved = 0;
	for (uint32_t i = 0; i < list.ibalm_count; i++) {
		const if_msg_ifd_alarm_cmd &e = list.ibalm_entries[i];
		ifd *d = e.ialm_index <= 0xffff ? ifd_by_index(uint16_t(e.ialm_index)) : nullptr;
		if (d == nullptr) {
			kern_log(LOG_ERR, "IF_MSG_IFD_BULK_ALARM: IFD is NULL (%u/%u); ignored\n", i,
			    e.ialm_index);
			continue;
		}
		uint8_t body[IF_PFE_ALARM_ENTRY_LEN];
		memset(body, 0, sizeof(body));
		memcpy(body, &e.ialm_index, 4);
		memcpy(body + 4, e.ialm_kinds, 7);
		memcpy(body + 12, e.ialm_values, 28);
		if (if_pfe_driver_ifdstat_ipc == nullptr || if_pfe_driver_ifdstat_ipc(d, &one, body) != 0)
			unserved++;
	}
	if (unserved != 0)
		kern_log(LOG_ERR, "IF_MSG_IFD_BULK_ALARM: %u of %u entries found no media driver\n",
		    unserved, list.ibalm_count);
	idr_release_if_msg_ifd_bulk_alarm_cmd_0(&list, kernel_idl_free, nullptr);
	return 0;
}

int
if_pfe_ifm_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen)
{
	switch (hdr->subtype) {
	case IF_MSG_IFD_BULK_MUP_DOWN:
		return if_pfe_bulk_mup_down(peer, payload, plen);
	case IF_MSG_IFD_BULK_ALARM_ASSERT:
	case IF_MSG_IFD_BULK_ALARM_CLEAR:
		return if_pfe_bulk_alarm(peer, hdr, payload, plen);
	default:
		return EOPNOTSUPP;
	}
}

void
if_pfe_bulk_init()
{
	pfe_ipc_handler_register(IPC_MSG_TYPE_IFM, if_pfe_ifm_msg_handler);
}

} // namespace kernel
