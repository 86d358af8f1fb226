#pragma once
// Modules: named units with an event handler that is told when they are
// loaded, unloaded, quiesced or shut down. A file names the modules it
// holds, provides and needs in its set "modmetadata_set".

#include "sys/kernel.h"
#include "sys/queue.h"

namespace kernel {

struct linker_file;
struct module;
struct thread;
using module_t = module *;

enum modeventtype : int {
	MOD_LOAD = 0,
	MOD_UNLOAD = 1,
	MOD_SHUTDOWN = 2,
	MOD_QUIESCE = 3,
};

using modeventhand_t = int (*)(module_t mod, int what, void *arg);

// Module data, static in the object file that declares the module.
struct moduledata {
	const char *name;
	modeventhand_t evhand;	// null: modevent_nop
	void *priv;
};
using moduledata_t = moduledata;

union modspecific_t {
	int intval;
	u_int uintval;
	long longval;
	u_long ulongval;
};
static_assert(sizeof(modspecific_t) == 4);

// A registered module; its name is stored right after the record. The
// reference count and the lists are guarded by modules_sx.
struct module {
	tailq_entry<module> link;	// in modules
	tailq_entry<module> flink;	// in its file's list
	linker_file *file;		// or null
	int refs;
	int id;
	char *name;
	modeventhand_t handler;
	void *arg;
	modspecific_t data;
};

// Module metadata: what a file holds (MDT_MODULE), provides (MDT_VERSION)
// and needs (MDT_DEPEND).
enum : int { MDT_DEPEND = 1, MDT_MODULE = 2, MDT_VERSION = 3 };
enum : int { MDT_STRUCT_VERSION = 1 };

struct mod_depend {
	int md_ver_minimum;
	int md_ver_preferred;
	int md_ver_maximum;
};

struct mod_version {
	int mv_version;
};

struct mod_metadata {
	int md_version;
	int md_type;
	const void *md_data;
	const char *md_cval;
};
static_assert(sizeof(mod_metadata) == 16);

// The modstat record, in its two versions.
struct module_stat {
	int version;
	char name[32];
	int refs;
	int id;
	modspecific_t data;	// only in version 48
};
static_assert(sizeof(module_stat) == 48);
static_assert(offsetof(module_stat, id) == 40);
constexpr int MODULE_STAT_V1 = 44;
constexpr int MODULE_STAT_V2 = 48;
constexpr int MAXMODNAME = 32;

void module_init(void *arg);
// Sends MOD_LOAD to the registered module described by data (a moduledata_t).
void module_register_init(const void *data);
[[nodiscard]] int module_register(const moduledata_t *data, linker_file *file);
module_t module_lookupbyname(const char *name);
module_t module_lookupbyid(int modid);
void module_reference(module_t mod);
void module_release(module_t mod);
[[nodiscard]] int module_unload(module_t mod, int flags);
int module_getid(module_t mod);
module_t module_getfnext(module_t mod);
void module_setspecific(module_t mod, modspecific_t *datap);
int modevent_nop(module_t mod, int what, void *arg);
// Sends MOD_SHUTDOWN to every module, unless howto has RB_NOSYNC; runs on
// "shutdown_final".
void module_shutdown(void *arg, int howto);

struct sx;
extern sx modules_sx;
extern int nextid;

// The walk of a file's registered modules, for the kernel linker.
module_t module_first_of_file(linker_file *file);
// The first module of the global list, and the next one.
module_t module_first();
module_t module_next(module_t mod);

} // namespace kernel

#define MODULE_METADATA(uniquifier, type, data, cval)                         \
	static struct ::kernel::mod_metadata _mod_metadata##uniquifier = {    \
	    ::kernel::MDT_STRUCT_VERSION, (type), (data), (cval)};            \
	DATA_SET(modmetadata_set, _mod_metadata##uniquifier)

#define MODULE_DEPEND(module, mdepend, vmin, vpref, vmax)                     \
	static struct ::kernel::mod_depend _##module##_depend_on_##mdepend = { \
	    (vmin), (vpref), (vmax)};                                         \
	MODULE_METADATA(_md_##module##_on_##mdepend, ::kernel::MDT_DEPEND,    \
	    &_##module##_depend_on_##mdepend, #mdepend)

#define MODULE_VERSION(module, version)                                       \
	static struct ::kernel::mod_version _##module##_version = {(version)}; \
	MODULE_METADATA(_##module##_version, ::kernel::MDT_VERSION,           \
	    &_##module##_version, #module)

#define DECLARE_MODULE(name, data, sub, order)                                \
	MODULE_METADATA(_md_##name, ::kernel::MDT_MODULE, &(data), #name);    \
	SYSINIT(name##module, sub, order, ::kernel::module_register_init, &(data))
