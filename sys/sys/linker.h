#pragma once
// The kernel linker: the list of object files that make up the running
// kernel (the image itself, preloaded files and files loaded at run time),
// the modules they contain, and the boot loader's preload metadata.
//
// Lock order: Giant, then modules_sx, then kld_mtx. kld_mtx guards
// linker_files and next_file_id; modules_sx guards the module list.

#include "sys/kobj.h"
#include "sys/module.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

// The boot loader's preload metadata: records {type, length, data} padded
// to four bytes, ended by a record of type 0 and length 0.
enum : uint32_t {
	MODINFO_END = 0x0000,
	MODINFO_NAME = 0x0001,
	MODINFO_TYPE = 0x0002,
	MODINFO_ADDR = 0x0003,
	MODINFO_SIZE = 0x0004,
	MODINFO_EMPTY = 0x0005,
	MODINFO_ARGS = 0x0006,
	MODINFO_METADATA = 0x8000,
	MODINFOMD_AOUTEXEC = 0x0001,
	MODINFOMD_ELFHDR = 0x0002,
	MODINFOMD_SSYM = 0x0003,
	MODINFOMD_ESYM = 0x0004,
	MODINFOMD_DYNAMIC = 0x0005,
};

extern caddr_t preload_metadata;
// The bytes from preload_metadata that may hold records (the loader's end
// of what it loaded); 0 when the loader gave none, and then the walks stop
// at preload_metadata_default_size. No walk reads a record, a name or a
// word past it, and a record that does not fit ends the walk.
extern size_t preload_metadata_size;
constexpr size_t preload_metadata_default_size = 64 * 1024;

caddr_t preload_search_by_name(const char *name);
caddr_t preload_search_by_type(const char *type);
caddr_t preload_search_next_name(caddr_t base);
caddr_t preload_search_info(caddr_t mod, int inf);
void preload_delete_name(const char *name);
void preload_bootstrap_relocate(vm_offset_t offset);

struct malloc_type;
struct thread;
using linker_file_t = linker_file *;

// A symbol as a class hands it out: opaque to everyone but the class.
using c_linker_sym_t = const void *;

struct linker_symval_t {
	const char *name;
	caddr_t value;
	size_t size;
};

using linker_function_name_callback_t = int (*)(const char *name, void *arg);

// A common symbol allocated for a file: the storage (size rounded up to 4,
// zeroed) and then the name follow the record in the same allocation.
struct common_symbol {
	common_symbol *next;
	char *name;
	caddr_t address;
};

// A linker file; the class's own fields follow it (linker_class::size).
struct linker_file {
	kobj_ops *ops;
	int refs;		// starts at 1
	int userrefs;		// kldload references, and the one a preloaded file gets
	int flags;		// LINKER_FILE_LINKED
	tailq_entry<linker_file> link;	// in linker_files
	char *filename;		// base name, owned
	int id;
	caddr_t address;
	size_t size;
	// The image's code, where every function its records name must lie;
	// a class that does not know it leaves text null for the whole image.
	caddr_t text;
	size_t text_size;
	int ndeps;
	linker_file **deps;
	common_symbol *common;
	tailq_head<module, &module::flink> modules;	// its modules, in registration order
	tailq_entry<linker_file> loaded;	// while preloaded files are ordered
};

enum : int { LINKER_FILE_LINKED = 0x1 };
enum : int { LINKER_UNLOAD_NORMAL = 0, LINKER_UNLOAD_FORCE = 1 };

using linker_class = kobj_class;
using linker_class_t = linker_class *;

// The class operations, by descriptor.
extern kobjop_desc linker_lookup_symbol_desc;
extern kobjop_desc linker_symbol_values_desc;
extern kobjop_desc linker_search_symbol_desc;
extern kobjop_desc linker_unload_desc;
extern kobjop_desc linker_load_file_desc;
extern kobjop_desc linker_link_preload_desc;
extern kobjop_desc linker_link_preload_finish_desc;
extern kobjop_desc linker_lookup_set_desc;
extern kobjop_desc linker_each_function_name_desc;

extern linker_file_t linker_kernel_file;
extern int linker_no_more_classes;
extern malloc_type M_LINKER[1];

// Classes and files.
void linker_init(void *arg);
// The kernel's own code, where the machine knows it ([*lo, *hi); both 0
// where it does not): a module's records may name functions in it.
void md_kernel_text(uintptr_t *lo, uintptr_t *hi);
[[nodiscard]] int linker_add_class(linker_class_t lc);
linker_file_t linker_make_file(const char *pathname, linker_class_t lc);
[[nodiscard]] int linker_load_file(const char *filename, linker_file_t *result);
[[nodiscard]] int linker_load_module(const char *kldname, const char *modname,
    linker_file_t parent, const struct mod_depend *verinfo, linker_file_t *lfpp);
[[nodiscard]] int linker_reference_module(const char *modname,
    const struct mod_depend *verinfo, linker_file_t *result);
[[nodiscard]] int linker_file_unload(linker_file_t file, int flags);
linker_file_t linker_find_file_by_name(const char *filename);
linker_file_t linker_find_file_by_id(int fileid);
[[nodiscard]] int linker_file_add_dependency(linker_file_t file, linker_file_t dep);
[[nodiscard]] int linker_load_dependencies(linker_file_t lf);
[[nodiscard]] int linker_file_lookup_set(linker_file_t file, const char *name,
    void *firstp, void *lastp, int *countp);
caddr_t linker_file_lookup_symbol(linker_file_t file, const char *name, int deps);
// Calls fn with every file in load order, under kld_mtx; a non-zero result
// stops the walk and is returned.
int linker_file_foreach(int (*fn)(linker_file_t, void *), void *arg);

// Debugger access: every file is asked in turn, without locks.
[[nodiscard]] int linker_ddb_lookup(const char *symstr, c_linker_sym_t *sym);
[[nodiscard]] int linker_ddb_search_symbol(caddr_t value, c_linker_sym_t *sym, long *diffp);
[[nodiscard]] int linker_ddb_symbol_values(c_linker_sym_t sym, linker_symval_t *symval);

// Class operation wrappers.
int LINKER_LOOKUP_SYMBOL(linker_file_t file, const char *name, c_linker_sym_t *sym);
int LINKER_SYMBOL_VALUES(linker_file_t file, c_linker_sym_t sym, linker_symval_t *val);
int LINKER_SEARCH_SYMBOL(linker_file_t file, caddr_t value, c_linker_sym_t *sym, long *diffp);
void LINKER_UNLOAD(linker_file_t file);
int LINKER_LOAD_FILE(linker_class_t cls, const char *filename, linker_file_t *result);
int LINKER_LINK_PRELOAD(linker_class_t cls, const char *filename, linker_file_t *result);
int LINKER_LINK_PRELOAD_FINISH(linker_file_t file);
int LINKER_LOOKUP_SET(linker_file_t file, const char *name, void ***start, void ***stop,
    int *count);
int LINKER_EACH_FUNCTION_NAME(linker_file_t file, linker_function_name_callback_t cb,
    void *arg);

// The kld system calls' records.
struct kld_file_stat {
	int version;		// sizeof(kld_file_stat)
	char name[1024];
	int refs;
	int id;
	uint32_t address;
	uint32_t size;
};
static_assert(sizeof(kld_file_stat) == 1044);
static_assert(offsetof(kld_file_stat, refs) == 1028);
static_assert(offsetof(kld_file_stat, address) == 1036);

struct kld_sym_lookup {
	int version;		// sizeof(kld_sym_lookup)
	uint32_t symname;	// user address of the name
	uint32_t symvalue;
	uint32_t symsize;
};
static_assert(sizeof(kld_sym_lookup) == 16);
enum : int { KLDSYM_LOOKUP = 1 };

constexpr size_t MAXPATHLEN_KLD = 1024;
extern char linker_path[MAXPATHLEN_KLD];

} // namespace kernel
