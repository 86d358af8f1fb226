// The information of an "at-" unit: the generic part, then, for a
// routing-engine peer, the replication record a backup opens the unit's
// circuit by (its VC index and, on the second generation, its transmit
// cookie and whether that is valid), a multilink member's link entries
// and a cell-relay unit's mode.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_gen.h"
#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netwan/atm/atm_var.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t REPL_ITEM = 4;
constexpr uint16_t TLV_CELL_MODE = 102;
constexpr uint32_t CELL_MODE_TLV_LEN = 8;	// 5, padded

// The unit's replication items: 1 on the first generation, 3 on the
// second.
uint32_t
repl_items(ifl *l, if_obj_entry *e)
{
	ifd *d = l->ifl_ifd;
	const aifl *u = atm_ifl(l);
	if (u == nullptr)
		return 0;
	const bool gen2 = if_pfe_atm_gen2(d);
	const vpci_node *n = vpci_node_from_vpci_tree(l, atm_ifl_cookie(l));
	const uint32_t index = gen2 ? (n != nullptr ? n->vn_ifvc_index : 0) :
	    __builtin_bswap32(u->anhrw_data) & 0x1fff;
	e[0] = {REPL_ITEM, ATM_OBJ_VCINDEX, index};
	if (!gen2)
		return 1;
	bool ok = u->al_hdrvalid & AL_HDR_VALID;
	uint32_t cookie = u->al_txcookie;
	// The ILMI/F4 unit's cookie is its ILMI circuit's: its F4 circuits
	// confirmed later would name theirs.
	if (l->ifl_unit == ATM_ILMI_UNIT && if_pfe_atm_ilmi_configured(l) && n != nullptr &&
	    (n->vn_flags & VN_COOKIE_OK)) {
		cookie = n->vn_cookie;
		ok = true;
	}
	e[1] = {REPL_ITEM, ATM_OBJ_TXCOOKIE, cookie};
	e[2] = {REPL_ITEM, ATM_OBJ_COOKIE_OK, ok ? 1u : 0u};
	if_pfe_atm_trace(d, ATM_TR_IPC, "%s(%s.%d): replication addi channel idx %d cookie=0x%x "
	    "cookie_ok=%d\n", "if_pfe_atm_linfo", d->ifd_name, int(l->ifl_unit), int(index),
	    cookie, int(ok));
	return 3;
}

} // namespace

int
if_pfe_atm_linfo(ifl *l, void *buf, int priv)
{
	int len = if_pfe_ifl_linfo(l, buf, priv);
	auto *p = static_cast<uint8_t *>(buf);
	if (peer_re_process() && (atm_ifl_cookie_unit(l) || l->ifl_unit == ATM_ILMI_UNIT)) {
		if_obj_entry e[3];
		const uint32_t n = repl_items(l, e);
		if_info area = {p, uint16_t(len), IFINFO_EMPTY};
		len += int(if_info_obj_index(p != nullptr ? &area : nullptr, n, e, uint32_t(len)));
	}
	// A multilink member's link entries (its link index in the bundle and
	// the link next hop of its slot), as a serial member reports them.
	if (l->ifl_encaps == ATMU_PPP_MLLLC) {
		if (p == nullptr) {
			len += int(ml_iflinfo(1, l, nullptr, 0));
		} else {
			if_info area = {p, uint16_t(len), IFINFO_TLVS};
			len += int(ml_iflinfo(1, l, &area, uint32_t(len)));
		}
	}
	if (l->ifl_encaps == ATMU_CELL_RELAY) {
		if (p != nullptr) {
			const aifl *u = atm_ifl(l);
			uint8_t t[CELL_MODE_TLV_LEN] = {};
			const uint16_t type = TLV_CELL_MODE, tlen = 5;
			memcpy(t, &type, 2);
			memcpy(t + 2, &tlen, 2);
			t[4] = u != nullptr ? u->al_cellmode : 0;
			memcpy(p + len, t, sizeof t);
		}
		len += int(CELL_MODE_TLV_LEN);
	}
	return len;
}

} // namespace kernel
