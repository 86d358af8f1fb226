#pragma once
// The internal Ethernet devices of the routing engine: which device of
// the board's MAC maps faces the forwarding engines and which the other
// engine, named from the map entry's unit.

#include "vlx/vlx_re.h"

namespace kernel {

// MAC types 0 "fxp", 1 "bcm", 2 "em".
extern const char *const vlx_re_mac_prefix[3];

// The maps of the boards; their entries' used flags change as device
// names are taken.
extern re_slot_map re_kasso_fxp_map[], re_lumet_fxp_map[], re_varne_fxp_map[], re_varne_bcm_map[],
    re_dossa_fxp_map[], re_dossa_bcm_map[], re_fimbel_fxp_map[], re_morvel_fxp_map[],
    re_morvel_bcm_map[], re_pirret_fxp_map[];

void vlx_form_re_mac_name(const char *prefix, int unit, int cplane);
void vlx_re_set_ifd_mac(int location, int type, int cplane);
void vlx_re_mac_lun_incr(int location, int type);

void re_kasso_set_etherinfo_single(int location, int type, int cplane, int dual);
void re_lumet_set_etherinfo(int location, int type, int cplane, int dual);
void re_dossa_set_etherinfo(int location, int type, int cplane, int dual);
void re_pirret_set_etherinfo(int location, int type, int cplane, int dual);

} // namespace kernel
