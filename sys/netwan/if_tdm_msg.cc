// The time-division media's one-option senders: each name is its medium's
// table and kind through the one sender of the option records.

#include "netwan/if_tdm_msg.h"

#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netwan/if_chan_ds1.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_opts.h"

namespace kernel {

namespace {

using enum tdm_opt_kind;

constexpr uint16_t IF_MSG_E3_SET_UINT8 = 74, IF_MSG_E3_SET_BOOLEAN = 75;

struct pass_route {
	uint16_t subtype;
	tdm_msg_sender send;
};

tdm_msg_sender
route(const pass_route *routes, size_t n, uint16_t subtype)
{
	for (size_t i = 0; i < n; i++)
		if (routes[i].subtype == subtype)
			return routes[i].send;
	return nullptr;
}

} // namespace

int
if_msg_mds3_set_byte(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_pfe_ds3_media, d, byte, code, value, peer);
}

int
if_msg_mds3_set_boolean(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_pfe_ds3_media, d, boolean, code, value, peer);
}

int
if_msg_mds3_set_short(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_pfe_ds3_media, d, u16, code, value, peer);
}

int
if_msg_mds3_pass_thru_bool(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return if_msg_mds3_set_boolean(d, code, value, peer);
}

int
if_msg_ds3_set_byte(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_ds3_module, d, byte, code, value, peer);
}

int
if_msg_ds3_set_boolean(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_ds3_module, d, boolean, code, value, peer);
}

int
if_msg_ds3_set_short(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_ds3_module, d, u16, code, value, peer);
}

int
if_msg_ds3_pass_thru_bool(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return if_msg_ds3_set_boolean(d, code, value, peer);
}

// The media level keeps no E3 table of its own: its senders are the E3
// messages under their own trace name.
int
if_msg_me3_set_byte(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_send("if_msg_me3", IF_MSG_E3_SET_UINT8, byte, d, code, value, peer);
}

int
if_msg_me3_set_boolean(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_send("if_msg_me3", IF_MSG_E3_SET_BOOLEAN, boolean, d, code, value, peer);
}

int
if_msg_e3_set_byte(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_e3_module, d, byte, code, value, peer);
}

int
if_msg_e3_set_boolean(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_e3_module, d, boolean, code, value, peer);
}

int
if_msg_e3_pass_thru_bool(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return if_msg_e3_set_boolean(d, code, value, peer);
}

int
if_msg_mds1_set_byte(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_pfe_ds1_media, d, byte, code, value, peer);
}

int
if_msg_mds1_set_boolean(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_pfe_ds1_media, d, boolean, code, value, peer);
}

int
if_msg_mds1_pass_thru_byte(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return if_msg_mds1_set_byte(d, code, value, peer);
}

int
if_msg_mds1_pass_thru_bool(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return if_msg_mds1_set_boolean(d, code, value, peer);
}

int
if_msg_ds1_set_byte(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_ds1_module, d, byte, code, value, peer);
}

int
if_msg_ds1_set_boolean(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_ds1_module, d, boolean, code, value, peer);
}

int
if_msg_ds1_pass_thru_byte(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return if_msg_ds1_set_byte(d, code, value, peer);
}

int
if_msg_ds1_pass_thru_bool(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return if_msg_ds1_set_boolean(d, code, value, peer);
}

int
if_msg_mds0_set_byte(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_pfe_ds0_media, d, byte, code, value, peer);
}

int
if_msg_mds0_set_boolean(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_pfe_ds0_media, d, boolean, code, value, peer);
}

int
if_msg_mds0_pass_thru_bool(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return if_msg_mds0_set_boolean(d, code, value, peer);
}

int
if_msg_ds0_set_byte(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_ds0_module, d, byte, code, value, peer);
}

int
if_msg_ds0_set_boolean(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(if_ds0_module, d, boolean, code, value, peer);
}

int
if_msg_ds0_pass_thru_bool(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return if_msg_ds0_set_boolean(d, code, value, peer);
}

tdm_msg_sender
if_tdm_module_pass_thru(uint16_t subtype)
{
	static constexpr pass_route routes[] = {
		{IF_MSG_DS3_SET_BOOLEAN, if_msg_ds3_pass_thru_bool},
		{IF_MSG_E3_SET_BOOLEAN, if_msg_e3_pass_thru_bool},
		{IF_MSG_DS1_SET_UINT8, if_msg_ds1_pass_thru_byte},
		{IF_MSG_DS1_SET_BOOLEAN, if_msg_ds1_pass_thru_bool},
		{IF_MSG_DS0_SET_BOOLEAN, if_msg_ds0_pass_thru_bool},
	};
	return route(routes, sizeof(routes) / sizeof(routes[0]), subtype);
}

tdm_msg_sender
if_tdm_media_pass_thru(uint16_t subtype)
{
	static constexpr pass_route routes[] = {
		{IF_MSG_DS3_SET_BOOLEAN, if_msg_mds3_pass_thru_bool},
		{IF_MSG_DS1_SET_UINT8, if_msg_mds1_pass_thru_byte},
		{IF_MSG_DS1_SET_BOOLEAN, if_msg_mds1_pass_thru_bool},
		{IF_MSG_DS0_SET_BOOLEAN, if_msg_mds0_pass_thru_bool},
	};
	return route(routes, sizeof(routes) / sizeof(routes[0]), subtype);
}

int
if_msg_send_dsx_pass_thru(void *arg, rts_ifstate_substruct *node, int)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	const auto *s = reinterpret_cast<const if_pfe_pass_thru_subs *>(node);
	auto *d = static_cast<ifd *>(a->value);
	const tdm_msg_sender send = if_tdm_module_pass_thru(s->word);
	return d != nullptr && send != nullptr ? send(d, s->option, s->value, a->peer) : 0;
}

} // namespace kernel
