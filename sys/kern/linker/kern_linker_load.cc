// Finding and loading the file that provides a module: the found-module
// list with its version rules, dependencies of a loaded file, and the
// search along the module path and through the hints files.

#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/linker.h"
#include "sys/linker_private.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Turns a module name or file name into a loaded file and keeps found_modules, the list that
// records which file provides which module at which version. linker_load_module checks that list,
// searches linker_path one directory at a time and passes the path it gets to linker_load_file. A
// search by module name goes through each directory's linker.hints, while a search by file name
// tries the name directly. linker_load_dependencies calls back into linker_load_module for a
// module the list lacks, and enters the file's own versions only after its dependencies succeed.
// Files are probed through linker_source_open_hook.
char linker_path[MAXPATHLEN_KLD] = "/boot/kernel;/boot/modules;/modules;/boot;/";
// The searches read linker_path afresh on each call, so a value written through the sysctl applies
// from the next search on.
TUNABLE_STR("module_path", linker_path, sizeof(linker_path));
SYSCTL_STRING(_kern, OID_AUTO, module_path, CTLFLAG_RW, linker_path, sizeof(linker_path),
    "module load search path");

// While this is null every open fails with ENOENT, and linker_load_module does not even start a
// search by module name.
int (*linker_source_open_hook)(const char *path, int flags, linker_source *src);

int
linker_source_open(const char *path, int flags, linker_source *src)
{
	if (linker_source_open_hook == nullptr)
		return ENOENT;
	return linker_source_open_hook(path, flags, src);
}

// The found-module list.

modlist *
modlist_lookup2(const char *name, const mod_depend *verinfo)
{
	// With no verinfo the first entry of that name wins. Otherwise the preferred version wins at
	// once, without a range check, and failing that the highest version within the inclusive
	// range. With preferred 3 and range 1 to 5, entries 2 and 4 give 4, but entries 2, 4 and 3
	// give 3.
	modlist *bestmod = nullptr;
	for (modlist *mod = found_modules.first(); mod != nullptr; mod = found_modules.next(mod)) {
		if (strcmp(mod->name, name) != 0)
			continue;
		if (verinfo == nullptr)
			return mod;
		if (mod->version == verinfo->md_ver_preferred)
			return mod;
		if (mod->version >= verinfo->md_ver_minimum &&
		    mod->version <= verinfo->md_ver_maximum &&
		    (bestmod == nullptr || mod->version > bestmod->version))
			bestmod = mod;
	}
	return bestmod;
}

modlist *
modlist_newmodule(const char *modname, int version, linker_file_t container)
{
	// M_NOWAIT can return null, and callers have no failure path for that, so it panics. M_ZERO
	// clears the members not set below.
	auto *mod = static_cast<modlist *>(malloc(sizeof(modlist), M_LINKER, M_NOWAIT | M_ZERO));
	if (mod == nullptr)
		panic("no memory for module list");
	mod->container = container;
	// Only the pointer is kept, so the string must live as long as the entry. The callers pass
	// names from the file's own metadata, which ties the entry to the life of that file.
	mod->name = modname;
	mod->version = version;
	found_modules.insert_tail(mod);
	return mod;
}

void
modlist_remove_file(linker_file_t file)
{
	modlist *mod = found_modules.first();
	while (mod != nullptr) {
		// The successor is fetched before the entry may be freed. A file that provides several
		// modules has several entries, so the walk goes on after a match.
		modlist *next = found_modules.next(mod);
		if (mod->container == file) {
			found_modules.remove(mod);
			free(mod, M_LINKER);
		}
		mod = next;
	}
}

void
linker_addmodules(linker_file_t lf, mod_metadata **start, mod_metadata **stop, int)
{
	for (mod_metadata **mdp = start; mdp < stop; mdp++) {
		if ((*mdp)->md_type != MDT_VERSION)
			continue;
		const char *modname = (*mdp)->md_cval;
		int ver = static_cast<const mod_version *>((*mdp)->md_data)->mv_version;
		// The lookup ignores versions: a second version of a listed name is reported and skipped,
		// and the first entry stays.
		if (modlist_lookup2(modname, nullptr) != nullptr) {
			printf("module %s already present!\n", modname);
			continue;
		}
		(void)modlist_newmodule(modname, ver, lf);
	}
}

module_t
modlist_satisfied(const char *name, const mod_depend *verinfo)
{
	// verinfo only decides whether there is an answer; the module returned is then looked up by
	// name alone.
	modlist *ml = modlist_lookup2(name, verinfo);
	if (ml == nullptr)
		return nullptr;
	return module_lookupbyname(name);
}

// Whether the file provides the module itself.
static bool
provides(mod_metadata **start, mod_metadata **stop, const char *modname)
{
	for (mod_metadata **nmdp = start; nmdp < stop; nmdp++)
		if ((*nmdp)->md_type == MDT_VERSION && strcmp((*nmdp)->md_cval, modname) == 0)
			return true;
	return false;
}

int
linker_load_dependencies(linker_file_t lf)
{
	// Every file depends on the kernel.
	if (linker_kernel_file != nullptr && lf != linker_kernel_file) {
		// The reference is counted before the dependency is recorded, as for any file already
		// present. A file freshly loaded for lf by linker_load_module gets no such extra count.
		linker_kernel_file->refs++;
		int error = linker_file_add_dependency(lf, linker_kernel_file);
		if (error != 0)
			return error;
	}
	mod_metadata **start, **stop;
	if (linker_file_metadata(lf, &start, &stop) != 0)
		return 0;
	// This pass runs before any dependency is loaded, so a duplicate interface is refused early.
	// Only an equal version is refused; another version of a listed name passes here and is
	// skipped later by linker_addmodules.
	for (mod_metadata **mdp = start; mdp < stop; mdp++) {
		if ((*mdp)->md_type != MDT_VERSION)
			continue;
		const char *modname = (*mdp)->md_cval;
		int ver = static_cast<const mod_version *>((*mdp)->md_data)->mv_version;
		modlist *mod = modlist_lookup2(modname, nullptr);
		if (mod != nullptr && mod->version == ver) {
			printf("interface %s.%d already present in the KLD '%s'!\n", modname, ver,
			    mod->container->filename);
			return EEXIST;
		}
	}
	int error = 0;
	for (mod_metadata **mdp = start; mdp < stop; mdp++) {
		if ((*mdp)->md_type != MDT_DEPEND)
			continue;
		const char *modname = (*mdp)->md_cval;
		const auto *verinfo = static_cast<const mod_depend *>((*mdp)->md_data);
		// The file's own modules are not in found_modules until the end of this function, so
		// without this test a dependency between two modules of one file would start a search for
		// another file.
		if (provides(start, stop, modname))
			continue;
		modlist *mod = modlist_lookup2(modname, verinfo);
		if (mod != nullptr) {
			mod->container->refs++;
			error = linker_file_add_dependency(lf, mod->container);
			if (error != 0)
				break;
			continue;
		}
		linker_file_t dep;
		// lf is passed as parent, so linker_load_module records the dependency itself once the new
		// file is loaded.
		error = linker_load_module(nullptr, modname, lf, verinfo, &dep);
		if (error != 0) {
			printf("KLD %s: depends on %s - not available\n", lf->filename, modname);
			break;
		}
	}
	if (error != 0)
		return error;
	// Done last, so that a file whose dependencies failed leaves no entries in found_modules.
	linker_addmodules(lf, start, stop, 0);
	return 0;
}

int
linker_load_module(const char *kldname, const char *modname, linker_file_t parent,
    const mod_depend *verinfo, linker_file_t *lfpp)
{
	// pathname is a heap copy in each of the three cases: a given file for a named module, a
	// module found by search, or a file name alone. It is freed once at the end. kldname must not
	// be null when modname is.
	char *pathname = nullptr;
	if (modname != nullptr) {
		if (modlist_lookup2(modname, verinfo) != nullptr)
			return EEXIST;
		if (kldname != nullptr) {
			size_t len = strlen(kldname) + 1;
			pathname = static_cast<char *>(malloc(len, M_LINKER, M_WAITOK));
			if (pathname != nullptr)
				memcpy(pathname, kldname, len);
		} else if (linker_source_open_hook != nullptr) {
			pathname = linker_search_module(modname, int(strlen(modname)), verinfo);
		}
	} else {
		pathname = linker_search_kld(kldname);
	}
	if (pathname == nullptr)
		return ENOENT;
	int error = 0;
	linker_file_t lfdep = nullptr;
	// Only the last path component is compared, so a file of the same name from another directory
	// also counts as loaded.
	if (linker_find_file_by_name(linker_basename(pathname)) != nullptr) {
		error = EEXIST;
	} else {
		error = linker_load_file(pathname, &lfdep);
		// The search can fall back to a file merely named after the module, so the version is
		// checked again once the file is loaded. If the file did not bring a fitting version, it
		// is unloaded and the result is ENOENT.
		if (error == 0 && modname != nullptr && verinfo != nullptr &&
		    modlist_lookup2(modname, verinfo) == nullptr) {
			(void)linker_file_unload(lfdep, LINKER_UNLOAD_FORCE);
			error = ENOENT;
		}
		if (error == 0 && parent != nullptr) {
			error = linker_file_add_dependency(parent, lfdep);
		}
		if (error == 0 && lfpp != nullptr)
			*lfpp = lfdep;
	}
	free(pathname, M_LINKER);
	return error;
}

int
linker_reference_module(const char *modname, const mod_depend *verinfo,
    linker_file_t *result)
{
	modlist *mod = modlist_lookup2(modname, verinfo);
	if (mod != nullptr) {
		*result = mod->container;
		(*result)->refs++;
		return 0;
	}
	// A newly loaded file is returned without a further refs++, unlike the file found above.
	return linker_load_module(nullptr, modname, nullptr, verinfo, result);
}

// The path search.

namespace {

// The bare name is tried first, so "foo" is preferred to "foo.ko" in the same directory.
constexpr const char *linker_ext_list[] = {"", ".ko"};
constexpr size_t LINKER_HINTS_MAX = 102400;

// Whether path opens (following links) as a regular file; its
// modification time when it does.
bool
source_is_regular(const char *path, int flags, int64_t *mtime)
{
	linker_source src;
	if (linker_source_open(path, flags, &src) != 0)
		return false;
	bool regular = src.regular;
	if (mtime != nullptr)
		*mtime = src.mtime;
	src.close(src.handle);
	return regular;
}

char *
linker_lookup_file(const char *path, int pathlen, const char *name, int namelen,
    int64_t *mtime)
{
	// path points into the search path and is not terminated at pathlen, hence the explicit
	// lengths. The 4 covers ".ko" and the terminator: "/boot/kernel" with "foo" needs 12 + 1 + 3 +
	// 4 = 20 bytes.
	bool sep = pathlen > 0 && path[pathlen - 1] != '/';
	size_t len = size_t(pathlen) + (sep ? 1 : 0) + size_t(namelen) + 4;
	auto *result = static_cast<char *>(malloc(len, M_LINKER, M_WAITOK));
	if (result == nullptr)
		return nullptr;
	for (const char *ext : linker_ext_list) {
		snprintf(result, len, "%.*s%s%.*s%s", pathlen, path, sep ? "/" : "", namelen, name,
		    ext);
		if (source_is_regular(result, 0, mtime))
			return result;
	}
	free(result, M_LINKER);
	return nullptr;
}

// Reads a whole hints file into a new buffer.
uint8_t *
read_hints(const char *path, size_t *lenp, int64_t *mtime)
{
	linker_source src;
	if (linker_source_open(path, 1 /* do not follow links */, &src) != 0)
		return nullptr;
	uint8_t *hints = nullptr;
	if (!src.regular) {
		src.close(src.handle);
		return nullptr;
	}
	if (src.size > LINKER_HINTS_MAX) {
		printf("hints file too large %ld\n", long(src.size));
		src.close(src.handle);
		return nullptr;
	}
	// The extra byte keeps a read in linker_hints_scan inside the buffer: a type 3 record of
	// length 4 at the very end makes it fetch hints[len] before its bounds check fails. It also
	// makes the size nonzero for an empty file.
	hints = static_cast<uint8_t *>(malloc(size_t(src.size) + 1, M_TEMP, M_WAITOK));
	size_t resid = 0;
	// A short read counts as a failure, so the scan only sees a complete file.
	if (hints == nullptr ||
	    src.read(src.handle, 0, hints, size_t(src.size), &resid) != 0 || resid != 0) {
		if (resid != 0)
			printf("can't read %d\n", int(resid));
		free(hints, M_TEMP);
		src.close(src.handle);
		return nullptr;
	}
	*lenp = size_t(src.size);
	*mtime = src.mtime;
	src.close(src.handle);
	return hints;
}

char *
linker_hints_lookup(const char *path, int pathlen, const char *modname, int modnamelen,
    const mod_depend *verinfo)
{
	bool sep = pathlen > 0 && path[pathlen - 1] != '/';
	char pathbuf[MAXPATHLEN_KLD];
	snprintf(pathbuf, sizeof(pathbuf), "%.*s%slinker.hints", pathlen, path, sep ? "/" : "");
	size_t len = 0;
	int64_t hints_mtime = 0;
	uint8_t *hints = read_hints(pathbuf, &len, &hints_mtime);
	hints_choice choice = {nullptr, 0, -1, false};
	char *result = nullptr;
	if (hints != nullptr) {
		if (!linker_hints_scan(hints, len, modname, modnamelen, verinfo, &choice)) {
			printf("hints file version mismatch %d\n",
			    len >= 4 ? int(*reinterpret_cast<const uint32_t *>(hints)) : 0);
		} else if (choice.filename != nullptr) {
			int64_t mtime = 0;
			// choice.filename points into hints and is not terminated, so the lookup must come
			// before the free below and takes the length along. If the chosen file is missing
			// here, the fallback is not tried and the search moves to the next directory.
			result = linker_lookup_file(path, pathlen, choice.filename,
			    choice.filenamelen, &mtime);
			if (result != nullptr && mtime > hints_mtime)
				printf("warning: KLD '%s' is newer than the linker.hints file\n", result);
		}
		free(hints, M_TEMP);
	}
	// Nothing chosen and no version seen: the module name as a file name.
	if (result == nullptr && choice.filename == nullptr && choice.version < 0)
		result = linker_lookup_file(path, pathlen, modname, modnamelen, nullptr);
	return result;
}

} // namespace

bool
linker_hints_scan(const uint8_t *hints, size_t len, const char *modname, int modnamelen,
    const mod_depend *verinfo, hints_choice *out)
{
	// Copies the bytes because a record may start at any offset, where a direct 32-bit load could
	// be misaligned.
	auto word = [hints](size_t at) {
		uint32_t v;
		memcpy(&v, hints + at, 4);
		return v;
	};
	out->filename = nullptr;
	out->filenamelen = 0;
	out->version = -1;
	out->exact = false;
	// out is reset before this return, so a rejected file leaves no choice and the caller falls
	// back to the module name.
	if (len < 4 || word(0) != 1)
		return false;
	size_t cp = 4;
	while (cp + 8 <= len) {
		uint32_t reclen = word(cp);
		// reclen counts the bytes after the length word and must cover at least the type word.
		// This makes each step advance by 8 bytes or more, and recend < cp catches wraparound. A
		// bad record ends the scan but keeps the choice made so far.
		size_t recend = cp + 4 + size_t(reclen);
		if (reclen < 4 || recend > len || recend < cp)
			break;
		uint32_t type = word(cp + 4);
		if (type == 3) {
			size_t p = cp + 8;
			int namelen = hints[p++];
			if (p + size_t(namelen) > recend)
				break;
			const char *name = reinterpret_cast<const char *>(hints + p);
			p += size_t(namelen);
			// For a record at offset 4 with the name "foo", the name length is at 12, the name at
			// 13 to 15, the version at 16, the file name length at 20 and the file name at 21. A
			// four-letter name ends at 17, which moves the version to 20.
			p = (p + 3) & ~size_t(3);	// from the start of the file
			if (p + 5 > recend)
				break;
			int ival = int(word(p));
			p += 4;
			int filelen = hints[p++];
			if (p + size_t(filelen) > recend)
				break;
			const char *file = reinterpret_cast<const char *>(hints + p);
			if (namelen == modnamelen && memcmp(name, modname, size_t(namelen)) == 0) {
				if (verinfo == nullptr || ival == verinfo->md_ver_preferred) {
					out->filename = file;
					out->filenamelen = filelen;
					out->version = ival;
					out->exact = true;
					return true;
				}
				// Keeps the highest version in range while the scan goes on looking for the
				// preferred one. The starting value of -1 lets version 0 be chosen.
				if (ival >= verinfo->md_ver_minimum && ival <= verinfo->md_ver_maximum &&
				    ival > out->version) {
					out->filename = file;
					out->filenamelen = filelen;
					out->version = ival;
				}
			}
		}
		cp = recend;
	}
	return true;
}

char *
linker_search_module(const char *modname, int modnamelen, const mod_depend *verinfo)
{
	// Directories are tried in order and the first that yields a file ends the search, even if a
	// later one holds a better version.
	for (const char *cp = linker_path; *cp != '\0';) {
		const char *ep = cp;
		while (*ep != '\0' && *ep != ';')
			ep++;
		char *result = linker_hints_lookup(cp, int(ep - cp), modname, modnamelen, verinfo);
		if (result != nullptr)
			return result;
		cp = *ep == ';' ? ep + 1 : ep;
	}
	return nullptr;
}

char *
linker_search_kld(const char *name)
{
	// A name with a slash bypasses the search path and is copied unchecked for existence; a
	// missing file shows up only when it is loaded. The copy lets the caller free either kind of
	// result.
	if (strchr(name, '/') != nullptr) {
		size_t len = strlen(name) + 1;
		auto *result = static_cast<char *>(malloc(len, M_LINKER, M_WAITOK));
		if (result != nullptr)
			memcpy(result, name, len);
		return result;
	}
	int len = int(strlen(name));
	for (const char *cp = linker_path; *cp != '\0';) {
		const char *ep = cp;
		while (*ep != '\0' && *ep != ';')
			ep++;
		char *result = linker_lookup_file(cp, int(ep - cp), name, len, nullptr);
		if (result != nullptr)
			return result;
		cp = *ep == ';' ? ep + 1 : ep;
	}
	return nullptr;
}

} // namespace kernel
