// The SONET messages to the PIC: one option as a byte or a boolean, the
// transmit path trace and the trigger table; and the module that names
// the six SONET subtypes.

#include "netwan/if_pfe_sonet.h"
#include "netwan/if_media_set.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t J1_MSG_LEN = 4 + SONET_TRACE_LEN;
constexpr uint32_t TRIGGER_SLOT_LEN = 8;
constexpr uint32_t TRIGGER_MSG_LEN = 8 + SONET_TRIGGERS * TRIGGER_SLOT_LEN;
static_assert(TRIGGER_MSG_LEN == 136);

int
set_msg(ifd *d, uint16_t subtype, uint32_t option, uint8_t value, pfe_peer *peer)
{
	return if_msg_media_set(d, subtype, option, value, 1, peer);
}

const if_pfe_msg_entry sonet_msgs[] = {
	{IF_MSG_SONET_SET_UINT8, 1, "SONET set uint8"},
	{IF_MSG_SONET_SET_BOOLEAN, 1, "SONET set boolean"},
	{IF_MSG_SONET_SET_TRIGGER, 1, "SONET set trigger"},
	{IF_MSG_SONET_GET_INFO, 1, "SONET get info"},
	{IF_MSG_SONET_SET_TX_J1MSG, 1, "SONET set tx j1msg"},
	{IF_MSG_SONET_GET_RX_J1MSG, 1, "SONET get rx j1msg"},
	{0, 0, nullptr},
};

} // namespace

const if_pfe_msg_entry *const if_pfe_sonet_msg_block = sonet_msgs;

int
if_msg_sonet_set_byte(ifd *d, uint32_t option, uint8_t value, pfe_peer *peer)
{
	if (d == nullptr)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_sonet_set_byte: %s #%d %d = %d\n", d->ifd_name,
		    int(d->ifd_index), int(option), int(value));
	return set_msg(d, IF_MSG_SONET_SET_UINT8, option, value, peer);
}

int
if_msg_sonet_set_boolean(ifd *d, uint32_t option, uint8_t value, pfe_peer *peer)
{
	if (d == nullptr || peer == nullptr)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_sonet_set_boolean: %s, #%d %d = %d\n", d->ifd_name,
		    int(d->ifd_index), int(option), int(value));
	return set_msg(d, IF_MSG_SONET_SET_BOOLEAN, option, value, peer);
}

int
if_msg_sonet_set_tx_j1msg(ifd *d, const char *message, pfe_peer *peer)
{
	if (d == nullptr || message == nullptr)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_sonet_set_tx_j1msg: %s #%d = %.*s\n", d->ifd_name,
		    int(d->ifd_index), int(SONET_TRACE_LEN), message);
	int error;
	uint8_t *p = if_msg_media_build(d, peer, IF_MSG_SONET_SET_TX_J1MSG, J1_MSG_LEN, &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	memcpy(p + 4, message, SONET_TRACE_LEN);
	return peer_send(peer, p);
}

void
if_msg_set_trig(const sonet_trigger *entry, uint8_t *slot)
{
	for (int i = 0; i < 3; i++)
		be16_put(slot + 2 * i, entry->st_value[i]);
}

int
if_msg_sonet_set_trigger(ifd *d, const sonet_trigger *triggers, pfe_peer *peer)
{
	if (d == nullptr || triggers == nullptr)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_sonet_set_trigger: %s #%d\n", d->ifd_name,
		    int(d->ifd_index));
	int error;
	uint8_t *p = if_msg_media_build(d, peer, IF_MSG_SONET_SET_TRIGGER, TRIGGER_MSG_LEN, &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	for (uint32_t i = 0; i < SONET_TRIGGERS; i++)
		if_msg_set_trig(&triggers[i], p + 8 + i * TRIGGER_SLOT_LEN);
	return peer_send(peer, p);
}

int
if_pfe_sonet_attach()
{
	if_pfe_msg_register(sonet_msgs);
	return 0;
}

namespace {

int
if_pfe_sonet_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_sonet", event, if_pfe_sonet_attach);
}

moduledata_t if_pfe_sonet_mod = {"if_pfe_sonet", if_pfe_sonet_modevent, nullptr};

} // namespace

} // namespace kernel

// Registered with the media modules, after the interface tables are made.
DECLARE_MODULE(if_pfe_sonet, ::kernel::if_pfe_sonet_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_sonet, 1);
