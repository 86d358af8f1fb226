// Builders of the class-of-service messages to the engines: the payload
// formats, big-endian, and which peers take each subtype.

#include "netpfe/cos/pfe_cos_msg.h"

#include "net/cos/cos_store.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int
rtm_op_to_pfe_cos_action(int op)
{
	switch (op) {
	case 1: return 0;
	case 2: return 2;
	case 3: return 1;
	default: return -1;
	}
}

const char *
cos_ipc_get_subtype_string(uint32_t subtype)
{
	switch (subtype) {
	case 1: return "GET CAPABILITIES";
	case 2: return "CLEAR CONFIG";
	case 3: return "CLASS TABLE UPDATE";
	case 4: return "CLASS TO IFL";
	case 5: return "SCHED POLICY DEF";
	case 6: return "RED DROP DEF";
	case 7: return "REWRITE TABLE";
	case 8: return "REWRITE TABLE ASSIGN";
	case 9: return "FIXED CLASSIFICATION";
	case 22: return "GLOBAL CONFIG";
	case 25: return "FRAGMAP TABLE UPDATE";
	case 26: return "FRAGMAP TO IFL";
	default: return "Undefined";
	}
}

namespace {

constexpr uint8_t ACTION_DELETE = 1;

// A payload being written, zeroed first.
struct be_payload {
	uint8_t *p;
	void u8(uint32_t o, uint8_t v) { p[o] = v; }
	void u16(uint32_t o, uint16_t v) { be16_put(p + o, v); }
	void u32(uint32_t o, uint32_t v) { be32_put(p + o, v); }
	void u64(uint32_t o, uint64_t v) { be64_put(p + o, v); }
	void raw(uint32_t o, const void *src, uint32_t n) { memcpy(p + o, src, n); }
};

// Table messages go to every peer whose receive table takes the subtype.
bool
wants_table(pfe_peer *peer, uint16_t subtype)
{
	return peer_need_send(peer, IPC_MSG_TYPE_COS, subtype, 255, 0, 0);
}

// Device messages to the peers of the device's slot (or all: slot 255).
bool
wants_device(pfe_peer *peer, uint16_t subtype, uint16_t address, bool everyone)
{
	if (everyone)
		return peer_need_send(peer, IPC_MSG_TYPE_COS, subtype, 255, 0, 0);
	uint8_t cls = uint8_t(1u << (peer != nullptr ? peer->pfe_class : 0));
	return peer_need_send(peer, IPC_MSG_TYPE_COS, subtype, address, 1, cls);
}

// The device of a device message must exist and be in hardware, unless
// the message is a delete. false: send nothing.
bool
device_ok(const char *who, uint16_t device_index, int action)
{
	if (action == ACTION_DELETE)
		return true;
	const ifd *d = ifd_by_index(device_index);
	if (d == nullptr) {
		kern_log(LOG_ERR, "%s: ifd not found (idx 0x%x)\n", who, unsigned(device_index));
		return false;
	}
	return if_pfe_msg_ifd_present(d) == 0;
}

uint16_t
port_type(uint16_t device_index)
{
	const ifd *d = ifd_by_index(device_index);
	return d != nullptr ? d->ifd_type : 0;
}

template <typename Fill>
int
send(pfe_peer *peer, uint16_t subtype, uint32_t len, Fill fill)
{
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_COS, subtype, len));
	if (p == nullptr)
		return ENOMEM;
	memset(p, 0, len);
	be_payload w{p};
	fill(w);
	return peer_send(peer, p);
}

} // namespace

int
cos_msg_clear_config(pfe_peer *peer)
{
	if (!wants_table(peer, COS_IPC_CLEAR_CONFIG))
		return 0;
	return send(peer, COS_IPC_CLEAR_CONFIG, 4, [](be_payload &) {});
}

int
cos_msg_fabric_table_update(int action, uint32_t count, const cos_fabric_entry *e,
    pfe_peer *peer)
{
	if (!wants_table(peer, COS_IPC_FABRIC_TABLE))
		return 0;
	return send(peer, COS_IPC_FABRIC_TABLE, 4 + 4 * count, [&](be_payload &w) {
		w.u16(0, uint16_t(action));
		w.u16(2, uint16_t(count));
		for (uint32_t i = 0; i < count; i++) {
			w.u16(4 + 4 * i, e[i].w0);
			w.u8(6 + 4 * i, e[i].b2);
		}
	});
}

int
cos_msg_class_table_update(uint16_t table_id, uint16_t type, int action, uint32_t count,
    const cos_class_entry *e, pfe_peer *peer)
{
	if (!wants_table(peer, COS_IPC_CLASS_TABLE_UPDATE))
		return 0;
	return send(peer, COS_IPC_CLASS_TABLE_UPDATE, 272 + 4 * count, [&](be_payload &w) {
		w.u16(0, table_id);
		w.u16(2, type);
		w.u16(4, uint16_t(action));
		w.u16(6, uint16_t(count));
		for (uint32_t i = 0; i < count; i++) {
			w.u16(16 + 4 * i, e[i].w0);
			w.u8(18 + 4 * i, e[i].b2);
			w.u8(19 + 4 * i, e[i].b3);
		}
	});
}

int
cos_msg_class_to_ifl(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    uint16_t table_type, uint16_t value, uint16_t table_id, int action, pfe_peer *peer)
{
	if (!device_ok("cos_msg_class_to_ifl", device_index, action))
		return 0;
	bool all = device_index == 4 || port_type(device_index) == 80;
	if (!wants_device(peer, COS_IPC_CLASS_TO_IFL, address, all))
		return 0;
	return send(peer, COS_IPC_CLASS_TO_IFL, 12, [&](be_payload &w) {
		w.u32(0, ifl_index);
		w.u16(4, table_type);
		w.u16(6, table_id);
		w.u16(8, value);
		w.u16(10, uint16_t(action));
	});
}

int
cos_msg_fixed_class(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    uint16_t table_id, int action, pfe_peer *peer)
{
	if (!device_ok("cos_msg_fixed_class", device_index, action))
		return 0;
	if (!wants_device(peer, COS_IPC_FIXED_CLASSIFICATION, address,
	        port_type(device_index) == 80))
		return 0;
	return send(peer, COS_IPC_FIXED_CLASSIFICATION, 8, [&](be_payload &w) {
		w.u32(0, ifl_index);
		w.u16(4, table_id);
		w.u16(6, uint16_t(action));
	});
}

int
cos_msg_sched_policy_def(const cos_policy_args &p, uint16_t address, int action,
    pfe_peer *peer)
{
	const char *who = "cos_msg_sched_policy_def";
	constexpr uint32_t NONE = 0xffffffffu;
	bool device_only = p.ifdidx != NONE && p.iflidx == NONE;
	switch (p.isfabric) {
	case COS_POLICY_CHASSIS:
		if (!device_only) {
			kern_log(LOG_ERR, "%s: cannot send chassis scheduling policy IPC without valid "
			    "ifd index\n", who);
			return 0;
		}
		break;
	case COS_POLICY_FINAL:
	case COS_POLICY_INPUT:
		if (p.iflidx == NONE && p.ifdidx == NONE) {
			kern_log(LOG_ERR, p.isfabric == COS_POLICY_FINAL
			    ? "%s: cannot send final scheduling policy IPC without valid ifd/ifl index\n"
			    : "%s: cannot send input scheduling policy IPC without valid ifd/ifl index\n",
			    who);
			return 0;
		}
		break;
	case COS_POLICY_FABRIC:
		break;
	default:
		kern_log(LOG_ERR, "unknown policy type %d, cannot send IPC\n", int(p.isfabric));
		return 0;
	}
	bool fabric = p.isfabric == COS_POLICY_FABRIC;
	if (!fabric && action != ACTION_DELETE) {
		// The device: the policy's own, or its interface's.
		const ifd *d = nullptr;
		if (p.iflidx != NONE && p.iflidx != 0) {
			const ifl *l = ifl_by_index(p.iflidx);
			d = l != nullptr ? l->ifl_ifd : nullptr;
		} else {
			d = ifd_by_index(p.ifdidx);
		}
		if (d == nullptr) {
			kern_log(LOG_ERR, "%s: ifd not found (idx 0x%x)\n", who, unsigned(p.ifdidx));
			return 0;
		}
		if (if_pfe_msg_ifd_present(d) != 0)
			return 0;
	}
	if (!wants_device(peer, COS_IPC_SCHED_POLICY_DEF, address, fabric))
		return 0;
	uint32_t len = 144 + 56 * p.num_entries + 24 * p.num_adap_shapers;
	return send(peer, COS_IPC_SCHED_POLICY_DEF, len, [&](be_payload &w) {
		w.u32(0, p.policy_id);
		w.u8(4, p.rem_sh_type);
		w.u8(5, p.rem_dbr_type);
		uint32_t dev = p.ifdidx == 0 ? NONE : p.ifdidx;
		w.u32(8, dev);
		w.u32(12, dev != 0 && p.iflidx != 0 && p.iflidx != NONE ? p.iflidx : NONE);
		w.u32(16, p.vcidx);
		w.u32(20, p.isfabric);
		w.u32(24, p.num_entries);
		w.u32(28, p.num_adap_shapers);
		if (p.shaping_type == 1 || p.shaping_type == 2)
			w.u64(32, p.shaping_rate);
		else
			w.raw(32, &p.shaping_rate, 8);
		w.u32(40, p.shaping_value);
		w.u8(44, p.shaping_type);
		w.u32(48, p.srvc);
		w.u32(52, p.srvc_inst);
		w.u16(60, uint16_t(action));
		w.u16(62, p.policy_value);
		w.u64(72, p.guaranteed_rate);
		w.u64(80, p.delay_buffer_rate);
		w.u32(88, p.exc_bw_type);
		w.u64(96, p.exc_bw_rate);
		w.u64(104, p.delay_buffer_time);
		w.u64(112, p.rem_shaping_rate);
		w.u64(120, p.rem_guaranteed_rate);
		w.u64(128, p.rem_delay_buffer_rate);
		w.u32(136, p.trailer_type);
		if (p.trailer_type == 1 || p.trailer_type == 2)
			w.u16(140, p.trailer_value);
		else
			w.raw(140, &p.trailer_value, 2);
		for (uint32_t i = 0; p.queues != nullptr && i < p.num_entries; i++) {
			const cos_policy_queue &q = p.queues[i];
			uint32_t at = 144 + 56 * i;
			w.u64(at, q.p0);
			for (uint32_t k = 0; k < 4; k++)
				w.u32(at + 8 + 4 * k, q.p12[k]);
			w.u16(at + 24, uint16_t(q.p28));
			w.u16(at + 26, q.p30);
			w.u16(at + 28, q.p32);
			w.u16(at + 30, q.p50);
			w.u16(at + 32, q.p52);
			w.u8(at + 34, q.p54);
			for (uint32_t r = 0; r < 4; r++)
				for (uint32_t c = 0; c < 2; c++)
					w.u16(at + 40 + 4 * r + 2 * c, q.drop[r][c]);
		}
		uint32_t base = 144 + 56 * p.num_entries;
		for (uint32_t i = 0; p.shapers != nullptr && i < p.num_adap_shapers; i++) {
			uint8_t raw[24];
			memcpy(raw, p.shapers[i].w, 24);
			uint32_t at = base + 24 * i;
			uint8_t type = raw[12];
			uint64_t rate = uint64_t(p.shapers[i].w[0]) | uint64_t(p.shapers[i].w[1]) << 32;
			if (type == 1 || type == 2)
				w.u64(at, rate);
			else
				w.raw(at, raw, 8);
			w.u32(at + 8, p.shapers[i].w[2]);
			w.raw(at + 12, raw + 12, 12);
		}
	});
}

int
cos_msg_red_drop_def(uint16_t profile_id, int action, uint32_t count, const cos_red_entry *e,
    pfe_peer *peer)
{
	if (!wants_table(peer, COS_IPC_RED_DROP_DEF))
		return 0;
	return send(peer, COS_IPC_RED_DROP_DEF, 16 + 2 * count, [&](be_payload &w) {
		w.u16(0, profile_id);
		w.u16(2, uint16_t(action));
		w.u16(4, uint16_t(count));
		if (count != 0)
			w.raw(16, e, 2 * count);
	});
}

int
cos_msg_rewrite_table(uint16_t table_id, uint16_t type, int action, uint32_t count,
    const cos_rewrt_entry *e, pfe_peer *peer)
{
	if (!wants_table(peer, COS_IPC_REWRITE_TABLE))
		return 0;
	return send(peer, COS_IPC_REWRITE_TABLE, 8 + 10 * count, [&](be_payload &w) {
		w.u16(0, table_id);
		w.u16(2, type);
		w.u16(4, uint16_t(action));
		w.u16(6, uint16_t(count));
		for (uint32_t i = 0; i < count; i++) {
			w.u16(8 + 10 * i, e[i].w0);
			w.raw(10 + 10 * i, e[i].a, 4);
			w.raw(14 + 10 * i, e[i].b, 4);
		}
	});
}

int
cos_msg_rewrite_table_assign(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    uint16_t table_type, uint16_t proto, uint16_t value, uint16_t table_id, int action,
    pfe_peer *peer)
{
	if (!device_ok("cos_msg_rewrite_table_assign", device_index, action))
		return 0;
	if (!wants_device(peer, COS_IPC_REWRITE_TABLE_ASSIGN, address,
	        port_type(device_index) == 80))
		return 0;
	return send(peer, COS_IPC_REWRITE_TABLE_ASSIGN, 20, [&](be_payload &w) {
		w.u32(0, device_index);
		w.u32(4, ifl_index);
		w.u16(8, table_type);
		w.u16(10, table_id);
		w.u16(12, proto);
		w.u16(14, value);
		w.u16(16, uint16_t(action));
	});
}

namespace {

int
limiter_to_ifl(const char *who, uint16_t subtype, uint32_t ifl_index, uint16_t device_index,
    uint16_t address, int action, uint32_t bandwidth, uint32_t burst, pfe_peer *peer)
{
	if (!device_ok(who, device_index, action))
		return 0;
	if (!wants_device(peer, subtype, address, false))
		return 0;
	return send(peer, subtype, 20, [&](be_payload &w) {
		w.u32(0, ifl_index);
		w.u32(4, device_index);
		w.u32(8, bandwidth);
		w.u32(12, burst);
		w.u16(16, uint16_t(action));
	});
}

} // namespace

int
cos_msg_policer_to_ifl(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    int action, uint32_t bandwidth, uint32_t burst, pfe_peer *peer)
{
	return limiter_to_ifl("cos_msg_policer_to_ifl", COS_IPC_POLICER, ifl_index, device_index,
	    address, action, bandwidth, burst, peer);
}

int
cos_msg_shaper_to_ifl(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    int action, uint32_t bandwidth, uint32_t burst, pfe_peer *peer)
{
	return limiter_to_ifl("cos_msg_shaper_to_ifl", COS_IPC_SHAPER, ifl_index, device_index,
	    address, action, bandwidth, burst, peer);
}

int
cos_msg_global_update(int action, const cos_global_container *g, pfe_peer *peer)
{
	bool del = action == ACTION_DELETE;
	if (!del && (g == nullptr || g->fcq == nullptr))
		return ENOENT;
	if (!wants_table(peer, COS_IPC_GLOBAL_CONFIG))
		return 0;
	uint32_t count = del ? 0 : g->fcq->count;
	return send(peer, COS_IPC_GLOBAL_CONFIG, 16 + 8 * count, [&](be_payload &w) {
		w.u32(0, uint32_t(action));
		w.u32(4, count);
		if (!del) {
			w.u16(8, g->plp_copy);
			w.u8(10, g->tri_color);
		}
		for (uint32_t i = 0; i < count; i++) {
			const cos_fcq_entry &e = g->fcq->entries[i];
			w.u32(16 + 8 * i, e.w0);
			w.u16(20 + 8 * i, e.w4);
			w.u16(22 + 8 * i, e.w6);
		}
	});
}

int
cos_msg_fragmap_table_update(uint16_t table_id, int action, uint32_t count,
    const cos_fragmap_entry *e, pfe_peer *peer)
{
	if (!wants_table(peer, COS_IPC_FRAGMAP_TABLE_UPDATE))
		return 0;
	return send(peer, COS_IPC_FRAGMAP_TABLE_UPDATE, 6 + 10 * count, [&](be_payload &w) {
		w.u16(0, table_id);
		w.u16(2, uint16_t(action));
		w.u16(4, uint16_t(count));
		for (uint32_t i = 0; i < count; i++)
			for (uint32_t k = 0; k < 5; k++)
				w.u16(6 + 10 * i + 2 * k, uint16_t(e[i].w[k]));
	});
}

int
cos_msg_fragmap_to_ifl(uint32_t ifl_index, uint16_t device_index, uint16_t address,
    uint16_t table_id, int action, pfe_peer *peer)
{
	if (!device_ok("cos_msg_fragmap_to_ifl", device_index, action))
		return 0;
	if (!wants_device(peer, COS_IPC_FRAGMAP_TO_IFL, address, false))
		return 0;
	return send(peer, COS_IPC_FRAGMAP_TO_IFL, 8, [&](be_payload &w) {
		w.u32(0, ifl_index);
		w.u16(4, table_id);
		w.u16(6, uint16_t(action));
	});
}

} // namespace kernel
