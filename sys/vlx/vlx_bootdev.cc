// The current boot device: the board's code looked up in its table.

#include "sys/libkern.h"
#include "sys/systm.h"
#include "vlx/vlx_bootdev.h"

namespace kernel {

const vlhost_bootdev_board *vlhost_board_bootdev;
char vlhost_currbootdev_name[32];
int vlhost_currbootdev_index = -1;

void
vlhost_determine_currbootdev(int)
{
	const vlhost_bootdev_board *b = vlhost_board_bootdev;
	if (b == nullptr || b->bootdev_code == nullptr)
		return;
	int mask = ~0;
	int code = b->bootdev_code(&mask);
	if (code == 255)
		return;
	for (int i = 0; i < b->count; i++) {
		if (b->table[i].code == (code & mask)) {
			strlcpy(vlhost_currbootdev_name, b->table[i].name,
			    sizeof(vlhost_currbootdev_name));
			vlhost_currbootdev_index = i;
			return;
		}
	}
	snprintf(vlhost_currbootdev_name, sizeof(vlhost_currbootdev_name), "invalid-dev-%d", code);
	vlhost_currbootdev_index = -1;
}

} // namespace kernel
