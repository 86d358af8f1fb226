#pragma once
// SNA over Ethernet: frames of type 0x80D5 received on LLC2 units (units
// created with the LLC2 flag, which also marks them as taking SNA) wait on
// the SNA queue for the SNA socket domain, their link header in place.
// An LLC2 unit also carries an option block the kernel keeps for the
// configuration and the engines without reading it.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;

constexpr uint32_t IFL_LLC2 = 0x01000000;
constexpr uint32_t LLC2_OPTIONS_LEN = 2880;

bool is_llc2_ifl(const ifl *l);

// The Ethernet media module's count of a device's LLC2 units: each says
// whether the count went from 0 to 1 (incr) or back to 0 (decr). Null
// (no module): no count is kept.
struct llc2_count_ops {
	bool (*incr)(ifd *d);
	bool (*decr)(ifd *d);
};
extern const llc2_count_ops *llc2_counts;
// A zeroed unit record of d with room for its option block (M_IFLOGICAL,
// with wait); the device's first LLC2 unit is a device change (2).
ifl *create_llc2_ifl(ifd *d);
// Frees a unit record made by create_llc2_ifl; the device's last LLC2
// unit going is a device change too.
void free_llc2_ifl(ifl *l);
// The unit's option block (LLC2_OPTIONS_LEN bytes); null, logged, for a
// unit that is not an LLC2 unit. The _of form asks without the log (a
// walk over every unit of a device).
const uint8_t *llc2_ifl_options(const ifl *l);
const uint8_t *llc2_ifl_options_of(const ifl *l);
// The configuration's new option block (LLC2_OPTIONS_LEN bytes) for the
// unit: 0, or EINVAL for a unit that is not an LLC2 unit.
[[nodiscard]] int if_pfe_llc2_options_update(ifd *d, ifl *l, const uint8_t *block);
// The Ethernet demultiplexer's input for type 0x80D5; consumes m, 0.
int sna_recv_input(ifl *l, mbuf *m, int hdrlen);
// Takes type 0x80D5 from the Ethernet demultiplexer; once.
void llc2_init();

} // namespace kernel
