// Linking the files the boot loader preloaded: each is handed to the
// classes, the files are ordered so that every file comes after the files
// it depends on, and then each is finished, its modules registered and its
// start-up registrations merged into the sequencer's list.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/linker.h"
#include "sys/linker_private.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

using loaded_list = tailq_head<linker_file, &linker_file::loaded>;

// Whether every dependency of lf (on modules it does not provide itself)
// is satisfied by the found-module list.
bool
resolves(linker_file_t lf, mod_metadata **start, mod_metadata **stop)
{
	for (mod_metadata **mdp = start; mdp < stop; mdp++) {
		if ((*mdp)->md_type != MDT_DEPEND)
			continue;
		const char *modname = (*mdp)->md_cval;
		bool own = false;
		for (mod_metadata **nmdp = start; nmdp < stop; nmdp++)
			if ((*nmdp)->md_type == MDT_VERSION && strcmp((*nmdp)->md_cval, modname) == 0)
				own = true;
		if (own)
			continue;
		if (modlist_lookup2(modname, static_cast<const mod_depend *>((*mdp)->md_data)) ==
		    nullptr)
			return false;
	}
	(void)lf;
	return true;
}

// Adds lf's provided versions; false (after the message) when one is
// already present.
bool
add_versions(linker_file_t lf, mod_metadata **start, mod_metadata **stop)
{
	for (mod_metadata **mdp = start; mdp < stop; mdp++) {
		if ((*mdp)->md_type != MDT_VERSION)
			continue;
		if (modlist_lookup2((*mdp)->md_cval, nullptr) != nullptr) {
			printf("module %s already present!\n", (*mdp)->md_cval);
			return false;
		}
	}
	for (mod_metadata **mdp = start; mdp < stop; mdp++) {
		if ((*mdp)->md_type != MDT_VERSION)
			continue;
		(void)modlist_newmodule((*mdp)->md_cval,
		    static_cast<const mod_version *>((*mdp)->md_data)->mv_version, lf);
	}
	return true;
}

void
metadata_of(linker_file_t lf, mod_metadata ***start, mod_metadata ***stop)
{
	if (linker_file_metadata(lf, start, stop) != 0)
		*start = *stop = nullptr;
}

} // namespace

void
linker_preload(void *)
{
	linker_init(nullptr);
	loaded_list loaded, depended;
	loaded.init();
	depended.init();

	for (caddr_t modptr = preload_search_next_name(nullptr); modptr != nullptr;
	    modptr = preload_search_next_name(modptr)) {
		auto *modname = reinterpret_cast<const char *>(preload_search_info(modptr, MODINFO_NAME));
		auto *modtype = reinterpret_cast<const char *>(preload_search_info(modptr, MODINFO_TYPE));
		if (modname == nullptr) {
			printf("Preloaded module at %p does not have a name!\n", modptr);
			continue;
		}
		if (modtype == nullptr) {
			printf("Preloaded module at %p does not have a type!\n", modptr);
			continue;
		}
		if (bootverbose)
			printf("Preloaded %s \"%s\" at %p.\n", modtype, modname, modptr);
		linker_file_t lf = nullptr;
		for (int i = 0; i < linker_class_count(); i++) {
			if (LINKER_LINK_PRELOAD(linker_class_at(i), modname, &lf) == 0 && lf != nullptr)
				break;
			lf = nullptr;
		}
		if (lf != nullptr)
			loaded.insert_tail(lf);
	}

	// The kernel's own versions come first.
	mod_metadata **start, **stop;
	if (linker_kernel_file != nullptr) {
		metadata_of(linker_kernel_file, &start, &stop);
		linker_addmodules(linker_kernel_file, start, stop, 1);
	}

	// Order: the first pending file whose dependencies are all present
	// goes next, and the scan starts again.
	for (;;) {
		linker_file_t lf;
		for (lf = loaded.first(); lf != nullptr; lf = loaded.next(lf)) {
			metadata_of(lf, &start, &stop);
			if (resolves(lf, start, stop))
				break;
		}
		if (lf == nullptr)
			break;
		loaded.remove(lf);
		if (!add_versions(lf, start, stop)) {
			(void)linker_file_unload(lf, LINKER_UNLOAD_FORCE);
			continue;
		}
		depended.insert_tail(lf);
	}
	while (linker_file_t lf = loaded.first()) {
		loaded.remove(lf);
		printf("KLD file %s is missing dependencies\n", lf->filename);
		(void)linker_file_unload(lf, LINKER_UNLOAD_FORCE);
	}

	// Finish them in link order.
	while (linker_file_t lf = depended.first()) {
		depended.remove(lf);
		if (linker_kernel_file != nullptr) {
			linker_kernel_file->refs++;
			if (linker_file_add_dependency(lf, linker_kernel_file) != 0)
				panic("cannot add dependency");
		}
		lf->userrefs++;	// so that it can be unloaded
		metadata_of(lf, &start, &stop);
		for (mod_metadata **mdp = start; mdp < stop; mdp++) {
			if ((*mdp)->md_type != MDT_DEPEND)
				continue;
			modlist *mod = modlist_lookup2((*mdp)->md_cval,
			    static_cast<const mod_depend *>((*mdp)->md_data));
			if (mod == nullptr || mod->container == lf)
				continue;
			mod->container->refs++;
			if (linker_file_add_dependency(lf, mod->container) != 0)
				panic("cannot add dependency");
		}
		if (LINKER_LINK_PRELOAD_FINISH(lf) != 0) {
			printf("KLD file %s - could not finalize loading\n", lf->filename);
			(void)linker_file_unload(lf, LINKER_UNLOAD_FORCE);
			continue;
		}
		(void)linker_file_register_modules(lf);
		struct sysinit **si_start, **si_stop;
		if (linker_file_lookup_set(lf, "sysinit_set", &si_start, &si_stop, nullptr) == 0)
			sysinit_add(si_start, si_stop);
		linker_file_register_sysctls(lf);
		lf->flags |= LINKER_FILE_LINKED;
	}
}
SYSINIT(preload, SI_SUB_KLD, SI_ORDER_MIDDLE, linker_preload, nullptr);

} // namespace kernel
