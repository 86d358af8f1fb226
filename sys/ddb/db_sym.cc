// Debugger symbols: up to three tables, the loader's ELF symbol table of
// the kernel ("elf") and the kernel linker's ("kld"), searched by name and
// by address.

#include "ddb/ddb.h"
#include "sys/linker.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int MAXNOSYMTABS = 3;
db_symtab db_symtabs[MAXNOSYMTABS];
int db_nsymtab;
db_symtab *db_last_symtab;

// The loader's layout: a 32-bit size, the symbol entries, a 32-bit size,
// the string table.
struct Elf32_Sym {
	uint32_t st_name;
	uint32_t st_value;
	uint32_t st_size;
	uint8_t st_info;
	uint8_t st_other;
	uint16_t st_shndx;
};
static_assert(sizeof(Elf32_Sym) == 16);
enum : uint8_t { STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STB_LOCAL = 0, STB_GLOBAL = 1 };

struct elf_view {
	const Elf32_Sym *syms;
	size_t nsyms;
	const char *strtab;
	size_t strsz;
};

bool
elf_view_of(const db_symtab *st, elf_view *v)
{
	const char *p = st->start;
	uint32_t symsz, strsz;
	if (st->end - st->start < 8)
		return false;
	memcpy(&symsz, p, 4);
	if (symsz > size_t(st->end - st->start) - 8)
		return false;
	const char *strp = p + 4 + ((symsz + 3) & ~3u);
	if (strp + 4 > st->end)
		return false;
	memcpy(&strsz, strp, 4);
	if (strsz > size_t(st->end - strp) - 4)
		return false;
	v->syms = reinterpret_cast<const Elf32_Sym *>(p + 4);
	v->nsyms = symsz / sizeof(Elf32_Sym);
	v->strtab = strp + 4;
	v->strsz = strsz;
	return true;
}

const char *
elf_name(const elf_view &v, const Elf32_Sym *s)
{
	if (s->st_name >= v.strsz)
		return "";
	return v.strtab + s->st_name;
}

bool
elf_is_ours(const db_symtab *st, c_db_sym_t sym)
{
	elf_view v;
	if (!elf_view_of(st, &v))
		return false;
	auto *s = static_cast<const Elf32_Sym *>(sym);
	return s >= v.syms && s < v.syms + v.nsyms;
}

c_db_sym_t
elf_lookup(const db_symtab *st, const char *name)
{
	elf_view v;
	if (!elf_view_of(st, &v))
		return nullptr;
	for (size_t i = 0; i < v.nsyms; i++) {
		const Elf32_Sym *s = &v.syms[i];
		int type = s->st_info & 0xf;
		if (s->st_name != 0 && (type == STT_NOTYPE || type == STT_OBJECT || type == STT_FUNC) &&
		    strcmp(elf_name(v, s), name) == 0)
			return s;
	}
	return nullptr;
}

c_db_sym_t
elf_search(const db_symtab *st, db_addr_t off, db_strategy_t strategy, db_expr_t *diffp)
{
	elf_view v;
	if (!elf_view_of(st, &v))
		return nullptr;
	const Elf32_Sym *best = nullptr;
	db_addr_t diff = ~0u;
	for (size_t i = 0; i < v.nsyms; i++) {
		const Elf32_Sym *s = &v.syms[i];
		if (s->st_name == 0 || s->st_shndx == 0)
			continue;
		if (off < s->st_value)
			continue;
		int type = s->st_info & 0xf;
		if (type != STT_NOTYPE && type != STT_OBJECT && type != STT_FUNC)
			continue;
		if (strategy == DB_STGY_PROC && type != STT_FUNC && type != STT_NOTYPE)
			continue;
		db_addr_t d = off - s->st_value;
		if (d < diff) {
			diff = d;
			best = s;
		} else if (d == diff && best != nullptr && (best->st_info >> 4) == STB_LOCAL &&
		    (s->st_info >> 4) == STB_GLOBAL) {
			best = s;
		}
		if (diff == 0 && (best->st_info >> 4) == STB_GLOBAL &&
		    (strategy != DB_STGY_PROC || (best->st_info & 0xf) == STT_FUNC))
			break;
	}
	*diffp = best != nullptr ? db_expr_t(diff) : db_expr_t(~0u >> 1);
	return best;
}

} // namespace

void
db_symtab_reset()
{
	db_nsymtab = 0;
	db_last_symtab = nullptr;
}

void
db_add_symbol_table(char *start, char *end, const char *name, char *ref)
{
	if (db_nsymtab >= MAXNOSYMTABS) {
		printf("No slots left for %s symbol table", name);
		panic("db_sym: db_add_symbol_table");
	}
	db_symtabs[db_nsymtab].start = start;
	db_symtabs[db_nsymtab].end = end;
	db_symtabs[db_nsymtab].name = name;
	db_symtabs[db_nsymtab].priv = ref;
	db_nsymtab++;
}

static bool
db_is_elf(const db_symtab *st)
{
	return strcmp(st->name, "elf") == 0;
}

// Any other table is the kernel linker's: the kernel file and every
// loaded module.
static c_db_sym_t
db_lookup_in(db_symtab *st, const char *name)
{
	if (db_is_elf(st))
		return elf_lookup(st, name);
	c_linker_sym_t sym;
	return linker_ddb_lookup(name, &sym) == 0 ? sym : nullptr;
}

static c_db_sym_t
db_search_in(const db_symtab *st, db_addr_t val, db_strategy_t strategy, db_addr_t *diffp)
{
	if (db_is_elf(st)) {
		db_expr_t d;
		c_db_sym_t sym = elf_search(st, val, strategy, &d);
		*diffp = db_addr_t(d);
		return sym;
	}
	c_linker_sym_t sym;
	long d;
	if (linker_ddb_search_symbol(reinterpret_cast<caddr_t>(uintptr_t(val)), &sym, &d) != 0)
		return nullptr;
	*diffp = db_addr_t(d);
	return sym;
}

// The symbol's name and value when it belongs to this table.
static bool
db_values_in(const db_symtab *st, c_db_sym_t sym, const char **namep, db_expr_t *valuep)
{
	if (db_is_elf(st)) {
		elf_view v;
		if (!elf_is_ours(st, sym) || !elf_view_of(st, &v))
			return false;
		auto *s = static_cast<const Elf32_Sym *>(sym);
		*namep = elf_name(v, s);
		*valuep = db_expr_t(s->st_value);
		return true;
	}
	linker_symval_t val;
	if (linker_ddb_symbol_values(sym, &val) != 0 || val.name == nullptr)
		return false;
	*namep = val.name;
	*valuep = db_expr_t(reinterpret_cast<uintptr_t>(val.value));
	return true;
}

c_db_sym_t
db_lookup(const char *symstr)
{
	int istart = 0, iend = db_nsymtab;
	const char *cp = symstr;
	for (; *cp != '\0' && *cp != ':'; cp++)
		continue;
	if (*cp == ':') {
		size_t len = size_t(cp - symstr);
		int i;
		for (i = 0; i < db_nsymtab; i++) {
			if (strlen(db_symtabs[i].name) == len &&
			    strncmp(symstr, db_symtabs[i].name, len) == 0)
				break;
		}
		if (i == db_nsymtab)
			db_error("invalid symbol table name");
		istart = i;
		iend = i + 1;
		symstr = cp + 1;
	}
	for (int i = istart; i < iend; i++) {
		c_db_sym_t sp = db_lookup_in(&db_symtabs[i], symstr);
		if (sp != nullptr) {
			db_last_symtab = &db_symtabs[i];
			return sp;
		}
	}
	return nullptr;
}

bool
db_value_of_name(const char *name, db_expr_t *valuep)
{
	c_db_sym_t sym = db_lookup(name);
	if (sym == C_DB_SYM_NULL)
		return false;
	db_symbol_values(sym, &name, valuep);
	return true;
}

c_db_sym_t
db_search_symbol(db_addr_t val, db_strategy_t strategy, db_expr_t *offp)
{
	db_addr_t newdiff, diff = ~0u;
	c_db_sym_t ret = C_DB_SYM_NULL;
	for (int i = 0; i < db_nsymtab; i++) {
		c_db_sym_t sym = db_search_in(&db_symtabs[i], val, strategy, &newdiff);
		if (sym != nullptr && newdiff < diff) {
			db_last_symtab = &db_symtabs[i];
			diff = newdiff;
			ret = sym;
		}
	}
	*offp = db_expr_t(diff);
	return ret;
}

static bool
db_name_is_ambiguous(const char *name)
{
	int found = 0;
	for (int i = 0; i < db_nsymtab; i++) {
		if (db_lookup_in(&db_symtabs[i], name) != nullptr && ++found > 1)
			return true;
	}
	return false;
}

void
db_symbol_values(c_db_sym_t sym, const char **namep, db_expr_t *valuep)
{
	if (sym == C_DB_SYM_NULL) {
		*namep = nullptr;
		return;
	}
	for (int i = 0; i < db_nsymtab; i++) {
		db_expr_t value;
		if (!db_values_in(&db_symtabs[i], sym, namep, &value))
			continue;
		if (valuep != nullptr)
			*valuep = value;
		if (db_qualify_ambiguous_names && db_name_is_ambiguous(*namep)) {
			static char tmp[TOK_STRING_SIZE];
			snprintf(tmp, sizeof(tmp), "%s:%s", db_symtabs[i].name, *namep);
			*namep = tmp;
		}
		return;
	}
	*namep = nullptr;
}

int db_qualify_ambiguous_names;

bool
db_eqname(const char *src, const char *dst, int c)
{
	if (strcmp(src, dst) == 0)
		return true;
	if (src[0] == c)
		return strcmp(src + 1, dst) == 0;
	return false;
}

void
db_print_or_log_sym(db_expr_t off, db_strategy_t strategy, int level)
{
	db_expr_t d;
	const char *name = nullptr;
	db_expr_t value = off;
	c_db_sym_t cursym = db_search_symbol(db_addr_t(off), strategy, &d);
	if (cursym != C_DB_SYM_NULL)
		db_symbol_values(cursym, &name, &value);
	if (value >= db_expr_t(-0x400001)) {
		db_printf_or_log(level, "%+#lr", long(off));
		return;
	}
	if (name == nullptr || d >= db_maxoff) {
		db_printf_or_log(level, "%#lr", long(off));
		return;
	}
	db_printf_or_log(level, "%s", name);
	if (d != 0)
		db_printf_or_log(level, "+%+#lr", long(d));
}

void
db_printsym(db_expr_t off, db_strategy_t strategy)
{
	db_print_or_log_sym(off, strategy, 0);
}

} // namespace kernel
