#pragma once
// Module events, least form: a module is a named event handler that is
// sent MOD_LOAD by a start-up registration and MOD_SHUTDOWN at shutdown. The kernel linker will take
// over the registration; the handler contract stays the same.

#include "sys/kernel.h"

namespace kernel {

struct module;
using module_t = module *;

enum modeventtype : int {
	MOD_LOAD = 0,
	MOD_UNLOAD = 1,
	MOD_SHUTDOWN = 2,
	MOD_QUIESCE = 3,
};

using modeventhand_t = int (*)(module_t mod, int what, void *arg);

struct moduledata_t {
	const char *name;
	modeventhand_t evhand;
	void *priv;
};

// Sends MOD_LOAD to the module described by data (a moduledata_t).
void module_register_init(const void *data);
// Sends MOD_SHUTDOWN to every declared module, unless howto has RB_NOSYNC;
// runs on "shutdown_final".
void module_shutdown(void *arg, int howto);

} // namespace kernel

#define DECLARE_MODULE(name, data, sub, order)                                \
	SYSINIT(name##module, sub, order, ::kernel::module_register_init, &(data))
