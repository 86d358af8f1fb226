#pragma once
// Board identification and the texts it leaves behind.

#include "sys/types.h"

namespace kernel {

struct vlhost_name {
	uint16_t id;		// assembly id
	const char *name;
};
extern const vlhost_name vlhost_names_table[];	// ended by {0, "unknown"}

extern char re_biosversion[64];	// "default" until identification finds one
extern char re_biosdate[64];
extern char re_biosid[64];
extern char re_model[64];
extern char re_name[64];
extern int32_t vlx_re_nolvet_blade;

// Machine initialisation, right after the console: identifies the board
// and points this_re at its descriptor.
void vlx_set_re_type();
void platform_set_re_type();

// The name of the first row whose id is the low 16 bits of id, or
// "unknown".
void select_re_name(int id);
void set_re_name();

// Start-up (and again after product identification changed the type):
// the last reboot reason and the model text.
void vlx_set_re_model(void *);

} // namespace kernel
