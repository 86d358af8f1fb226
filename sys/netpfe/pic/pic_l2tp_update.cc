// The services PICs' L2TP global settings, tunnel groups, tunnels and
// sessions (ifstate types 36, 32, 30, 31) to a PIC peer as L2TP
// configuration messages (IPC type 24), in network byte order.

#include "ifjournal/ifs_l2tp_records.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t IPC_TYPE_L2TP = 24;
enum : uint16_t { L2TP_SUB_TUN_GROUP = 1, L2TP_SUB_TUNNEL = 2, L2TP_SUB_SESSION = 3,
	L2TP_SUB_GLOBAL = 4 };
// Header lengths: global and group, tunnel, session.
constexpr uint32_t L2TP_CFG_HDR_LEN = 8, L2TP_TUN_HDR_LEN = 24, L2TP_SES_HDR_LEN = 16;

// One message of a header and the view's data, the header written by
// fill: 1 dealt with (sent or not wanted), 0 offered again.
template <typename Fill>
int
send_cfg(pfe_peer *peer, uint16_t subtype, const l2tp_cfg_view &v, uint32_t hdr_len, Fill fill)
{
	if (!peer_need_send(peer, IPC_TYPE_L2TP, subtype, v.pic & 0xff, 0,
	    uint8_t(1u << peer->pfe_class)))
		return 1;
	const uint32_t len = hdr_len + v.len;
	auto *msg = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_TYPE_L2TP, subtype, len));
	if (msg == nullptr)
		return 0;
	memset(msg, 0, len);
	fill(msg);
	if (v.len != 0 && v.data != nullptr)
		memcpy(msg + hdr_len, v.data, v.len);
	return peer_send(peer, msg) == 0 ? 1 : 0;
}

// The view of the record, or false when there is nothing to send.
bool
view(const char *fn, int op, void *object, l2tp_cfg_view *v)
{
	if (op < 1 || op > 3)
		panic("%s: bad operation %d", fn, op);
	auto *record = static_cast<rts_ifstate *>(object);
	if (const char *fault = l2tp_node_hanging(record, op))
		panic("%s: %s\n", fn, fault);
	return l2tp_cfg_view_of(record, op, v);
}

} // namespace

int
kelvad_l2tp_global_cfg_update(pfe_peer *peer, int op, void *object, void *)
{
	l2tp_cfg_view v;
	if (!view("kelvad_l2tp_global_cfg_update", op, object, &v))
		return 1;
	return send_cfg(peer, L2TP_SUB_GLOBAL, v, L2TP_CFG_HDR_LEN, [&](uint8_t *m) {
		be16_put(m, 1);
		be16_put(m + 2, v.len);
		m[4] = uint8_t(op);
	});
}

int
kelvad_l2tp_tunnel_group_cfg_update(pfe_peer *peer, int op, void *object, void *)
{
	l2tp_cfg_view v;
	if (!view("kelvad_l2tp_tunnel_group_cfg_update", op, object, &v))
		return 1;
	return send_cfg(peer, L2TP_SUB_TUN_GROUP, v, L2TP_CFG_HDR_LEN, [&](uint8_t *m) {
		be16_put(m, 2);
		m[2] = uint8_t(op);
		be16_put(m + 4, v.tun_grp_idx);
		be16_put(m + 6, v.len);
	});
}

int
kelvad_l2tp_tunnel_cfg_update(pfe_peer *peer, int op, void *object, void *)
{
	l2tp_cfg_view v;
	if (!view("kelvad_l2tp_tunnel_cfg_update", op, object, &v))
		return 1;
	return send_cfg(peer, L2TP_SUB_TUNNEL, v, L2TP_TUN_HDR_LEN, [&](uint8_t *m) {
		be16_put(m, 2);
		m[2] = uint8_t(op);
		be32_put(m + 4, v.la);
		be32_put(m + 8, v.ra);
		be16_put(m + 12, v.tun_grp_idx);
		be16_put(m + 14, v.tunnel_id);
		be16_put(m + 16, v.lp);
		be16_put(m + 18, v.rp);
		be16_put(m + 20, v.len);
	});
}

int
kelvad_l2tp_session_cfg_update(pfe_peer *peer, int op, void *object, void *)
{
	l2tp_cfg_view v;
	if (!view("kelvad_l2tp_session_cfg_update", op, object, &v))
		return 1;
	return send_cfg(peer, L2TP_SUB_SESSION, v, L2TP_SES_HDR_LEN, [&](uint8_t *m) {
		be16_put(m, 2);
		m[2] = uint8_t(op);
		be32_put(m + 4, v.la);
		be16_put(m + 8, v.tun_grp_idx);
		be16_put(m + 10, v.tunnel_id);
		be16_put(m + 12, v.sid);
		be16_put(m + 14, v.len);
	});
}

} // namespace kernel
