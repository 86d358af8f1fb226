// The kld and module system calls, and kern.function_list. Every call runs
// under Giant.

#include "sys/errno.h"
#include "sys/kld_syscalls.h"
#include "sys/linker.h"
#include "sys/linker_private.h"
#include "sys/malloc.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

namespace {

// The gate of kldload and kldunload: the security level, then the
// super-user.
int
kld_gate(thread *td)
{
	// The order decides the error when both checks would fail: the security level's error is the
	// one returned.
	int error = securelevel_gt(td->td_ucred, 0);
	if (error != 0)
		return error;
	return suser(td);
}

} // namespace

int
kldload(thread *td, kldload_args *uap)
{
	// Set first, so that each early return leaves -1 as the result value.
	td->td_retval[0] = -1;
	int error = kld_gate(td);
	if (error != 0)
		return error;
	auto *pathname = static_cast<char *>(malloc(MAXPATHLEN_KLD, M_TEMP, M_WAITOK));
	if (pathname == nullptr)
		return ENOMEM;
	error = copyinstr(uap->file, pathname, MAXPATHLEN_KLD, nullptr);
	if (error == 0) {
		// A name with a slash or a dot is a file; anything else a module.
		const char *kldname = nullptr, *modname = nullptr;
		// "foo.ko" is looked up as a file along the path, while "foo" goes through the hints files
		// and fails with EEXIST if a module of that name is already listed.
		if (strchr(pathname, '/') != nullptr || strchr(pathname, '.') != nullptr)
			kldname = pathname;
		else
			modname = pathname;
		linker_file_t lf = nullptr;
		error = linker_load_module(kldname, modname, nullptr, nullptr, &lf);
		if (error == 0) {
			// Marks the file as loaded by a user; kern_kldunload refuses files whose count is
			// zero.
			lf->userrefs++;
			td->td_retval[0] = lf->id;
		}
	}
	free(pathname, M_TEMP);
	return error;
}

int
kern_kldunload(thread *td, int fileid, int flags)
{
	int error = kld_gate(td);
	if (error != 0)
		return error;
	linker_file_t lf = linker_find_file_by_id(fileid);
	if (lf == nullptr)
		return ENOENT;
	// Files that came in only as dependencies have no user reference and stop here; files finished
	// by the preload code are given one.
	if (lf->userrefs == 0) {
		printf("kldunload: attempt to unload file that was loaded by the kernel\n");
		return EBUSY;
	}
	// The user's reference is given up before the unload and restored if the unload fails, so a
	// refused unload can be tried again. After a success lf is not touched, since the file may be
	// gone.
	lf->userrefs--;
	error = linker_file_unload(lf, flags);
	if (error != 0)
		lf->userrefs++;
	return error;
}

int
kldunload(thread *td, kldunload_args *uap)
{
	return kern_kldunload(td, uap->fileid, LINKER_UNLOAD_NORMAL);
}

int
kldunloadf(thread *td, kldunloadf_args *uap)
{
	return kern_kldunload(td, uap->fileid, uap->flags);
}

int
kldfind(thread *td, kldfind_args *uap)
{
	td->td_retval[0] = -1;
	auto *pathname = static_cast<char *>(malloc(MAXPATHLEN_KLD, M_TEMP, M_WAITOK));
	if (pathname == nullptr)
		return ENOMEM;
	int error = copyinstr(uap->file, pathname, MAXPATHLEN_KLD, nullptr);
	if (error == 0) {
		// The directory part is dropped, so "/boot/kernel/foo.ko" and "foo.ko" find the same file.
		linker_file_t lf = linker_find_file_by_name(linker_basename(pathname));
		if (lf != nullptr)
			td->td_retval[0] = lf->id;
		else
			error = ENOENT;
	}
	free(pathname, M_TEMP);
	return error;
}

int
kldnext(thread *td, kldnext_args *uap)
{
	// Called first because the walk below uses linker_files and kld_mtx directly.
	linker_init(nullptr);
	int error = 0;
	mtx_lock(&kld_mtx);
	// An id of 0 asks for the first file, and a result of 0 means there is no next one, so a
	// caller can loop until it gets 0. An unknown id is ENOENT, which keeps it apart from the end
	// of the list.
	if (uap->fileid == 0) {
		linker_file *lf = linker_files.first();
		td->td_retval[0] = lf != nullptr ? lf->id : 0;
	} else {
		linker_file *lf = linker_files.first();
		while (lf != nullptr && lf->id != uap->fileid)
			lf = linker_files.next(lf);
		if (lf == nullptr) {
			error = ENOENT;
		} else {
			linker_file *next = linker_files.next(lf);
			td->td_retval[0] = next != nullptr ? next->id : 0;
		}
	}
	mtx_unlock(&kld_mtx);
	return error;
}

int
kldstat(thread *td, kldstat_args *uap)
{
	linker_file_t lf = linker_find_file_by_id(uap->fileid);
	if (lf == nullptr)
		return ENOENT;
	auto stat = uap->stat;
	int version;
	// The caller must fill in version before the call. It holds the size of the structure, so a
	// program built with a different layout is refused before anything is written to it.
	int error = copyin(USER_FIELD(stat, kld_file_stat, version), &version, sizeof(version));
	if (error != 0)
		return error;
	if (version != int(sizeof(kld_file_stat)))
		return EINVAL;
	size_t namelen = strlen(lf->filename) + 1;
	if (namelen > sizeof(kld_file_stat::name))
		namelen = sizeof(kld_file_stat::name);
	// The address and size fields are four bytes wide for the caller, so both values are narrowed
	// into locals first.
	uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(lf->address));
	uint32_t size = uint32_t(lf->size);
	// Fields are copied out one at a time, so a failure part way leaves the earlier ones already
	// written.
	if ((error = copyout(lf->filename, USER_FIELD(stat, kld_file_stat, name), namelen)) != 0 ||
	    (error = copyout(&lf->refs, USER_FIELD(stat, kld_file_stat, refs), sizeof(int))) != 0 ||
	    (error = copyout(&lf->id, USER_FIELD(stat, kld_file_stat, id), sizeof(int))) != 0 ||
	    (error = copyout(&address, USER_FIELD(stat, kld_file_stat, address), 4)) != 0 ||
	    (error = copyout(&size, USER_FIELD(stat, kld_file_stat, size), 4)) != 0)
		return error;
	td->td_retval[0] = 0;
	return 0;
}

int
kldfirstmod(thread *td, kldfirstmod_args *uap)
{
	linker_file_t lf = linker_find_file_by_id(uap->fileid);
	if (lf == nullptr)
		return ENOENT;
	// A file without modules is not an error: the result is 0.
	module_t mp = module_first_of_file(lf);
	td->td_retval[0] = mp != nullptr ? module_getid(mp) : 0;
	return 0;
}

namespace {

// Carries the name into kldsym_one and the symbol's values back out, through the single void
// pointer that linker_file_foreach passes along.
struct kldsym_search {
	const char *name;
	linker_symval_t symval;
};

int
kldsym_one(linker_file_t lf, void *arg)
{
	auto *s = static_cast<kldsym_search *>(arg);
	c_linker_sym_t sym;
	// Returns 1 for found, the reverse of the zero-on-success calls it makes. A symbol whose
	// values cannot be read counts as not found in this file.
	if (LINKER_LOOKUP_SYMBOL(lf, s->name, &sym) == 0 &&
	    LINKER_SYMBOL_VALUES(lf, sym, &s->symval) == 0)
		return 1;
	return 0;
}

} // namespace

int
kldsym(thread *td, kldsym_args *uap)
{
	kld_sym_lookup lookup;
	int error = copyin(uap->data, &lookup, sizeof(lookup));
	if (error != 0)
		return error;
	// As in kldstat, version must equal the size of the structure. KLDSYM_LOOKUP is the one
	// command accepted.
	if (lookup.version != int(sizeof(lookup)) || uap->cmd != KLDSYM_LOOKUP)
		return EINVAL;
	auto *symstr = static_cast<char *>(malloc(MAXPATHLEN_KLD, M_TEMP, M_WAITOK));
	if (symstr == nullptr)
		return ENOMEM;
	// symname arrives as an integer inside the copied structure, so it is turned back into a user
	// pointer before the string is fetched.
	error = copyinstr(user_ptr<const void>::from_addr(uintptr_t(lookup.symname)), symstr,
	    MAXPATHLEN_KLD, nullptr);
	if (error == 0) {
		kldsym_search s = {symstr, {}};
		bool found = false;
		// A file id limits the lookup to that file; 0 looks through the loaded files. An unknown
		// id and a missing symbol both end as ENOENT.
		if (uap->fileid != 0) {
			linker_file_t lf = linker_find_file_by_id(uap->fileid);
			if (lf == nullptr)
				error = ENOENT;
			else
				found = kldsym_one(lf, &s) != 0;
		} else {
			found = linker_file_foreach(kldsym_one, &s) != 0;
		}
		if (error == 0 && found) {
			lookup.symvalue = uint32_t(reinterpret_cast<uintptr_t>(s.symval.value));
			lookup.symsize = uint32_t(s.symval.size);
			// The whole structure goes back, with only symvalue and symsize changed from what the
			// caller passed in.
			error = copyout(&lookup, uap->data, sizeof(lookup));
		} else if (error == 0) {
			error = ENOENT;
		}
	}
	free(symstr, M_TEMP);
	return error;
}

int
modnext(thread *td, modnext_args *uap)
{
	td->td_retval[0] = -1;
	// With no modules at all this is ENOENT, whereas kldnext returns 0 for an empty file list.
	if (uap->modid == 0) {
		module_t mp = module_first();
		if (mp == nullptr)
			return ENOENT;
		td->td_retval[0] = module_getid(mp);
		return 0;
	}
	// The shared lock is held from the search to the reading of the next id, so the list cannot
	// change between the two steps.
	sx_slock(&modules_sx);
	module_t mp = module_first();
	while (mp != nullptr && mp->id != uap->modid)
		mp = module_next(mp);
	int error = 0;
	if (mp == nullptr) {
		error = ENOENT;
	} else {
		module_t next = module_next(mp);
		// 0 marks the end of the list. For an unknown id the result value stays -1 and the error
		// is ENOENT.
		td->td_retval[0] = next != nullptr ? module_getid(next) : 0;
	}
	sx_sunlock(&modules_sx);
	return error;
}

int
modfnext(thread *td, modfnext_args *uap)
{
	td->td_retval[0] = -1;
	module_t mp = module_lookupbyid(uap->modid);
	if (mp == nullptr)
		return ENOENT;
	sx_slock(&modules_sx);
	// Steps to the next module of the same file, where modnext steps through all modules.
	// kldfirstmod gives the starting id, and 0 ends the walk.
	module_t next = module_getfnext(mp);
	td->td_retval[0] = next != nullptr ? module_getid(next) : 0;
	sx_sunlock(&modules_sx);
	return 0;
}

int
modstat(thread *td, modstat_args *uap)
{
	module_t mod = module_lookupbyid(uap->modid);
	if (mod == nullptr)
		return ENOENT;
	auto stat = uap->stat;
	int version;
	int error = copyin(USER_FIELD(stat, module_stat, version), &version, sizeof(version));
	if (error != 0)
		return error;
	// Here version is one of two constants and not a structure size, so callers of the older
	// layout are still served.
	if (version != MODULE_STAT_V1 && version != MODULE_STAT_V2)
		return EINVAL;
	size_t namelen = strlen(mod->name) + 1;
	if (namelen > MAXMODNAME)
		namelen = MAXMODNAME;
	if ((error = copyout(mod->name, USER_FIELD(stat, module_stat, name), namelen)) != 0 ||
	    (error = copyout(&mod->refs, USER_FIELD(stat, module_stat, refs), sizeof(int))) != 0 ||
	    (error = copyout(&mod->id, USER_FIELD(stat, module_stat, id), sizeof(int))) != 0)
		return error;
	// The data member is written only for version 2 callers; a version 1 caller gets name, refs
	// and id.
	if (version == MODULE_STAT_V2 &&
	    (error = copyout(&mod->data, USER_FIELD(stat, module_stat, data),
	    sizeof(mod->data))) != 0)
		return error;
	td->td_retval[0] = 0;
	return 0;
}

int
modfind(thread *td, modfind_args *uap)
{
	char name[MAXMODNAME];
	// The buffer bounds the name: one that does not fit with its terminator fails in copyinstr and
	// is never looked up.
	int error = copyinstr(uap->name, name, sizeof(name), nullptr);
	if (error != 0)
		return error;
	module_t mod = module_lookupbyname(name);
	if (mod == nullptr)
		return ENOENT;
	td->td_retval[0] = module_getid(mod);
	return 0;
}

namespace {

int
emit_name(const char *name, void *arg)
{
	auto *req = static_cast<sysctl_req *>(arg);
	// The terminator is sent along with each name, which lets the reader split the output into
	// names.
	return SYSCTL_OUT(req, name, strlen(name) + 1);
}

int
emit_file(linker_file_t lf, void *arg)
{
	// arg is the sysctl request, handed on unchanged to emit_name for each function name of the
	// file.
	return LINKER_EACH_FUNCTION_NAME(lf, emit_name, arg);
}

int
sysctl_kern_function_list(sysctl_oid *, void *, int, sysctl_req *req)
{
	// Wires the reader's buffer before the walk, so that copying names out during it need not wait
	// for pages to be brought in.
	int error = sysctl_wire_old_buffer(req, 0);
	if (error != 0)
		return error;
	error = linker_file_foreach(emit_file, req);
	if (error != 0)
		return error;
	return SYSCTL_OUT(req, "", 1);
}

} // namespace

SYSCTL_PROC(_kern, OID_AUTO, function_list, CTLFLAG_RD, nullptr, 0, sysctl_kern_function_list,
    "", "kernel function list");

} // namespace kernel
