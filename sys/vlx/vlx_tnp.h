#pragma once
// What mastership and the cluster ask of TNP, the internal Ethernet's
// protocol: TNP installs its record at start-up. Without one the board
// stands alone: no TNP address, nothing to move.

#include "sys/types.h"

namespace kernel {

struct vlx_tnp_ops {
	// This engine's TNP address (0: none yet), and the chassis server's.
	uint32_t (*local_addr)();
	uint32_t (*server_addr)();
	// Moves the chassis-server address to addr (0: away from this
	// engine) and installs its entries beside this engine's own, and on
	// the alternate internal port too when alternate: 1 when the entries
	// were installed, else 0.
	int (*move_server)(uint32_t addr, bool alternate);
	// The cluster's virtual neighbour v on fxp1 unit 0: added for a
	// primary and the server pointed at it, else removed and the server
	// pointed back at this engine. ENOENT without fxp1 unit 0.
	int (*cluster_server)(uint32_t v, int is_primary);
	// The branch router's server address on lo0's TNP unit: addr taken
	// as this engine's own and the server's (0: both given up). ENOENT
	// without the unit; EEXIST, and nothing changes, when addr's entry
	// stands already.
	int (*lo0_server)(uint32_t addr);
};

extern const vlx_tnp_ops *vlx_tnp;

// The board's reads and moves, through the record.
uint32_t vlx_tnp_local_addr();
uint32_t vlx_tnp_server_addr();

} // namespace kernel
