#pragma once
// The SONET aggregate media module: "as" bundle devices (type 30) of
// SONET/POS member links running PPP or Cisco HDLC over the bundle. The
// bundle logic is the generic aggregate core (netl2/if_agg_bundle.h);
// here are the creator, the configuration changes, the bundle's one unit
// (unit 0), the member family 46 on the member links and the device
// information. Runs under the network stack's global lock.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;
struct iff_config_req;
struct if_pfe_driver;
struct if_tlv;
struct pfe_peer;

inline constexpr uint8_t IFT_SA_MEMBER = 155;	// the family record's interface type
inline constexpr uint32_t SA_MTU = 4474;
inline constexpr uint32_t SA_DEVINFO_LEN = 68;

// The creator of the "as" prefix: rq is the device request.
[[nodiscard]] int sa_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out);
// op 1 22, 2 the configuration change, 3 delete, 4 0, others 45.
[[nodiscard]] int sa_ifdconfig(ifd *d, int op, const void *rq);
// Encapsulation (56 while units exist), minimum links and bandwidth
// (22 above the limits), then the generic change. Refusals change nothing.
[[nodiscard]] int sa_ifdconfig_change(ifd *d, const void *, const void *rq);
// TLV 70 is the aggregate device options; others are logged. Always 0.
int if_pfe_sa_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
// The bundle unit: only unit 0 (22 for another, 17 for a second one);
// delete 56 while it has a family.
[[nodiscard]] int sa_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// Family 46 on a member link (PPP and Cisco HDLC units).
[[nodiscard]] int sa_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
// A member unit's flags changed.
void sa_linkstate_ifl_change(ifl *member);
void agg_ifl_nh_change(ifl *member);
// 68 with buf null; else TLV 4 and TLV 70 written and 1; 22 without a
// forwarding context.
int if_pfe_sa_devinfo(ifd *d, void *buf);
[[nodiscard]] int if_pfe_sa_ifdupdate(ifd *d, pfe_peer *peer, int op);

// The stat method of the bundle device: its unit's aggregate statistics
// or the device's (kinds 0 and 2), its traffic statistics (3); -1 for
// other kinds.
struct if_stats_desc;
[[nodiscard]] int if_pfe_agg_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *reply);
// The device's statistics block (agg_ifdstat); -1 for another device.
[[nodiscard]] int if_pfe_agg_ifdstat(ifd *d, int op, int kind, if_stats_desc *reply);

extern const if_pfe_driver if_pfe_sa_driver;
// Registers the creator and the member family; a second call does nothing.
[[nodiscard]] int sa_initialize();

} // namespace kernel
