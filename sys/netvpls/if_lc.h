#pragma once
// The lc media module: one pseudo device per line card ("lc-F/P/N"), made
// by the interface daemon, whose one unit (32769, made by the master with
// the device) carries a VPLS family that registers the card's flooding
// instance with the bridge code.

#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct module;
struct pfe_peer;

inline constexpr uint16_t LC_PORTTYPE = 87;
inline constexpr uint32_t LC_UNIT = 32769;
inline constexpr uint8_t LC_ENCAPS = 14, LC_UNIT_KIND = 3;
inline constexpr uint32_t LC_IFL_FLAGS = 0x191CACD6, LC_IFL_FLAGS_REPLICA = 0x197CBCDF;
inline constexpr uint32_t LC_REWRITE_LEN = 8;

extern ifd_creator ifd_add_if_pfe_lc;
extern const iff_procs lc_family_procs;

[[nodiscard]] int if_pfe_lc_attach();
int if_pfe_lc_modevent(module *, int event, void *);
// The flooding instance of a unit's device: FPC slot times the line cards
// per network card, plus the PIC slot.
int lc_instance_for_ifl(ifl *l);

[[nodiscard]] int if_pfe_lc_ifd_add(ifd *, int, int namelen, const char *name, const void *rq,
    ifd **out);
[[nodiscard]] int if_pfe_lc_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int if_pfe_lc_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
[[nodiscard]] int if_pfe_lc_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out,
    void *aux);
int if_pfe_lc_iffinfo(int op, iff *f, void *buf, int);
// The unit's rewrite: the device's 8 zero bytes (null without a context).
const uint8_t *if_pfe_lc_getrewrite(ifl *l, uint8_t *len);
int if_pfe_lc_pfe_update(ifd *d, pfe_peer *peer, int op);
[[nodiscard]] int lc_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);

} // namespace kernel
