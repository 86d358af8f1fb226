// Modules: registration, references, events and unloading. A module lives
// from its registration to its release after a successful unload.

#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/reboot.h"
#include "sys/sx.h"
#include "sys/systm.h"

namespace kernel {

// Keeps the list of registered modules and drives each one through its handler. module_register
// adds a module with one reference, module_register_init then sends it MOD_LOAD, and dropping the
// last reference in module_release unlinks and frees it. modules_sx guards the list, the id
// counter and the reference counts during registration, lookup by name or id, and release.
// module_unload only asks the handler; dropping the reference is left to the caller.
MALLOC_DEFINE(M_MODULE, "module", "module data structures");

sx modules_sx;
int nextid = 1;
static tailq_head<module, &module::link> modules;
static bool modules_ready;

void
module_shutdown(void *, int howto)
{
	if (howto & RB_NOSYNC)
		return;
	for (module *mod = modules.first(); mod != nullptr; mod = modules.next(mod))
		(void)mod->handler(mod, MOD_SHUTDOWN, mod->arg);
}

void
module_init(void *)
{
	// Registration and lookup call this themselves, so they work before the SYSINIT has run; the
	// flag keeps the lock and the list from being initialised twice.
	if (modules_ready)
		return;
	modules_ready = true;
	sx_init(&modules_sx, "module subsystem sx lock");
	modules.init();
	EVENTHANDLER_REGISTER(shutdown_final, module_shutdown, static_cast<void *>(nullptr),
	    10000);
}
SYSINIT(module, SI_SUB_KLD, SI_ORDER_FIRST, module_init, nullptr);

int
modevent_nop(module_t, int what, void *)
{
	switch (what) {
	case MOD_LOAD:
		return 0;
	case MOD_UNLOAD:
		return EBUSY;
	default:
		return EOPNOTSUPP;
	}
}

void
module_register_init(const void *arg)
{
	const auto *data = static_cast<const moduledata_t *>(arg);
	module_t mod = module_lookupbyname(data->name);
	if (mod == nullptr)
		panic("module_register_init: module named %s not found\n", data->name);
	int error = mod->handler(mod, MOD_LOAD, mod->arg);
	if (error != 0) {
		(void)mod->handler(mod, MOD_UNLOAD, mod->arg);
		// Drops the reference taken at registration. The message below reads data, not mod,
		// because mod may be freed by now.
		module_release(mod);
		printf("module_register_init: MOD_LOAD (%s, %p, %p) error %d\n",
		    data->name, reinterpret_cast<void *>(data->evhand), data->priv, error);
	}
}

// Looks a name up without taking the lock; the caller holds it.
static module_t
lookup_locked(const char *name)
{
	for (module *mod = modules.first(); mod != nullptr; mod = modules.next(mod))
		if (strcmp(mod->name, name) == 0)
			return mod;
	return nullptr;
}

int
module_register(const moduledata_t *data, linker_file *container)
{
	module_init(nullptr);
	sx_xlock(&modules_sx);
	if (lookup_locked(data->name) != nullptr) {
		sx_xunlock(&modules_sx);
		printf("module_register: module %s already exists!\n", data->name);
		return EEXIST;
	}
	sx_xunlock(&modules_sx);
	size_t namelen = strlen(data->name) + 1;
	// The name sits right behind the struct in the same block, so one free releases both. For
	// "abc" namelen is 4, terminator included.
	auto *mod = static_cast<module *>(malloc(sizeof(module) + namelen, M_MODULE, M_WAITOK));
	if (mod == nullptr)
		return ENOMEM;
	sx_xlock(&modules_sx);
	mod->refs = 1;
	mod->id = nextid++;
	mod->name = reinterpret_cast<char *>(mod + 1);
	memcpy(mod->name, data->name, namelen);
	mod->handler = data->evhand != nullptr ? data->evhand : modevent_nop;
	mod->arg = data->priv;
	mod->data.ulongval = 0;
	mod->file = container;
	modules.insert_tail(mod);
	if (container != nullptr)
		container->modules.insert_tail(mod);
	sx_xunlock(&modules_sx);
	return 0;
}

void
module_reference(module_t mod)
{
	sx_xlock(&modules_sx);
	mod->refs++;
	sx_xunlock(&modules_sx);
}

void
module_release(module_t mod)
{
	sx_xlock(&modules_sx);
	if (mod->refs <= 0)
		panic("module_release: bad reference count");
	if (--mod->refs == 0) {
		// Both lists let go of the module before the lock is dropped, so no later walk can reach
		// the block once it is freed.
		modules.remove(mod);
		if (mod->file != nullptr)
			mod->file->modules.remove(mod);
		sx_xunlock(&modules_sx);
		free(mod, M_MODULE);
		return;
	}
	sx_xunlock(&modules_sx);
}

// Takes no reference for the caller: the pointer holds only while something else keeps the module
// registered.
module_t
module_lookupbyname(const char *name)
{
	module_init(nullptr);
	sx_slock(&modules_sx);
	module_t mod = lookup_locked(name);
	sx_sunlock(&modules_sx);
	return mod;
}

module_t
module_lookupbyid(int modid)
{
	module_init(nullptr);
	sx_slock(&modules_sx);
	module *mod = modules.first();
	while (mod != nullptr && mod->id != modid)
		mod = modules.next(mod);
	sx_sunlock(&modules_sx);
	return mod;
}

int
module_unload(module_t mod, int flags)
{
	// A handler that does not know MOD_QUIESCE counts as agreeing. With modevent_nop the quiesce
	// gives EOPNOTSUPP, which becomes 0, and MOD_UNLOAD then returns EBUSY. LINKER_UNLOAD_FORCE
	// overrides a refused quiesce, but not a refused unload.
	int error = mod->handler(mod, MOD_QUIESCE, mod->arg);
	if (error == EOPNOTSUPP || error == EINVAL)
		error = 0;
	if (flags == LINKER_UNLOAD_FORCE || error == 0)
		error = mod->handler(mod, MOD_UNLOAD, mod->arg);
	return error;
}

int
module_getid(module_t mod)
{
	return mod->id;
}

module_t
module_getfnext(module_t mod)
{
	// Follows flink, the links among one file's modules; module_next follows link, the list of all
	// modules.
	return tailq_head<module, &module::flink>::next(mod);
}

void
module_setspecific(module_t mod, modspecific_t *datap)
{
	mod->data = *datap;
}

module_t
module_first_of_file(linker_file *file)
{
	return file->modules.first();
}

module_t
module_first()
{
	module_init(nullptr);
	return modules.first();
}

module_t
module_next(module_t mod)
{
	return modules.next(mod);
}

} // namespace kernel
