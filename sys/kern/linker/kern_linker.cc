// The kernel linker: linker classes, the list of loaded files, loading
// and unloading files with their modules, registrations and sysctl nodes,
// dependencies between files, and symbol lookup across files.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/linker.h"
#include "sys/linker_private.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_LINKER, "linker", "kernel linker");

linker_file_t linker_kernel_file;
int linker_no_more_classes;
mtx kld_mtx;
tailq_head<linker_file, &linker_file::link> linker_files;
int next_file_id = 1;
modlist_head found_modules;

namespace {

constexpr int MAX_CLASSES = 4;
linker_class_t classes[MAX_CLASSES];
int nclasses;
bool linker_ready;

} // namespace

void
linker_init(void *)
{
	if (linker_ready)
		return;
	linker_ready = true;
	mtx_init(&kld_mtx, "kernel linker", nullptr, MTX_DEF);
	linker_files.init();
	found_modules.init();
}
SYSINIT(linker, SI_SUB_KLD, SI_ORDER_FIRST, linker_init, nullptr);

static void
linker_stop_class_add(void *)
{
	linker_no_more_classes = 1;
}
SYSINIT(linker_class, SI_SUB_KLD, SI_ORDER_ANY, linker_stop_class_add, nullptr);

int
linker_add_class(linker_class_t lc)
{
	if (linker_no_more_classes == 1 || nclasses == MAX_CLASSES)
		return EPERM;
	kobj_class_compile(lc);
	lc->refcount++;	// the class list keeps it compiled
	classes[nclasses++] = lc;
	return 0;
}

int
linker_class_count()
{
	return nclasses;
}

linker_class_t
linker_class_at(int i)
{
	return i < nclasses ? classes[i] : nullptr;
}

// The last component of a path.
const char *
linker_basename(const char *path)
{
	const char *slash = strrchr(path, '/');
	return slash != nullptr ? slash + 1 : path;
}

// The id is the counter unless a loaded file already has it; then the
// counter moves on and the files are scanned again.
static int
linker_new_id_locked()
{
	for (;;) {
		linker_file *lf = linker_files.first();
		while (lf != nullptr && lf->id != next_file_id)
			lf = linker_files.next(lf);
		if (lf == nullptr)
			return next_file_id;
		next_file_id++;
	}
}

linker_file_t
linker_make_file(const char *pathname, linker_class_t lc)
{
	linker_init(nullptr);
	const char *filename = linker_basename(pathname);
	auto *lf = reinterpret_cast<linker_file *>(kobj_create(lc, M_LINKER, M_WAITOK));
	if (lf == nullptr)
		return nullptr;
	size_t len = strlen(filename) + 1;
	lf->filename = static_cast<char *>(malloc(len, M_LINKER, M_WAITOK));
	if (lf->filename == nullptr) {
		kobj_delete(reinterpret_cast<kobj_t>(lf), M_LINKER);
		return nullptr;
	}
	memcpy(lf->filename, filename, len);
	lf->refs = 1;
	lf->userrefs = 0;
	lf->flags = 0;
	lf->ndeps = 0;
	lf->deps = nullptr;
	lf->common = nullptr;
	lf->modules.init();
	mtx_lock(&kld_mtx);
	lf->id = linker_new_id_locked();
	linker_files.insert_tail(lf);
	mtx_unlock(&kld_mtx);
	return lf;
}

// Registration sets of a file. Their entries come from the file, so each
// record must lie inside the file's image before the linker reads it; the
// kernel's own records are trusted.

bool
linker_file_contains(linker_file_t lf, const void *p, size_t len)
{
	if (lf == linker_kernel_file)
		return true;
	uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(lf->address);
	return off <= lf->size && len <= lf->size - off;
}

bool
linker_file_contains_string(linker_file_t lf, const char *s)
{
	if (lf == linker_kernel_file)
		return s != nullptr;
	for (const char *p = s;; p++) {
		if (!linker_file_contains(lf, p, 1))
			return false;
		if (*p == '\0')
			return true;
	}
}

// Whether p is a whole T inside the file, on T's boundary: the pointers
// come from the file, and a record it places across a boundary is as
// damaged as one outside it.
template <typename T>
static bool
linker_file_holds(linker_file_t lf, const T *p)
{
	return reinterpret_cast<uintptr_t>(p) % alignof(T) == 0 &&
	    linker_file_contains(lf, p, sizeof(T));
}

// The records of a set that lie inside the file; false when one does not.
template <typename T>
static bool
set_records_inside(linker_file_t lf, T **start, T **stop)
{
	for (T **p = start; p < stop; p++)
		if (!linker_file_holds(lf, *p))
			return false;
	return true;
}

// Whether a function the file names lies in its text.
static bool
linker_file_text_holds(linker_file_t lf, const void *fn)
{
	if (fn == nullptr)
		return false;
	// The kernel's text is known where the machine says where it is.
	if (lf->text == nullptr)
		return lf == linker_kernel_file || linker_file_contains(lf, fn, 1);
	uintptr_t off = reinterpret_cast<uintptr_t>(fn) - reinterpret_cast<uintptr_t>(lf->text);
	return off < lf->text_size;
}

// Whether a function a file's record names may be called: code of the
// file or of a file it depends on. Every module's registration record
// names the kernel's module_register_init, and the kernel is every
// file's first dependency. A place inside the file but outside its text
// (its header, its data) is damage, whatever the dependencies hold.
static bool
linker_file_code_reachable(linker_file_t lf, const void *fn)
{
	if (linker_file_text_holds(lf, fn))
		return true;
	if (fn == nullptr || linker_file_contains(lf, fn, 1))
		return false;
	for (int i = 0; i < lf->ndeps; i++)
		if (linker_file_text_holds(lf->deps[i], fn))
			return true;
	return false;
}

bool
linker_file_startup_records_sound(linker_file_t lf, struct sysinit **start,
    struct sysinit **stop)
{
	if (!set_records_inside(lf, start, stop))
		return false;
	// A placeholder is never run, and may name nothing.
	for (struct sysinit **p = start; p < stop; p++)
		if ((*p)->subsystem != SI_SUB_DUMMY &&
		    !linker_file_code_reachable(lf, reinterpret_cast<const void *>((*p)->func)))
			return false;
	return true;
}

void (*linker_startup_run_hook)(const struct sysinit *rec);

static void
run_startup_record(const struct sysinit *rec)
{
	if (linker_startup_run_hook != nullptr)
		linker_startup_run_hook(rec);
	else
		(*rec->func)(rec->udata);
}

// The file's start-up or teardown set, checked whole; false when the set
// is there and a record is not sound. No set is an empty one.
static bool
startup_set(linker_file_t lf, const char *name, struct sysinit ***start,
    struct sysinit ***stop)
{
	if (linker_file_lookup_set(lf, name, start, stop, nullptr) != 0) {
		*start = *stop = nullptr;
		return true;
	}
	return linker_file_startup_records_sound(lf, *start, *stop);
}

static void
linker_file_sysinit(linker_file_t lf)
{
	struct sysinit **start, **stop;
	if (!startup_set(lf, "sysinit_set", &start, &stop))
		return;
	sysinit_sort(start, stop);
	for (struct sysinit **sipp = start; sipp < stop; sipp++) {
		if ((*sipp)->subsystem == SI_SUB_DUMMY)
			continue;
		run_startup_record(*sipp);
	}
}

static void
linker_file_sysuninit(linker_file_t lf)
{
	sysuninit **start, **stop;
	if (!startup_set(lf, "sysuninit_set", &start, &stop))
		return;
	// Descending: the exchange happens when the earlier key is smaller.
	for (sysuninit **sipp = start; sipp < stop; sipp++) {
		for (sysuninit **xipp = sipp + 1; xipp < stop; xipp++) {
			if ((*sipp)->subsystem > (*xipp)->subsystem ||
			    ((*sipp)->subsystem == (*xipp)->subsystem &&
			    (*sipp)->order >= (*xipp)->order))
				continue;
			sysuninit *save = *sipp;
			*sipp = *xipp;
			*xipp = save;
		}
	}
	for (sysuninit **sipp = start; sipp < stop; sipp++) {
		if ((*sipp)->subsystem == SI_SUB_DUMMY)
			continue;
		run_startup_record(*sipp);
	}
}

// Each entry of a file's sysctl set hangs from a list of the file's own or
// from one the tree already has, and names itself with a string inside the
// file: registering it walks and links that list and compares that name.
static bool
sysctl_records_sound(linker_file_t lf, sysctl_oid **start, sysctl_oid **stop)
{
	if (lf == linker_kernel_file)
		return true;
	for (sysctl_oid **p = start; p < stop; p++) {
		const sysctl_oid *oidp = *p;
		if (!linker_file_holds(lf, oidp->oid_parent) &&
		    !sysctl_list_registered(oidp->oid_parent))
			return false;
		if (!linker_file_contains_string(lf, oidp->oid_name))
			return false;
	}
	return true;
}

void
linker_file_register_sysctls(linker_file_t lf)
{
	sysctl_oid **start, **stop;
	if (linker_file_lookup_set(lf, "sysctl_set", &start, &stop, nullptr) != 0 ||
	    !set_records_inside(lf, start, stop) || !sysctl_records_sound(lf, start, stop))
		return;
	for (sysctl_oid **oidp = start; oidp < stop; oidp++)
		sysctl_register_oid(*oidp);
}

static void
linker_file_unregister_sysctls(linker_file_t lf)
{
	sysctl_oid **start, **stop;
	if (linker_file_lookup_set(lf, "sysctl_set", &start, &stop, nullptr) != 0 ||
	    !set_records_inside(lf, start, stop) || !sysctl_records_sound(lf, start, stop))
		return;
	for (sysctl_oid **oidp = start; oidp < stop; oidp++)
		sysctl_unregister_oid(*oidp);
}

SET_DECLARE(modmetadata_set, mod_metadata);

// The file's module metadata; the kernel file without a set of its own
// uses the kernel's static one.
int
linker_file_metadata(linker_file_t lf, mod_metadata ***start, mod_metadata ***stop)
{
	if (linker_file_lookup_set(lf, "modmetadata_set", start, stop, nullptr) == 0) {
		// Every record, its data and its name inside the file.
		for (mod_metadata **mdp = *start; mdp < *stop; mdp++) {
			if (!linker_file_holds(lf, *mdp))
				return ENOEXEC;
			const void *data = (*mdp)->md_data;
			bool held;
			switch ((*mdp)->md_type) {
			case MDT_DEPEND:
				held = linker_file_holds(lf, static_cast<const mod_depend *>(data));
				break;
			case MDT_MODULE:
				held = linker_file_holds(lf, static_cast<const moduledata_t *>(data));
				break;
			case MDT_VERSION:
				held = linker_file_holds(lf, static_cast<const mod_version *>(data));
				break;
			default:
				held = linker_file_contains(lf, data, 0);
				break;
			}
			if (!held || !linker_file_contains_string(lf, (*mdp)->md_cval))
				return ENOEXEC;
			if ((*mdp)->md_type != MDT_MODULE)
				continue;
			// The module's handler is called at load and unload: none
			// (the default's) or code of the file or of its dependencies.
			const auto *md = static_cast<const moduledata_t *>((*mdp)->md_data);
			if (!linker_file_contains_string(lf, md->name) ||
			    (md->evhand != nullptr &&
			     !linker_file_code_reachable(lf, reinterpret_cast<const void *>(md->evhand))))
				return ENOEXEC;
		}
		return 0;
	}
	if (lf != linker_kernel_file)
		return ESRCH;
	*start = SET_BEGIN(modmetadata_set);
	*stop = SET_LIMIT(modmetadata_set);
	return 0;
}

int
linker_file_register_modules(linker_file_t lf)
{
	mod_metadata **start, **stop;
	if (linker_file_metadata(lf, &start, &stop) != 0)
		return 0;
	int first_error = 0;
	for (mod_metadata **mdp = start; mdp < stop; mdp++) {
		if ((*mdp)->md_type != MDT_MODULE)
			continue;
		const auto *moddata = static_cast<const moduledata_t *>((*mdp)->md_data);
		int error = module_register(moddata, lf);
		if (error != 0) {
			printf("Module %s failed to register: %d\n", moddata->name, error);
			if (first_error == 0)
				first_error = error;
		}
	}
	return first_error;
}

static void
linker_init_kernel_modules(void *)
{
	if (linker_kernel_file != nullptr)
		(void)linker_file_register_modules(linker_kernel_file);
}
SYSINIT(linker_kernel, SI_SUB_KLD, SI_ORDER_ANY, linker_init_kernel_modules, nullptr);

// The security gate of loading and unloading.
int
linker_gate(thread *td)
{
	if (securelevel > 0)
		return EPERM;
	(void)td;
	return 0;
}

linker_file_t
linker_find_file_by_name(const char *filename)
{
	linker_init(nullptr);
	size_t len = strlen(filename);
	mtx_lock(&kld_mtx);
	linker_file *lf;
	for (lf = linker_files.first(); lf != nullptr; lf = linker_files.next(lf)) {
		if (strcmp(lf->filename, filename) == 0)
			break;
		// The same name with the module suffix.
		if (strncmp(lf->filename, filename, len) == 0 &&
		    strcmp(lf->filename + len, ".ko") == 0)
			break;
	}
	mtx_unlock(&kld_mtx);
	return lf;
}

linker_file_t
linker_find_file_by_id(int fileid)
{
	linker_init(nullptr);
	mtx_lock(&kld_mtx);
	linker_file *lf = linker_files.first();
	while (lf != nullptr && lf->id != fileid)
		lf = linker_files.next(lf);
	mtx_unlock(&kld_mtx);
	return lf;
}

int
linker_file_foreach(int (*fn)(linker_file_t, void *), void *arg)
{
	linker_init(nullptr);
	int rv = 0;
	mtx_lock(&kld_mtx);
	for (linker_file *lf = linker_files.first(); lf != nullptr; lf = linker_files.next(lf)) {
		rv = fn(lf, arg);
		if (rv != 0)
			break;
	}
	mtx_unlock(&kld_mtx);
	return rv;
}

int
linker_load_file(const char *filename, linker_file_t *result)
{
	linker_init(nullptr);
	int error = linker_gate(curthread);
	if (error != 0)
		return error;
	linker_file_t lf = linker_find_file_by_name(linker_basename(filename));
	if (lf != nullptr) {
		lf->refs++;
		*result = lf;
		return 0;
	}
	bool foundfile = false;
	for (int i = 0; i < nclasses; i++) {
		error = LINKER_LOAD_FILE(classes[i], filename, &lf);
		if (error != ENOENT)
			foundfile = true;
		if (lf != nullptr) {
			// Both sets are checked before anything of the file runs:
			// a record naming no code of it would be called.
			struct sysinit **start, **stop;
			if (!startup_set(lf, "sysinit_set", &start, &stop) ||
			    !startup_set(lf, "sysuninit_set", &start, &stop)) {
				printf("kldload: %s: a start-up record names no code of the file\n",
				    lf->filename);
				(void)linker_file_unload(lf, LINKER_UNLOAD_FORCE);
				return ENOEXEC;
			}
			error = linker_file_register_modules(lf);
			if (error == EEXIST) {
				(void)linker_file_unload(lf, LINKER_UNLOAD_FORCE);
				return error;
			}
			linker_file_register_sysctls(lf);
			linker_file_sysinit(lf);
			lf->flags |= LINKER_FILE_LINKED;
			*result = lf;
			return 0;
		}
	}
	return foundfile ? ENOEXEC : ENOENT;
}

int
linker_file_add_dependency(linker_file_t file, linker_file_t dep)
{
	auto **newdeps = static_cast<linker_file_t *>(
	    malloc((file->ndeps + 1) * sizeof(linker_file_t), M_LINKER, M_NOWAIT));
	if (newdeps == nullptr)
		return ENOMEM;
	if (file->deps != nullptr) {
		memcpy(newdeps, file->deps, file->ndeps * sizeof(linker_file_t));
		free(file->deps, M_LINKER);
	}
	file->deps = newdeps;
	file->deps[file->ndeps++] = dep;
	return 0;
}

int
linker_file_unload(linker_file_t file, int flags)
{
	int error = linker_gate(curthread);
	if (error != 0)
		return error;
	if (file->refs == 1) {
		// Each module is asked in order; the first refusal keeps the
		// file and every module after it.
		module_t mod;
		while ((mod = module_first_of_file(file)) != nullptr) {
			error = module_unload(mod, flags);
			if (error != 0)
				return error;
			// Unlinks the module from the file's list.
			mod->refs = 1;
			module_release(mod);
		}
	}
	if (--file->refs > 0)
		return 0;

	modlist_remove_file(file);
	if (file->flags & LINKER_FILE_LINKED) {
		linker_file_sysuninit(file);
		linker_file_unregister_sysctls(file);
	}
	mtx_lock(&kld_mtx);
	linker_files.remove(file);
	mtx_unlock(&kld_mtx);
	if (file->deps != nullptr) {
		for (int i = 0; i < file->ndeps; i++)
			(void)linker_file_unload(file->deps[i], flags);
		free(file->deps, M_LINKER);
		file->deps = nullptr;
	}
	while (file->common != nullptr) {
		common_symbol *cp = file->common;
		file->common = cp->next;
		free(cp, M_LINKER);
	}
	LINKER_UNLOAD(file);
	free(file->filename, M_LINKER);
	kobj_delete(reinterpret_cast<kobj_t>(file), M_LINKER);
	return 0;
}

int
linker_file_lookup_set(linker_file_t file, const char *name, void *firstp, void *lastp,
    int *countp)
{
	void **start, **stop;
	int count;
	int error = LINKER_LOOKUP_SET(file, name, &start, &stop, &count);
	if (error != 0)
		return error;
	if (firstp != nullptr)
		*static_cast<void ***>(firstp) = start;
	if (lastp != nullptr)
		*static_cast<void ***>(lastp) = stop;
	if (countp != nullptr)
		*countp = count;
	return 0;
}

caddr_t
linker_file_lookup_symbol(linker_file_t file, const char *name, int deps)
{
	c_linker_sym_t sym;
	linker_symval_t symval;
	size_t common_size = 0;
	if (LINKER_LOOKUP_SYMBOL(file, name, &sym) == 0) {
		(void)LINKER_SYMBOL_VALUES(file, sym, &symval);
		if (symval.value == nullptr)
			common_size = symval.size;	// a common symbol
		else
			return symval.value;
	}
	if (deps) {
		for (int i = 0; i < file->ndeps; i++) {
			caddr_t address = linker_file_lookup_symbol(file->deps[i], name, 0);
			if (address != nullptr)
				return address;
		}
	}
	if (common_size == 0)
		return nullptr;
	for (common_symbol *cp = file->common; cp != nullptr; cp = cp->next)
		if (strcmp(cp->name, name) == 0)
			return cp->address;
	size_t storage = (common_size + 3) & ~size_t(3);
	size_t namelen = strlen(name) + 1;
	auto *cp = static_cast<common_symbol *>(malloc(sizeof(common_symbol) + storage + namelen,
	    M_LINKER, M_WAITOK | M_ZERO));
	if (cp == nullptr)
		return nullptr;
	cp->address = reinterpret_cast<caddr_t>(cp + 1);
	cp->name = cp->address + storage;
	memcpy(cp->name, name, namelen);
	cp->next = file->common;
	file->common = cp;
	return cp->address;
}

// Debugger access: no locks, since the debugger may have stopped anyone
// holding them.

int
linker_ddb_lookup(const char *symstr, c_linker_sym_t *sym)
{
	for (linker_file *lf = linker_files.first(); lf != nullptr; lf = linker_files.next(lf))
		if (LINKER_LOOKUP_SYMBOL(lf, symstr, sym) == 0)
			return 0;
	return ENOENT;
}

int
linker_ddb_search_symbol(caddr_t value, c_linker_sym_t *sym, long *diffp)
{
	c_linker_sym_t best = nullptr, es;
	u_long bestdiff = ~0ul;
	long diff;
	for (linker_file *lf = linker_files.first(); lf != nullptr; lf = linker_files.next(lf)) {
		if (LINKER_SEARCH_SYMBOL(lf, value, &es, &diff) != 0 || es == nullptr)
			continue;
		if (u_long(diff) < bestdiff) {
			best = es;
			bestdiff = u_long(diff);
		}
		if (bestdiff == 0)
			break;
	}
	if (best == nullptr) {
		*sym = nullptr;
		*diffp = 0;
		return ENOENT;
	}
	*sym = best;
	*diffp = long(bestdiff);
	return 0;
}

int
linker_ddb_symbol_values(c_linker_sym_t sym, linker_symval_t *symval)
{
	for (linker_file *lf = linker_files.first(); lf != nullptr; lf = linker_files.next(lf))
		if (LINKER_SYMBOL_VALUES(lf, sym, symval) == 0)
			return 0;
	return ENOENT;
}

// The class operations.

kobjop_desc linker_lookup_symbol_desc = {0, nullptr};
kobjop_desc linker_symbol_values_desc = {0, nullptr};
kobjop_desc linker_search_symbol_desc = {0, nullptr};
kobjop_desc linker_unload_desc = {0, nullptr};
kobjop_desc linker_load_file_desc = {0, nullptr};
kobjop_desc linker_link_preload_desc = {0, nullptr};
kobjop_desc linker_link_preload_finish_desc = {0, nullptr};
kobjop_desc linker_lookup_set_desc = {0, nullptr};
kobjop_desc linker_each_function_name_desc = {0, nullptr};

namespace {

// Calls a file's class operation.
template <typename Fn, typename... Args>
auto
file_call(linker_file_t file, kobjop_desc *desc, Args... args)
{
	kobj_method *m = kobj_method_for(file->ops, desc);
	auto *fn = reinterpret_cast<Fn *>(reinterpret_cast<void (*)()>(m->func));
	return fn(file, args...);
}

// Calls a class operation that takes no object: through a stack object
// whose ops are the class's.
template <typename Fn, typename... Args>
int
class_call(linker_class_t cls, kobjop_desc *desc, Args... args)
{
	kobj_method *slot;
	kobj_method *m = kobj_lookup_method(cls, &slot, desc);
	if (m == nullptr || m->func == nullptr)
		return ENOENT;
	auto *fn = reinterpret_cast<Fn *>(reinterpret_cast<void (*)()>(m->func));
	return fn(cls, args...);
}

} // namespace

int
LINKER_LOOKUP_SYMBOL(linker_file_t file, const char *name, c_linker_sym_t *sym)
{
	return file_call<int(linker_file_t, const char *, c_linker_sym_t *)>(file, &linker_lookup_symbol_desc, name, sym);
}

int
LINKER_SYMBOL_VALUES(linker_file_t file, c_linker_sym_t sym, linker_symval_t *val)
{
	return file_call<int(linker_file_t, c_linker_sym_t, linker_symval_t *)>(file, &linker_symbol_values_desc, sym, val);
}

int
LINKER_SEARCH_SYMBOL(linker_file_t file, caddr_t value, c_linker_sym_t *sym, long *diffp)
{
	return file_call<int(linker_file_t, caddr_t, c_linker_sym_t *, long *)>(file, &linker_search_symbol_desc, value, sym, diffp);
}

void
LINKER_UNLOAD(linker_file_t file)
{
	file_call<void(linker_file_t)>(file, &linker_unload_desc);
}

int
LINKER_LOAD_FILE(linker_class_t cls, const char *filename, linker_file_t *result)
{
	*result = nullptr;
	return class_call<int(linker_class_t, const char *, linker_file_t *)>(cls,
	    &linker_load_file_desc, filename, result);
}

int
LINKER_LINK_PRELOAD(linker_class_t cls, const char *filename, linker_file_t *result)
{
	*result = nullptr;
	return class_call<int(linker_class_t, const char *, linker_file_t *)>(cls,
	    &linker_link_preload_desc, filename, result);
}

int
LINKER_LINK_PRELOAD_FINISH(linker_file_t file)
{
	return file_call<int(linker_file_t)>(file,
	    &linker_link_preload_finish_desc);
}

int
LINKER_LOOKUP_SET(linker_file_t file, const char *name, void ***start, void ***stop,
    int *count)
{
	return file_call<int(linker_file_t, const char *, void ***, void ***, int *)>(file, &linker_lookup_set_desc, name, start, stop, count);
}

int
LINKER_EACH_FUNCTION_NAME(linker_file_t file, linker_function_name_callback_t cb, void *arg)
{
	return file_call<int(linker_file_t, linker_function_name_callback_t, void *)>(file, &linker_each_function_name_desc, cb, arg);
}

} // namespace kernel
