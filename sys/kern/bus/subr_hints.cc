// Device hints: lookups over the compiled-in list or the environment.
// Lookups run during device configuration, which is single-threaded, so the
// search state and the copy ring need no lock.

#include "sys/kenv.h"
#include "sys/libkern.h"
#include "sys/resource_hints.h"
#include "sys/systm.h"

namespace kernel {

// Answers queries about device hints such as hint.fdc.0.irq=6. The first lookup calls
// choose_source, which picks the static list or the environment by hintmode; later ones reuse that
// choice while checkmethod stays 0. res_find scans the source and filters the entries,
// resource_find tries again with the wildcard unit, and the resource_ functions convert the
// result. To walk several matches, a caller passes the same anchor back in. Results point into the
// source itself or into a small ring of copies, so nothing has to be freed.
int hintmode = 1;

// The compiled-in hints, in the static-environment format. Writable: an
// entry that does not parse is disabled in place.
#define H(s) s "\0"
// Each entry ends in a NUL, and an empty entry ends the list.
char static_hints[] =
    H("hint.apic.0.disabled=1")
    H("hint.fdc.0.at=isa") H("hint.fdc.0.port=0x3F0") H("hint.fdc.0.irq=6")
    H("hint.fdc.0.drq=2")
    H("hint.fd.0.at=fdc0") H("hint.fd.0.drive=0")
    H("hint.fd.1.at=fdc0") H("hint.fd.1.drive=1")
    H("hint.ata.0.at=isa") H("hint.ata.0.port=0x1F0") H("hint.ata.0.irq=14")
    H("hint.ata.1.at=isa") H("hint.ata.1.port=0x170") H("hint.ata.1.irq=15")
    H("hint.adv.0.at=isa") H("hint.adv.0.disabled=1")
    H("hint.bt.0.at=isa") H("hint.bt.0.disabled=1")
    H("hint.aha.0.at=isa") H("hint.aha.0.disabled=1")
    H("hint.aic.0.at=isa") H("hint.aic.0.disabled=1")
    H("hint.atkbdc.0.at=isa") H("hint.atkbdc.0.port=0x060")
    H("hint.atkbd.0.at=atkbdc") H("hint.atkbd.0.irq=1")
    H("hint.psm.0.at=atkbdc") H("hint.psm.0.irq=12")
    H("hint.vga.0.at=isa")
    H("hint.sc.0.at=isa") H("hint.sc.0.flags=0x100")
    H("hint.vt.0.at=isa") H("hint.vt.0.disabled=1")
    H("hint.apm.0.disabled=1") H("hint.apm.0.flags=0x20")
    H("hint.sio.0.at=isa") H("hint.sio.0.port=0x3F8") H("hint.sio.0.flags=0x90")
    H("hint.sio.0.irq=4")
    H("hint.sio.1.at=isa") H("hint.sio.1.port=0x3E8") H("hint.sio.1.irq=5")
    H("hint.sio.2.at=isa") H("hint.sio.2.port=0x2F8") H("hint.sio.2.irq=3")
    H("hint.sio.2.flags=0x80")
    H("hint.sio.3.at=isa") H("hint.sio.3.port=0x2E8") H("hint.sio.3.irq=7")
    H("hint.ppc.0.at=isa") H("hint.ppc.0.irq=7")
    H("hint.ed.0.at=isa") H("hint.ed.0.disabled=1") H("hint.ed.0.port=0x280")
    H("hint.ed.0.irq=10") H("hint.ed.0.maddr=0xd8000")
    H("hint.cs.0.at=isa") H("hint.cs.0.disabled=1") H("hint.cs.0.port=0x300")
    H("hint.sn.0.at=isa") H("hint.sn.0.disabled=1") H("hint.sn.0.port=0x300")
    H("hint.sn.0.irq=10")
    H("hint.ie.0.at=isa") H("hint.ie.0.disabled=1") H("hint.ie.0.port=0x300")
    H("hint.ie.0.irq=10") H("hint.ie.0.maddr=0xd0000")
    H("hint.fe.0.at=isa") H("hint.fe.0.disabled=1") H("hint.fe.0.port=0x300")
    H("hint.lnc.0.at=isa") H("hint.lnc.0.disabled=1") H("hint.lnc.0.port=0x280")
    H("hint.lnc.0.irq=10") H("hint.lnc.0.drq=0")
    H("hint.em.0.at=pci3")
    "\0";
#undef H

// Non-zero until the hint source (static hints or the environment) has
// been chosen.
int checkmethod = 1;

namespace {

bool use_kenv;
char *hintp;

// A name of 32 characters passes, while with 33 the scan stops short of the separator and the
// entry is refused. A long value is not refused: its counted length stops at VALUEMAX.
constexpr int NAMEMAX = 32;
constexpr int VALUEMAX = 128;

bool
has_any_hint(char *block)
{
	for (char *cp = block; cp != nullptr && *cp; cp = kernenv_next(cp))
		if (strncmp(cp, "hint.", 5) == 0)
			return true;
	return false;
}

bool
table_has_any_hint()
{
	for (char **cpp = kenvp; cpp && *cpp; cpp++)
		if (strncmp(*cpp, "hint.", 5) == 0)
			return true;
	return false;
}

void
choose_source()
{
	checkmethod = 0;
	hintp = nullptr;
	use_kenv = false;
	// 0 takes the environment, 1 the static list, and 2 the environment if it has a hint, else the
	// static list. kenvp, the pointer table, is preferred to the kern_envp block.
	switch (hintmode) {
	case 0:
		if (kenvp != nullptr)
			use_kenv = true;
		else
			hintp = kern_envp;
		break;
	case 1:
		hintp = static_hints;
		break;
	case 2:
		if (kenvp != nullptr ? table_has_any_hint() : has_any_hint(kern_envp)) {
			if (kenvp != nullptr)
				use_kenv = true;
			else
				hintp = kern_envp;
		} else {
			hintp = static_hints;
		}
		break;
	}
	// Another hintmode leaves no source, so fall back to the environment.
	if (!use_kenv && hintp == nullptr) {
		if (kenvp != nullptr)
			use_kenv = true;
		else
			hintp = kern_envp;
	}
}

// Parses "hint.%32[^.].%d.%32[^=]=%128s". Returns false for an entry that
// does not yield all four fields.
struct parsed_hint {
	// The pointers lead into the entry and the fields are not NUL-terminated, so use them with
	// their lengths.
	const char *dev;
	int devlen;
	int unit;
	const char *res;
	int reslen;
	const char *value;
	int valuelen;
};

bool
parse_hint(const char *cp, parsed_hint *h)
{
	// The caller has matched "hint.". From hint.fdc.0.port=0x3F0 come dev fdc (3), unit 0, res
	// port (4) and value 0x3F0 (5).
	const char *p = cp + 5;
	h->dev = p;
	while (*p && *p != '.' && p - h->dev < NAMEMAX)
		p++;
	h->devlen = p - h->dev;
	if (h->devlen == 0 || *p != '.')
		return false;
	p++;
	const char *end;
	bool neg = *p == '-';
	// strtol would also take blanks or a plus sign, so a digit is required here, after a minus at
	// most.
	if (!((*p >= '0' && *p <= '9') || (neg && p[1] >= '0' && p[1] <= '9')))
		return false;
	h->unit = int(strtol(p, &end, 10));
	p = end;
	if (*p != '.')
		return false;
	h->res = ++p;
	while (*p && *p != '=' && p - h->res < NAMEMAX)
		p++;
	h->reslen = p - h->res;
	if (h->reslen == 0 || *p != '=')
		return false;
	h->value = ++p;
	while (*p && *p != ' ' && *p != '\t' && *p != '\n' && p - h->value < VALUEMAX)
		p++;
	h->valuelen = p - h->value;
	return h->valuelen > 0;
}

bool
same(const char *want, const char *s, int len)
{
	// A null filter matches anything. Comparing lengths first keeps fd from matching fdc.
	return want == nullptr || (int(strlen(want)) == len && strncmp(want, s, len) == 0);
}

// The core of every lookup: the first hint at or after *line (when given)
// that matches every given filter.
int
res_find(int *line, int *startln, const char *name, int *unit, const char *resname,
    const char *value, const char **ret_name, int *ret_namelen, int *ret_unit,
    const char **ret_resname, int *ret_resnamelen, const char **ret_value)
{
	if (checkmethod)
		choose_source();
	char *entries_static = use_kenv ? nullptr : hintp;
	char **entries_dynamic = use_kenv ? kenvp : nullptr;
	if (use_kenv && (kenvp == nullptr || kenvp[0] == nullptr))
		return ENOENT;

	char *cp = entries_static;
	for (int i = 0;; i++) {
		if (use_kenv) {
			cp = entries_dynamic[i];
		} else if (i > 0) {
			cp = kernenv_next(cp);
		}
		if (cp == nullptr || *cp == '\0')
			break;
		(*line)++;
		// Entries that are not hints have been counted already, so line numbers are positions in
		// the whole source.
		if (strncmp(cp, "hint.", 5) != 0)
			continue;
		parsed_hint h;
		if (!parse_hint(cp, &h)) {
			printf("CONFIG: invalid hint '%s'\n", cp);
			// The prefix test no longer matches, so a bad entry is reported once.
			cp[0] = 'H';
			continue;
		}
		// Lines count from 1, so an anchor of 0 or below starts at the top.
		if (startln != nullptr && *startln >= 0 && *line < *startln)
			continue;
		if (!same(name, h.dev, h.devlen) || (unit != nullptr && *unit != h.unit) ||
		    !same(resname, h.res, h.reslen))
			continue;
		if (value != nullptr &&
		    (int(strlen(value)) != h.valuelen || strncmp(value, h.value, h.valuelen) != 0))
			continue;
		if (ret_name)
			*ret_name = h.dev;
		if (ret_namelen)
			*ret_namelen = h.devlen;
		if (ret_unit)
			*ret_unit = h.unit;
		if (ret_resname)
			*ret_resname = h.res;
		if (ret_resnamelen)
			*ret_resnamelen = h.reslen;
		if (ret_value)
			*ret_value = h.value;
		if (startln != nullptr)
			*startln = *line + 1;
		return 0;
	}
	return ENOENT;
}

// A hint for unit -1 applies to every unit.
int
resource_find(int *line, int *startln, const char *name, int *unit, const char *resname,
    const char *value, const char **ret_name, int *ret_namelen, int *ret_unit,
    const char **ret_resname, int *ret_resnamelen, const char **ret_value)
{
	*line = 0;
	int error = res_find(line, startln, name, unit, resname, value, ret_name, ret_namelen,
	    ret_unit, ret_resname, ret_resnamelen, ret_value);
	if (error == 0)
		return 0;
	// An exact unit wins over the wildcard. With no unit filter the first pass has already
	// accepted -1 as well.
	if (unit != nullptr) {
		int anyunit = -1;
		error = res_find(line, startln, name, &anyunit, resname, value, ret_name,
		    ret_namelen, ret_unit, ret_resname, ret_resnamelen, ret_value);
		if (error == 0)
			return 0;
	}
	return ENOENT;
}

char copy_ring[256];
int copy_offset;

} // namespace

int
resource_long_value(const char *name, int unit, const char *resname, long *result)
{
	int line;
	const char *str;
	int error = resource_find(&line, nullptr, name, &unit, resname, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, &str);
	if (error)
		return error;
	// The value runs to the end of the entry or to white space.
	if (*str == '\0' || *str == ' ' || *str == '\t')
		return EFTYPE;
	const char *end;
	// Base 0 reads 0x3F0 as 1008 and 010 as 8. Trailing text other than white space, as in 12ab,
	// gives EFTYPE.
	unsigned long v = strtoul(str, &end, 0);
	if (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n')
		return EFTYPE;
	*result = long(v);
	return 0;
}

int
resource_int_value(const char *name, int unit, const char *resname, int *result)
{
	long v;
	int error = resource_long_value(name, unit, resname, &v);
	if (error == 0)
		*result = int(v);
	return error;
}

// Returns a pointer into the hint source; the string runs to the end of the entry, past any white
// space.
int
resource_string_value(const char *name, int unit, const char *resname, const char **result)
{
	int line;
	const char *str;
	int error = resource_find(&line, nullptr, name, &unit, resname, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, &str);
	if (error)
		return error;
	*result = str;
	return 0;
}

int
resource_disabled(const char *name, int unit)
{
	int value;
	// A hint that is missing or not a number counts as not disabled.
	if (resource_int_value(name, unit, "disabled", &value) != 0)
		return 0;
	return value;
}

const char *
resource_string_copy(const char *s, int len)
{
	if (len == 0)
		len = strlen(s);
	if (len > 255)
		return nullptr;
	// Wraps when the string and its NUL would pass offset 255: at offset 250, 3 characters still
	// fit (254) and 5 do not (256). Wrapping overwrites older copies, so a result must not be kept
	// for long.
	if (copy_offset + len + 1 > 255)
		copy_offset = 0;
	char *ret = copy_ring + copy_offset;
	bcopy(s, ret, len);
	ret[len] = '\0';
	copy_offset += len + 1;
	return ret;
}

int
resource_find_match(int *anchor, const char **name, int *unit, const char *resname,
    const char *value)
{
	int line, namelen;
	const char *found;
	// In the static list, resname at and value isa give fdc 0 and anchor 3 first, then ata 0 and
	// anchor 11. The name is copied because in the source it runs on into the unit.
	int error = resource_find(&line, anchor, nullptr, nullptr, resname, value, &found,
	    &namelen, unit, nullptr, nullptr, nullptr);
	if (error)
		return error;
	*name = resource_string_copy(found, namelen);
	return 0;
}

int
resource_find_dev(int *anchor, const char *name, int *unit, const char *resname,
    const char *value)
{
	int line;
	return resource_find(&line, anchor, name, nullptr, resname, value, nullptr, nullptr,
	    unit, nullptr, nullptr, nullptr);
}

} // namespace kernel
