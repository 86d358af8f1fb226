#pragma once
// The system's MFR magic numbers: the one the link-services engines stamp
// on their own LIP hellos, and the ring of those handed out before, so
// that a hello coming back with one of them is known as looped and a new
// number is made. The low 12 bits of a number are its ring index.
// Entries older than six seconds are aged out.

#include "sys/callout.h"
#include "sys/types.h"

namespace kernel {

constexpr uint32_t MFR_MN_ENTRIES = 4096;
constexpr uint32_t MFR_MN_AGE = 6;	// seconds

struct mfr_mn_entry {
	uint8_t in_use;
	uint32_t created;	// second
	uint32_t magic;
};

extern mfr_mn_entry mn_table[MFR_MN_ENTRIES];
extern uint32_t mn_first_idx, mn_last_idx;
extern bool mfr_mn_init;
// The aging callout's handle (the kernel's default arm hook).
extern callout_handle mn_handle;

// The clocks, the aging timer, the engines and the replica's record,
// replaceable by tests. The kernel's: the precise and the tick clocks of
// the wall time and a timeout() callout every six seconds.
struct mfr_mn_hooks {
	void (*precise)(uint32_t *sec, uint32_t *usec);
	uint32_t (*seconds)();			// tick precision
	void (*arm)(uint32_t seconds);		// the aging callout
	void (*changed)(uint32_t magic);	// a new number to every engine
	bool (*standby)();
	// On a standby: the master's index and number; false without a
	// valid record.
	bool (*replica)(uint32_t *index, uint32_t *magic);
};
extern mfr_mn_hooks mfr_mn;

void mfr_bl_mn_init();
uint32_t mfr_bl_gen_new_mn();
uint32_t mfr_bl_get_mn();
// 1 when magic is a live entry (a new number is then made and sent to
// the engines), else 0.
int mfrlip_check_same_magic(uint32_t magic);
// Ages entries out and arms the next run.
void mfr_bl_mn_aging_handler();
// The table as at boot (tests).
void mfr_bl_mn_reset();

// The replication record of the current number, appended at offset of
// a device's information (two objects: the number, its table index) when
// the caller serves a routing-engine peer; the bytes it takes (with a
// null info, the bytes it would take), 0 for any other caller.
struct if_info;
inline constexpr uint32_t MFR_MN_OBJ_MAGIC = 1, MFR_MN_OBJ_INDEX = 2;
uint32_t mfr_bl_get_mn_info(if_info *info, uint32_t offset);

} // namespace kernel
