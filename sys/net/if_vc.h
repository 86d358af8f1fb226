#pragma once
// Virtual circuits of a logical interface (an ATM circuit or a
// frame-relay DLCI), kept in the unit's circuit tree by number, and the
// virtual paths of ATM devices. The media modules own the records; this
// layer files, reports and serves requests for them. Changed only under
// the network stack's lock.

#include "net/if_var.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

constexpr int IFVC_STATS_BYTES = 44;
// A circuit's counter block: four u64 counters (input packets and bytes,
// output packets and bytes), the flags word, two spare words.
struct ifvc_statblk {
	uint64_t c[4];
	uint32_t flags;
	uint32_t spare[2];
};
static_assert(sizeof(ifvc_statblk) == IFVC_STATS_BYTES && offsetof(ifvc_statblk, flags) == 32);
enum : uint8_t { IFVC_C_IPACKETS, IFVC_C_IBYTES, IFVC_C_OPACKETS, IFVC_C_OBYTES };
// Where the blocks hang: the engines' counters (current and the
// baseline of the last clear) in ifvc_stats, the routing engine's own
// traffic on the circuit (current and baseline) in ifvc_stats2, kept by
// the media modules that count it.
enum : uint8_t { IFVC_PFE_CUR = 2, IFVC_PFE_BASE = 3 };
enum : uint8_t { IFVC_LOCAL_CUR = 0, IFVC_LOCAL_BASE = 1 };
enum : uint8_t { IFVC_DOWN = 0x2 };
enum : uint8_t { IFVC_STATE_UP = 0x1 };
constexpr uint32_t IFVC_NUM_NONE = 0xffffffff;

struct ifvc {
	patnode ifvc_node;	// key: ifvc_key, the number big-endian
	uint8_t ifvc_key[4];
	ifl *ifvc_ifl;		// null once removed
	uint32_t ifvc_num;
	uint32_t ifvc_vcdlci;	// the VPCI or DLCI the medium knows the circuit by
	void *ifvc_stats[5];	// M_IFSTAT blocks; [2] current, [3] baseline
	uint32_t ifvc_statword;
	void *ifvc_stats2[4];
	uint8_t ifvc_flags;
	uint8_t ifvc_state;
	uint16_t ifvc_flaps;
	uint32_t ifvc_ipdest;	// the far end's IPv4 address, 0 when unknown
	rts_ifstate *ifvc_ifstate;
};
static_assert(offsetof(ifvc, ifvc_ifl) == 16 && offsetof(ifvc, ifvc_stats) == 28);
static_assert(offsetof(ifvc, ifvc_flags) == 68 && sizeof(ifvc) == 80);

// The head of a virtual path's record; the media module allocates the
// record and keeps what follows.
struct ifvp {
	ifd *ifvp_ifd;
	uint16_t ifvp_vpi;
	uint16_t ifvp_flags;	// the path's attribute word
	rts_ifstate *ifvp_ifstate;
};

// The path of an ATM device by VPI (asked of the media module), or null.
ifvp *atmvp_find(ifd *d, uint16_t vpi);
// VPI of a circuit number: bits 16-27.
inline uint16_t
ifvc_vpi(uint32_t vpci)
{
	return uint16_t((vpci >> 16) & 0xfff);
}

// What a path request hands the media module: the attribute word and the
// optional shaping and OAM blocks (null when absent).
struct ifvp_rq {
	uint16_t flags;
	const void *shape;	// 20 bytes
	const void *oam;	// 4 bytes
};

// Circuit and path listeners and ifstate records; the routing socket
// installs them.
struct ifvc_report_hooks {
	void (*vcreport)(int op, ifvc *vc, int flag);
	void (*vc_ifstate_change)(ifvc *vc);
	void (*vc_ifstate_detach)(ifvc *vc);
	void (*vpreport)(int op, ifvp *vp, int flag);
	void (*vp_ifstate_change)(ifvp *vp);
	void (*vc_ifstate_attach)(ifvc *vc);
	void (*vp_ifstate_attach)(ifvp *vp);
	void (*vp_ifstate_detach)(ifvp *vp);
};
extern const ifvc_report_hooks *ifvc_reports;
// The platform's circuit set-up at attach (op 1) and detach (op 3), or null.
extern int (*if_pfe_platform_ifvc_config)(ifvc *vc, int op);

void ifvc_add(ifl *l, ifvc *vc, uint32_t num);
void ifvc_remove(ifvc *vc);
ifvc *ifvc_get(ifl *l, uint32_t num);
ifvc *ifvc_find(ifl *l, uint32_t num);
ifvc *ifvc_getnext(ifl *l, uint32_t num);
ifvc *ifvc_findnext(ifl *l, ifvc *vc);
void ifvc_walk(ifl *l, void (*fn)(void *arg, ifvc *vc), void *arg);
void ifvc_free_stats(ifvc *vc);
// The two zeroed blocks of the routing engine's own traffic (both or, when
// memory is short, neither; ifvc_free_stats releases them), and the
// current one, null without.
void ifvc_alloc_local_stats(ifvc *vc);
ifvc_statblk *ifvc_local_stats(const ifvc *vc);
// A reply's counter block: an engines' block plus the routing engine's
// own (the counters summed, the flags and spare words the engines');
// either may be absent. False (out untouched) when both are.
bool ifvc_sum_stats(const void *pfe, const void *local, ifvc_statblk *out);
void ifvc_attached(ifvc *vc);
void ifvc_detaching(ifvc *vc);
void ifvc_changed(ifvc *vc);
void ifvp_attached(ifvp *vp);
void ifvp_detaching(ifvp *vp);
void ifvp_changed(ifvp *vp);

// Circuit requests: add and change are the media module's (through
// vcinfo); get, get-next and clear return the circuit with its counters.
// An add or change installs the master's one object-index entry of the
// circuit that info carries (its OAM state) in req for the media module.
struct net_request;
struct if_reqhdr;
struct if_info;
[[nodiscard]] int ifvc_request(int op, uint32_t iflidx, uint32_t ifdidx, int namelen,
    const char *name, uint32_t unit, uint32_t num, uint8_t kind, const void *rq,
    ifvc **out, const net_request *req = nullptr, const if_info *info = nullptr);
// Path requests; an add or change installs the master's object-index
// entries of hdr (the path's F4 circuit: channel, cookie, OAM state) in
// req for the media module, which a backup follows.
[[nodiscard]] int ifvp_request(int op, uint32_t ifdidx, uint32_t num, int namelen,
    const char *name, void *arg, ifvp **out, const net_request *req = nullptr,
    const if_reqhdr *hdr = nullptr);

} // namespace kernel
