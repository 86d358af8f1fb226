#pragma once
// The cross-connect status an engine reports for a unit, applied by the
// unit's media: only a unit that carries a cross-connect encapsulation of
// its media takes it. The Ethernet, point-to-point and logical-tunnel
// media are called directly; the media modules above this layer register
// their two operations at their start-up.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

struct if_pfe_ccc_media_ops {
	// Whether the unit uses a cross-connect encapsulation of the media.
	bool (*is_ccc)(const ifl *l);
	// Sets (down) or clears the unit's cross-connect down state.
	void (*status_change)(ifd *d, ifl *l, bool down);
};

enum if_pfe_ccc_media : int {
	IF_PFE_CCC_ATM,		// 8, 22, 33, 46
	IF_PFE_CCC_FR,		// 5 (the WAN media's frame relay), 10, 28, 48-50, 66, 67
	IF_PFE_CCC_UPPP,	// 27, 29
	IF_PFE_CCC_NMEDIA,
};
// Set once by each module at its start-up; null: the media takes none.
extern const if_pfe_ccc_media_ops *if_pfe_ccc_media[IF_PFE_CCC_NMEDIA];

// Applies status (non-zero: down) to the unit: 0, or EOPNOTSUPP when the
// device's media or the unit's encapsulation takes none.
[[nodiscard]] int if_pfe_ifl_ccc_status_apply(ifd *d, ifl *l, uint16_t status);

} // namespace kernel
