#pragma once
// The current boot device, as the board reports it. Until a board
// descriptor is built nothing reports one and nothing is recorded.

#include "sys/types.h"

namespace kernel {

// One entry of a board's boot-device table.
struct vlhost_bootdev_entry {
	int code;		// as the board reports it, after its mask
	const char *name;
};

// What the board descriptor provides: its boot-device query (code 255: no
// boot device known) and its table.
struct vlhost_bootdev_board {
	int (*bootdev_code)(int *maskp);
	const vlhost_bootdev_entry *table;
	int count;
};
extern const vlhost_bootdev_board *vlhost_board_bootdev;	// null: no board

extern char vlhost_currbootdev_name[32];
extern int vlhost_currbootdev_index;	// -1 when unknown

// Records the current boot device's name and index (the argument is not
// used).
void vlhost_determine_currbootdev(int unused);

} // namespace kernel
