// Memory-range attributes on 686-class processors (fixed and variable
// MTRRs) and on late K6 processors (two range registers). Each back end
// keeps the table user programs see and writes it whole to the hardware
// after every change, then reads it back.

#include "sys/memrange.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Lets the kernel read and change the caching type of physical address ranges. mem_range_choose
// picks a back end by processor, whose init builds the descriptor table in mem_range_softc from
// the registers. A set request passes through mem_range_attr_set to that back end, which checks
// it, edits the table and updates the hardware. On 686-class processors the edited table is stored
// whole and then fetched again, so it shows what the registers really hold. Access to the machine
// goes through mem_range_hw_ops, which must be set before init runs.
MALLOC_DEFINE(M_MEMDESC, "memdesc", "memory range descriptors");

struct mem_range_softc mem_range_softc;
// Supplies register access, cache control and the cache flush, so the table logic here contains no
// machine instructions.
mem_range_hw *mem_range_hw_ops;
uint64_t mtrrcap, mtrrdef;

namespace {

const char mem_owner_bios[] = "BIOS";

enum : u_int {
	MSR_MTRRcap = 0xfe,
	MSR_MTRRdefType = 0x2ff,
	MSR_MTRR64kBase = 0x250,
	MSR_MTRR16kBase = 0x258,
	MSR_MTRR4kBase = 0x268,
	MSR_MTRRVarBase = 0x200,
	MSR_K6_UWCCR = 0xc0000085,
};
enum : uint64_t {
	MTRR_CAP_FIXED = 0x100,
	MTRR_DEF_FIXED_ENABLE = 0x400,
	MTRR_DEF_ENABLE = 0x800,
	MTRR_PHYSMASK_VALID = 0x800,
	MTRR_PHYSBASE_MASK = 0xffffff000ull,
	MTRR_ADDR_LIMIT = 1ull << 36,
};
constexpr int MTRR_N64K = 8, MTRR_N16K = 16, MTRR_N4K = 64;
// 8 * 64K + 16 * 16K + 64 * 4K = 1 MiB. When the fixed registers are in use, these 88 descriptors
// come first in the table and the variable ones follow.
constexpr int MTRR_NFIXED = MTRR_N64K + MTRR_N16K + MTRR_N4K;	// 88: the first MiB
constexpr uint64_t K6_UNIT = 128 * 1024;

// Attribute of each 8-bit hardware type; types above 6 have none.
const int i686_mtrrtomrt[] = {
	MDF_UNCACHEABLE, MDF_WRITECOMBINE, MDF_UNKNOWN, MDF_UNKNOWN,
	MDF_WRITETHROUGH, MDF_WRITEPROTECT, MDF_WRITEBACK,
};
constexpr int MTRRTOMRTLEN = int(sizeof(i686_mtrrtomrt) / sizeof(i686_mtrrtomrt[0]));

int
mtrr_attr(uint64_t type)
{
	// Only the low byte is the type, so callers can pass a whole register value, or one shifted so
	// that the wanted byte is lowest.
	type &= 0xff;
	return type < uint64_t(MTRRTOMRTLEN) ? i686_mtrrtomrt[type] : MDF_UNKNOWN;
}

bool
powerof2(uint64_t x)
{
	return x != 0 && (x & (x - 1)) == 0;
}

uint64_t
rdmsr_hw(u_int msr)
{
	return mem_range_hw_ops->rdmsr(msr);
}

void
wrmsr_hw(u_int msr, uint64_t v)
{
	mem_range_hw_ops->wrmsr(msr, v);
}

void
set_owner(mem_range_desc *d, const char *owner)
{
	// The whole field is cleared first because descriptors are copied out complete, and old bytes
	// after a shorter name would go with them.
	memset(d->mr_owner, 0, sizeof(d->mr_owner));
	strlcpy(d->mr_owner, owner, sizeof(d->mr_owner));
}

// The fixed registers in descriptor order, with the descriptors' size.
struct fixed_bank {
	u_int first_msr;
	int nregs;
	uint64_t size;
};
const fixed_bank fixed_banks[] = {
	{MSR_MTRR64kBase, MTRR_N64K / 8, 0x10000},
	{MSR_MTRR16kBase, MTRR_N16K / 8, 0x4000},
	{MSR_MTRR4kBase, MTRR_N4K / 8, 0x1000},
};

bool
has_fixed(struct mem_range_softc *sc)
{
	return (sc->mr_cap & MR686_FIXMTRR) != 0;
}

mem_range_desc *
variable_descs(struct mem_range_softc *sc, int *n)
{
	// Without fixed registers the variable descriptors start at index 0, so code that needs them
	// must come through here and not assume 88.
	int skip = has_fixed(sc) ? MTRR_NFIXED : 0;
	*n = sc->mr_ndesc - skip;
	return sc->mr_desc + skip;
}

bool
i686_mrconflict(int a, int b)
{
	a &= MDF_ATTRMASK;
	b &= MDF_ATTRMASK;
	if (a == b)
		return false;
	// Uncacheable may overlap write-back because the processor defines the outcome: uncacheable
	// wins. Other mixtures count as conflicts, for example write-combining over write-back.
	bool uc_wb = (a == MDF_UNCACHEABLE && b == MDF_WRITEBACK) ||
	    (a == MDF_WRITEBACK && b == MDF_UNCACHEABLE);
	return !uc_wb;
}

bool
mrinside(const mem_range_desc *d, uint64_t addr)
{
	return addr >= d->mr_base && addr < d->mr_base + d->mr_len;
}

bool
mroverlap(const mem_range_desc *a, const mem_range_desc *b)
{
	// Two half-open ranges overlap exactly when one of them contains the other's base, so ranges
	// that merely touch do not.
	return mrinside(a, b->mr_base) || mrinside(b, a->mr_base);
}

int
i686_mrsetlow(struct mem_range_softc *sc, const mem_range_desc *mrd)
{
	// Fixed descriptors change whole. A request for 0xc0000 with length 0x8000 covers the eight 4K
	// descriptors 24 to 31, and the -1 keeps the one at 0xc8000 out.
	mem_range_desc *first = i686_mtrrfixsearch(sc, mrd->mr_base);
	mem_range_desc *last = i686_mtrrfixsearch(sc, mrd->mr_base + mrd->mr_len - 1);
	if (first == nullptr || last == nullptr)
		return EINVAL;
	// All descriptors are checked before the first is changed, so a refusal leaves the table
	// untouched.
	for (mem_range_desc *d = first; d <= last; d++)
		if ((d->mr_flags & MDF_ATTRMASK) == MDF_UNKNOWN && !(mrd->mr_flags & MDF_FORCE))
			return EACCES;
	for (mem_range_desc *d = first; d <= last; d++) {
		d->mr_flags = (d->mr_flags & ~(MDF_ATTRMASK | MDF_FIRMWARE)) |
		    (mrd->mr_flags & MDF_ATTRMASK);
		bcopy(mrd->mr_owner, d->mr_owner, sizeof(d->mr_owner));
	}
	return 0;
}

int
i686_mrsetvariable(struct mem_range_softc *sc, const mem_range_desc *mrd)
{
	int n;
	mem_range_desc *d = variable_descs(sc, &n);
	mem_range_desc *match = nullptr, *free = nullptr;
	for (int i = 0; i < n; i++, d++) {
		if (d->mr_flags & MDF_ACTIVE) {
			// An active descriptor with the same base and length is replaced in place. The scan
			// still goes on, since a later descriptor may conflict with the new attribute.
			if (d->mr_base == mrd->mr_base && d->mr_len == mrd->mr_len) {
				if (d->mr_flags & MDF_BUSY)
					return EBUSY;
				if ((d->mr_flags & MDF_ATTRMASK) == MDF_UNKNOWN &&
				    !(mrd->mr_flags & MDF_FORCE))
					return EACCES;
				match = d;
				continue;
			}
			if (mroverlap(d, mrd) && i686_mrconflict(d->mr_flags, mrd->mr_flags))
				return EINVAL;
		} else if (free == nullptr) {
			free = d;
		}
	}
	// An exact match is preferred to a free slot, so changing a range's type does not use up a
	// second register.
	mem_range_desc *chosen = match != nullptr ? match : free;
	if (chosen == nullptr)
		return ENOSPC;
	chosen->mr_base = mrd->mr_base;
	chosen->mr_len = mrd->mr_len;
	// The flags are built afresh, which drops the firmware mark: the range now belongs to the
	// requester.
	chosen->mr_flags = MDF_ACTIVE | (mrd->mr_flags & MDF_ATTRMASK);
	bcopy(mrd->mr_owner, chosen->mr_owner, sizeof(chosen->mr_owner));
	return 0;
}

void
i686_mrstore(struct mem_range_softc *sc)
{
	// The registers may only change while caching is off; cache_on needs the saved value to
	// restore the earlier state.
	uintptr_t saved = mem_range_hw_ops->cache_off();
	i686_mrstoreone(sc);
	mem_range_hw_ops->cache_on(saved);
}

void
i686_mrinit(struct mem_range_softc *sc)
{
	mtrrcap = rdmsr_hw(MSR_MTRRcap);
	mtrrdef = rdmsr_hw(MSR_MTRRdefType);
	// Returns before a table exists, leaving mr_desc and mr_ndesc as they were.
	if (!(mtrrdef & MTRR_DEF_ENABLE)) {
		if (bootverbose)
			printf("CPU supports MTRRs but not enabled\n");
		return;
	}
	if (bootverbose)
		printf("Pentium Pro MTRR support enabled\n");
	// The low byte of the capability register is the number of variable register pairs.
	int n = int(mtrrcap & 0xff);
	if ((mtrrcap & MTRR_CAP_FIXED) && (mtrrdef & MTRR_DEF_FIXED_ENABLE)) {
		sc->mr_cap = MR686_FIXMTRR;
		n += MTRR_NFIXED;
	}
	sc->mr_desc = static_cast<mem_range_desc *>(
	    malloc(size_t(n) * sizeof(mem_range_desc), M_MEMDESC, M_WAITOK | M_ZERO));
	sc->mr_ndesc = n;
	if (has_fixed(sc)) {
		mem_range_desc *d = sc->mr_desc;
		uint64_t base = 0;
		// Lays the descriptors end to end: 64K each from 0, 16K each from 0x80000 and 4K each from
		// 0xc0000, ending at 1 MiB. i686_mrfetch fills in only flags and owner for these.
		for (const fixed_bank &b : fixed_banks)
			for (int i = 0; i < b.nregs * 8; i++, d++, base += b.size) {
				d->mr_base = base;
				d->mr_len = b.size;
				d->mr_flags = MDF_FIXBASE | MDF_FIXLEN | MDF_FIXACTIVE;
			}
	}
	i686_mrfetch(sc);
	// Whatever is active at this point was set up before the kernel took over; the mark stays
	// until a set request replaces the range.
	for (int i = 0; i < sc->mr_ndesc; i++)
		if (sc->mr_desc[i].mr_flags & MDF_ACTIVE)
			sc->mr_desc[i].mr_flags |= MDF_FIRMWARE;
}

int
i686_mrset(struct mem_range_softc *sc, mem_range_desc *mrd, int *arg)
{
	int error;
	switch (*arg) {
	case MEMRANGE_SET_UPDATE:
		// A base and mask pair can describe only a power-of-two size on a multiple of that size.
		// 0x8000000 with length 0x4000000 passes; base 0x2000000 with the same length does not.
		if ((mrd->mr_base & 0xfff) != 0 || mrd->mr_len < 0x1000 ||
		    !powerof2(mrd->mr_len) || (mrd->mr_base % mrd->mr_len) != 0 ||
		    i686_mtrrtype(mrd->mr_flags) == -1)
			return EINVAL;
		// Only a range that lies entirely within the first MiB can use the fixed registers; one
		// that crosses the boundary needs a variable pair.
		if (has_fixed(sc) && mrd->mr_base + mrd->mr_len <= 0x100000)
			error = i686_mrsetlow(sc, mrd);
		else
			error = i686_mrsetvariable(sc, mrd);
		if (error != 0)
			return error;
		break;
	case MEMRANGE_SET_REMOVE: {
		mem_range_desc *d = nullptr;
		for (int i = 0; i < sc->mr_ndesc && d == nullptr; i++)
			if (sc->mr_desc[i].mr_base == mrd->mr_base &&
			    sc->mr_desc[i].mr_len == mrd->mr_len)
				d = &sc->mr_desc[i];
		if (d == nullptr)
			return ENOENT;
		// Fixed ranges can have their type changed but are always active, so they cannot be
		// removed.
		if (d->mr_flags & MDF_FIXACTIVE)
			return EPERM;
		if (d->mr_flags & MDF_BUSY)
			return EBUSY;
		d->mr_flags &= ~MDF_ACTIVE;
		memset(d->mr_owner, 0, sizeof(d->mr_owner));
		break;
	}
	default:
		return EOPNOTSUPP;
	}
	// Reached only when the table was changed. The fetch replaces the requested values with what
	// the registers hold.
	i686_mrstore(sc);
	i686_mrfetch(sc);
	return 0;
}

void
i686_mrAPinit(struct mem_range_softc *sc)
{
	// Repeats the table on another processor, then loads the default-type register with the value
	// read in i686_mrinit, so that the processors agree.
	i686_mrstoreone(sc);
	wrmsr_hw(MSR_MTRRdefType, mtrrdef);
}

// K6: two 32-bit halves of one register, base in bits 17-31, a 15-bit mask
// in bits 2-16, write-combining in bit 1, uncacheable in bit 0.
void
k6_mrinit(struct mem_range_softc *sc)
{
	sc->mr_cap = 0;
	sc->mr_ndesc = 2;
	sc->mr_desc = static_cast<mem_range_desc *>(
	    malloc(2 * sizeof(mem_range_desc), M_MEMDESC, M_NOWAIT | M_ZERO));
	if (sc->mr_desc == nullptr)
		panic("k6_mrinit: malloc returns NULL");
	uint64_t reg = rdmsr_hw(MSR_K6_UWCCR);
	for (int d = 0; d < 2; d++) {
		auto half = uint32_t(reg >> (32 * d));
		mem_range_desc *m = &sc->mr_desc[d];
		m->mr_base = half & 0xfffe0000u;
		uint32_t mask = (half >> 2) & 0x7fff;
		// The lowest set mask bit gives the size: mask 0x7ff0 has four zero bits below it, so the
		// length is 128K << 4 = 2 MiB. An empty mask means an unused register, shown as length 0.
		m->mr_len = mask == 0 ? 0 : K6_UNIT << __builtin_ctz(mask);
		m->mr_flags = (half & 0x2 ? MDF_WRITECOMBINE : 0) | (half & 0x1 ? MDF_UNCACHEABLE : 0);
	}
	printf("K6-family MTRR support enabled (%d registers)\n", 2);
}

int
k6_mrset(struct mem_range_softc *sc, mem_range_desc *desc, int *cmd)
{
	uint32_t value = 0;
	int d = -1;
	switch (*cmd) {
	case MEMRANGE_SET_UPDATE: {
		if ((desc->mr_base & 0x1ffff) != 0 || desc->mr_len < K6_UNIT ||
		    !powerof2(desc->mr_len) || desc->mr_base > 0xffffffffu)
			return EINVAL;
		if (desc->mr_flags & ~(MDF_UNCACHEABLE | MDF_WRITECOMBINE | MDF_FORCE))
			return EOPNOTSUPP;
		// The length as a power of two in 128K units; the largest accepted, k = 14, is 2 GiB.
		int k = __builtin_ctzll(desc->mr_len / K6_UNIT);
		if (k > 14)
			return EINVAL;	// more than the 15-bit mask can cover
		// Clears the low k of 15 bits, the reverse of the decoding in k6_mrinit: 2 MiB gives k = 4
		// and mask 0x7ff0. The two low flag bits then go into the register untranslated.
		uint32_t mask = (0x7fffu >> k) << k;
		value = uint32_t(desc->mr_base) | (mask << 2) | uint32_t(desc->mr_flags & 0x3);
		for (int i = 0; i < 2; i++) {
			mem_range_desc *m = &sc->mr_desc[i];
			if (m->mr_len == 0) {
				d = i;
				break;
			}
			if (m->mr_base == desc->mr_base && m->mr_len == desc->mr_len)
				return EEXIST;
		}
		if (d < 0)
			return ENOSPC;
		sc->mr_desc[d] = *desc;
		break;
	}
	case MEMRANGE_SET_REMOVE:
		for (int i = 0; i < 2 && d < 0; i++)
			if (sc->mr_desc[i].mr_base == desc->mr_base &&
			    sc->mr_desc[i].mr_len == desc->mr_len)
				d = i;
		if (d < 0)
			return ENOENT;
		memset(&sc->mr_desc[d], 0, sizeof(sc->mr_desc[d]));
		break;
	default:
		return EOPNOTSUPP;
	}
	uintptr_t s = mem_range_hw_ops->cache_off();
	uint64_t reg = rdmsr_hw(MSR_K6_UWCCR);
	// Both ranges share one 64-bit register, so only half d is replaced. For a removal value is
	// still 0, which clears that half.
	reg &= ~(0xffffffffull << (32 * d));
	reg |= uint64_t(value) << (32 * d);
	wrmsr_hw(MSR_K6_UWCCR, reg);
	mem_range_hw_ops->cache_on(s);
	return 0;
}

} // namespace

mem_range_ops i686_mrops = {i686_mrinit, i686_mrset, i686_mrAPinit};
// The K6 table has no entry for starting further processors, so that pointer must be tested before
// use.
mem_range_ops k6_mrops = {k6_mrinit, k6_mrset, nullptr};

int
i686_mtrrtype(int flags)
{
	flags &= MDF_ATTRMASK;
	for (int i = 0; i < MTRRTOMRTLEN; i++) {
		// Reserved types share MDF_UNKNOWN; skipping them makes an unknown attribute return -1 and
		// not the reserved type 2.
		if (i686_mtrrtomrt[i] == MDF_UNKNOWN)
			continue;
		if (flags == i686_mtrrtomrt[i])
			return i;
	}
	return -1;
}

mem_range_desc *
i686_mtrrfixsearch(struct mem_range_softc *sc, uint64_t addr)
{
	if (!has_fixed(sc))
		return nullptr;
	for (int i = 0; i < MTRR_NFIXED; i++)
		if (mrinside(&sc->mr_desc[i], addr))
			return &sc->mr_desc[i];
	return nullptr;
}

void
i686_mrfetch(struct mem_range_softc *sc)
{
	mem_range_desc *d = sc->mr_desc;
	if (has_fixed(sc)) {
		for (const fixed_bank &b : fixed_banks)
			for (int r = 0; r < b.nregs; r++) {
				uint64_t msrv = rdmsr_hw(b.first_msr + u_int(r));
				for (int j = 0; j < 8; j++, d++, msrv >>= 8) {
					// The top byte of the flags is kept from the table, while the attribute is
					// taken from the register. Shifting msrv by 8 each round puts the next
					// descriptor's type in the low byte.
					d->mr_flags = (d->mr_flags & int(0xff000000u)) | mtrr_attr(msrv) |
					    MDF_ACTIVE;
					if (d->mr_owner[0] == '\0')
						set_owner(d, mem_owner_bios);
				}
			}
	}
	int n;
	d = variable_descs(sc, &n);
	for (int i = 0; i < n; i++, d++) {
		uint64_t base = rdmsr_hw(MSR_MTRRVarBase + 2 * u_int(i));
		uint64_t mask = rdmsr_hw(MSR_MTRRVarBase + 2 * u_int(i) + 1);
		d->mr_base = base & MTRR_PHYSBASE_MASK;
		d->mr_flags = (d->mr_flags & int(0xff000000u)) | mtrr_attr(base);
		if (mask & MTRR_PHYSMASK_VALID)
			d->mr_flags |= MDF_ACTIVE;
		else
			d->mr_flags &= ~MDF_ACTIVE;
		// The mask has ones above the range size, so subtracting it from 2^36 gives the length:
		// 0x1000000000 - 0xffc000000 = 0x4000000, or 64 MiB.
		d->mr_len = MTRR_ADDR_LIMIT - (mask & MTRR_PHYSBASE_MASK);
		bool sane = (d->mr_base & 0xfff) == 0 && d->mr_len >= 0x1000 &&
		    powerof2(d->mr_len) && d->mr_base % d->mr_len == 0;
		if (!sane)
			d->mr_flags |= MDF_BOGUS;
		if ((d->mr_flags & MDF_ACTIVE) && d->mr_owner[0] == '\0')
			set_owner(d, mem_owner_bios);
	}
}

// Writes the table to the registers; the caller holds the cache-disable
// bracket. A descriptor whose attribute has no hardware type keeps the
// register's old type.
void
i686_mrstoreone(struct mem_range_softc *sc)
{
	// The range registers are switched off while they are rewritten, so a half-updated set is
	// never in force.
	wrmsr_hw(MSR_MTRRdefType, rdmsr_hw(MSR_MTRRdefType) & ~uint64_t(MTRR_DEF_ENABLE));
	mem_range_desc *d = sc->mr_desc;
	if (has_fixed(sc)) {
		for (const fixed_bank &b : fixed_banks)
			for (int r = 0; r < b.nregs; r++, d += 8) {
				u_int msr = b.first_msr + u_int(r);
				uint64_t old = rdmsr_hw(msr), v = 0;
				// Runs from the highest descriptor down so that d[0] ends in the lowest byte, the
				// order i686_mrfetch reads. Eight write-back ranges give 0x0606060606060606.
				for (int j = 7; j >= 0; j--) {
					int type = i686_mtrrtype(d[j].mr_flags);
					if (type == -1)
						type = int((old >> (8 * j)) & 0xff);
					v = (v << 8) | uint64_t(type);
				}
				wrmsr_hw(msr, v);
			}
	}
	int n;
	d = variable_descs(sc, &n);
	for (int i = 0; i < n; i++, d++) {
		u_int msr = MSR_MTRRVarBase + 2 * u_int(i);
		uint64_t base = 0, mask = 0;
		if (d->mr_flags & MDF_ACTIVE) {
			int type = i686_mtrrtype(d->mr_flags);
			if (type == -1)
				type = int(rdmsr_hw(msr) & 0xff);
			base = (d->mr_base & MTRR_PHYSBASE_MASK) | uint64_t(type);
			// For 64 MiB, ~(0x4000000 - 1) cut to the address bits is 0xffc000000, and with the
			// valid bit 0xffc000800. An inactive descriptor writes zeros, which clears the valid
			// bit.
			mask = MTRR_PHYSMASK_VALID | (~(d->mr_len - 1) & MTRR_PHYSBASE_MASK);
		}
		wrmsr_hw(msr, base);
		wrmsr_hw(msr + 1, mask);
	}
	// Lines cached under the old types are written back and dropped before the new types take
	// effect.
	mem_range_hw_ops->wbinvd();
	wrmsr_hw(MSR_MTRRdefType, rdmsr_hw(MSR_MTRRdefType) | MTRR_DEF_ENABLE);
}

mem_range_ops *
mem_range_choose(const char *vendor, u_int id, u_int feature, int disabled)
{
	u_int family = (id >> 8) & 0xf, model = (id >> 4) & 0xf, stepping = id & 0xf;
	bool intel = strcmp(vendor, "GenuineIntel") == 0;
	bool amd = strcmp(vendor, "AuthenticAMD") == 0;
	// Feature bit 12 is the processor's own report of MTRR support. The disabled switch applies to
	// this back end only.
	if (!disabled && (feature & 0x1000) && (family == 6 || family == 15) && (intel || amd))
		return &i686_mrops;
	// The range registers are taken to exist from model 8 stepping 8 on: id 0x58c (family 5, model
	// 8, stepping 12) qualifies, 0x580 does not.
	if (amd && family == 5 && (model > 8 || (model == 8 && stepping >= 8)))
		return &k6_mrops;
	return nullptr;
}

int
mem_range_attr_get(mem_range_desc *mrd, int *arg)
{
	if (mem_range_softc.mr_op == nullptr)
		return EOPNOTSUPP;
	// A count of zero asks how many descriptors there are and leaves mrd alone, so a caller can
	// size its buffer before asking for the contents.
	if (*arg == 0) {
		*arg = mem_range_softc.mr_ndesc;
		return 0;
	}
	bcopy(mem_range_softc.mr_desc, mrd, size_t(*arg) * sizeof(mem_range_desc));
	return 0;
}

int
mem_range_attr_set(mem_range_desc *mrd, int *arg)
{
	if (mem_range_softc.mr_op == nullptr)
		return EOPNOTSUPP;
	return mem_range_softc.mr_op->set(&mem_range_softc, mrd, arg);
}

void
dev_mem_md_init()
{
	// With no back end chosen nothing is set up, and the get and set calls above answer
	// EOPNOTSUPP.
	if (mem_range_softc.mr_op != nullptr && mem_range_softc.mr_op->init != nullptr)
		mem_range_softc.mr_op->init(&mem_range_softc);
}

} // namespace kernel
