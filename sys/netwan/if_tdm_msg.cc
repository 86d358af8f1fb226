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

// The media level keeps no E3 table of its own: its senders are the E3
// messages under their own trace name.
const tdm_medium media_e3 = {.msg_fn = "if_msg_me3", .sub_byte = IF_MSG_E3_SET_UINT8,
    .sub_bool = IF_MSG_E3_SET_BOOLEAN};

template <const tdm_medium &M, tdm_opt_kind K>
int
sender(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer)
{
	return tdm_set(M, d, K, code, value, peer);
}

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

constexpr tdm_msg_sender
    if_msg_mds3_set_byte = sender<if_pfe_ds3_media, byte>,
    if_msg_mds3_set_boolean = sender<if_pfe_ds3_media, boolean>,
    if_msg_mds3_set_short = sender<if_pfe_ds3_media, u16>,
    if_msg_mds3_pass_thru_bool = sender<if_pfe_ds3_media, pass_bool>,
    if_msg_ds3_set_byte = sender<if_ds3_module, byte>,
    if_msg_ds3_set_boolean = sender<if_ds3_module, boolean>,
    if_msg_ds3_set_short = sender<if_ds3_module, u16>,
    if_msg_ds3_pass_thru_bool = sender<if_ds3_module, pass_bool>,
    if_msg_me3_set_byte = sender<media_e3, byte>,
    if_msg_me3_set_boolean = sender<media_e3, boolean>,
    if_msg_e3_set_byte = sender<if_e3_module, byte>,
    if_msg_e3_set_boolean = sender<if_e3_module, boolean>,
    if_msg_e3_pass_thru_bool = sender<if_e3_module, pass_bool>,
    if_msg_mds1_set_byte = sender<if_pfe_ds1_media, byte>,
    if_msg_mds1_set_boolean = sender<if_pfe_ds1_media, boolean>,
    if_msg_mds1_pass_thru_byte = sender<if_pfe_ds1_media, pass_byte>,
    if_msg_mds1_pass_thru_bool = sender<if_pfe_ds1_media, pass_bool>,
    if_msg_ds1_set_byte = sender<if_ds1_module, byte>,
    if_msg_ds1_set_boolean = sender<if_ds1_module, boolean>,
    if_msg_ds1_pass_thru_byte = sender<if_ds1_module, pass_byte>,
    if_msg_ds1_pass_thru_bool = sender<if_ds1_module, pass_bool>,
    if_msg_mds0_set_byte = sender<if_pfe_ds0_media, byte>,
    if_msg_mds0_set_boolean = sender<if_pfe_ds0_media, boolean>,
    if_msg_mds0_pass_thru_bool = sender<if_pfe_ds0_media, pass_bool>,
    if_msg_ds0_set_byte = sender<if_ds0_module, byte>,
    if_msg_ds0_set_boolean = sender<if_ds0_module, boolean>,
    if_msg_ds0_pass_thru_bool = sender<if_ds0_module, pass_bool>;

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
