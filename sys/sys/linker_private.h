#pragma once
// What the kernel linker's own files share: the file list, the found-module
// list and the helpers its parts call. Not for other subsystems.

#include "sys/linker.h"
#include "sys/mutex.h"

namespace kernel {

// A module version some file provides.
struct modlist {
	tailq_entry<modlist> link;
	linker_file_t container;
	const char *name;
	int version;
};
using modlist_head = tailq_head<modlist, &modlist::link>;

extern mtx kld_mtx;
extern tailq_head<linker_file, &linker_file::link> linker_files;
extern int next_file_id;
extern modlist_head found_modules;

int linker_class_count();
linker_class_t linker_class_at(int i);
const char *linker_basename(const char *path);
[[nodiscard]] int linker_gate(thread *td);
[[nodiscard]] int linker_file_register_modules(linker_file_t lf);
void linker_file_register_sysctls(linker_file_t lf);
[[nodiscard]] int linker_file_metadata(linker_file_t lf, mod_metadata ***start,
    mod_metadata ***stop);
// Whether every record of a start-up or teardown set lies whole inside
// the file and, unless a placeholder, names a function inside its text;
// none is called before all are.
bool linker_file_startup_records_sound(linker_file_t lf, struct sysinit **start,
    struct sysinit **stop);
// Runs a sound start-up or teardown record of a file; null runs its
// function. The host's fuzz target, which cannot run a module's code, puts
// its own in.
extern void (*linker_startup_run_hook)(const struct sysinit *rec);

// The found-module list.
modlist *modlist_lookup2(const char *name, const mod_depend *verinfo);
modlist *modlist_newmodule(const char *modname, int version, linker_file_t container);
void modlist_remove_file(linker_file_t file);
// Adds the versions lf provides; EEXIST (with the message) for a duplicate
// when dup_fails, else the duplicate is skipped with its message.
void linker_addmodules(linker_file_t lf, mod_metadata **start, mod_metadata **stop,
    int preload);
// A loaded module that satisfies the requirement.
module_t modlist_satisfied(const char *name, const mod_depend *verinfo);

// Looking files up along linker_path.
char *linker_search_kld(const char *name);
char *linker_search_module(const char *modname, int modnamelen, const mod_depend *verinfo);

// A chosen version from a hints file, for the search; null when none.
struct hints_choice {
	const char *filename;	// not terminated
	int filenamelen;
	int version;		// the best version seen, or -1
	bool exact;		// the preferred (or any) version matched
};
// Walks a hints file image; false for a bad version word.
bool linker_hints_scan(const uint8_t *hints, size_t len, const char *modname,
    int modnamelen, const mod_depend *verinfo, hints_choice *out);

// Opening files for the loader classes. Until a file system is mounted
// every open fails with ENOENT.
struct linker_source {
	void *handle;
	// Reads len bytes at offset; the residual count is what was not read.
	int (*read)(void *handle, uint64_t offset, void *buf, size_t len, size_t *resid);
	void (*close)(void *handle);
	bool regular;
	int64_t mtime;
	uint64_t size;
};
[[nodiscard]] int linker_source_open(const char *path, int flags, linker_source *src);
extern int (*linker_source_open_hook)(const char *path, int flags, linker_source *src);

} // namespace kernel
