// The BIOS services found at start-up: the BIOS32 Service Directory, the
// Plug-and-Play BIOS structure and the SMBIOS tables. The BIOS area is read
// through the kernel's fixed mapping of the first megabyte; the SMBIOS
// structure table, which may lie anywhere, through a mapping of exactly its
// published length.

#include "machine/pc_bios.h"
#include "machine/pmap.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

uintptr_t bios32_SDCI;
PnPBIOStable *PnPBIOStable_ptr;
caddr_t SMBIOStable;
uint16_t SMBIOSnb_struct;
static size_t SMBIOStable_len;

namespace {

constexpr uintptr_t BIOS_VA = KERNBASE;
// The largest structure table the mapping accepts.
constexpr uint32_t SMBIOS_MAX_TABLE = 0x10000;

const uint8_t *
bios_area()
{
	return reinterpret_cast<const uint8_t *>(BIOS_VA + BIOS_START);
}

bool
env_disabled(const char *name)
{
	char *v = getenv(name);
	bool disabled = v != nullptr && strcmp(v, "disable") == 0;
	if (v != nullptr)
		freeenv(v);
	return disabled;
}

} // namespace

vm_offset_t
bios_sigsearch(vm_offset_t start, const void *sig, int siglen, int paralen, int sigofs)
{
	if (start == 0)
		start = BIOS_START;
	if (start < BIOS_START || start > BIOS_END || siglen <= 0 || paralen <= 0 || sigofs < 0)
		return 0;
	const uint8_t *hit = bios_sigsearch_in(bios_area(), BIOS_END - BIOS_START,
	    start - BIOS_START, sig, size_t(siglen), size_t(paralen), size_t(sigofs));
	return hit != nullptr ? reinterpret_cast<vm_offset_t>(hit) : 0;
}

void
smbios_init()
{
	if (SMBIOStable != nullptr)
		return;	// found already, by board identification
	vm_offset_t va = bios_sigsearch(0, "_SM_", 4, 16, 0);
	if (va == 0) {
		if (bootverbose)
			printf("smbios: SMBIOS not present\n");
		return;
	}
	auto *eps = reinterpret_cast<const smbios_eps *>(va);
	// The checksummed length must lie inside the BIOS area.
	size_t room = BIOS_VA + BIOS_END - va;
	if (eps->length < sizeof(smbios_eps) || eps->length > room ||
	    bios_cksum(reinterpret_cast<const uint8_t *>(eps), eps->length) != 0) {
		if (bootverbose)
			printf("smbios: Bad SMBIOS data checksum\n");
		return;
	}
	uint32_t pa = eps->table_address, len = eps->table_length;
	if (pa == 0 || len < 4 || len > SMBIOS_MAX_TABLE || pa + len < pa) {
		printf("smbios: bad structure table address %#x length %u\n", pa, len);
		return;
	}
	if (pa >= BIOS_START && pa + len <= BIOS_END)
		SMBIOStable = reinterpret_cast<caddr_t>(BIOS_VA + pa);
	else
		SMBIOStable = static_cast<caddr_t>(pmap_mapdev(pa, len));
	if (SMBIOStable == nullptr)
		return;
	SMBIOStable_len = len;
	SMBIOSnb_struct = eps->nstructs;
	if (bootverbose) {
		printf("smbios: Found SMBIOS Ver %d.%d at %p\n", eps->major, eps->minor,
		    reinterpret_cast<const void *>(va));
		printf("smbios: Table at %p\n", SMBIOStable);
	}
}

static const char *
smbios_string(int type, int field)
{
	if (SMBIOStable == nullptr)
		return nullptr;
	auto *table = reinterpret_cast<const uint8_t *>(SMBIOStable);
	const uint8_t *st = smbios_find_struct(table, SMBIOStable_len, SMBIOSnb_struct, type);
	if (st == nullptr || st[1] <= field)
		return nullptr;
	const char *s = smbios_struct_string(st, table + SMBIOStable_len, st[field]);
	if (s != nullptr && bootverbose)
		printf("smbios: string %s\n", s);
	return s;
}

const char *
smbios_whomadeit()
{
	return smbios_string(2, 4);
}

// The product string of the base-board structure (index at byte 5).
const char *
smbios_baseboard_product()
{
	return smbios_string(2, 5);
}

const char *
smbios_biosversion()
{
	return smbios_string(0, 5);
}

const char *
smbios_biosdate()
{
	return smbios_string(0, 8);
}

void
bios32_init(void *)
{
	vm_offset_t va = bios_sigsearch(0, "_32_", 4, 16, 0);
	if (va != 0) {
		auto *sdh = reinterpret_cast<const bios32_SDheader *>(va);
		size_t len = size_t(sdh->len) * 16;
		size_t room = BIOS_VA + BIOS_END - va;
		if (len == 0 || len > room ||
		    bios_cksum(reinterpret_cast<const uint8_t *>(sdh), len) != 0 ||
		    sdh->entry < BIOS_START || sdh->entry > 0xfffff) {
			printf("bios32: Bad BIOS32 Service Directory\n");
		} else {
			bios32_SDCI = BIOS_VA + sdh->entry;
			if (bootverbose) {
				printf("bios32: Found BIOS32 Service Directory header at %p\n",
				    reinterpret_cast<const void *>(sdh));
				printf("bios32: Entry = 0x%x (%x)  Rev = %d  Len = %d\n", sdh->entry,
				    unsigned(bios32_SDCI), sdh->revision, sdh->len);
			}
			if (!env_disabled("machdep.bios.pci"))
				pcibios_init();
		}
	}
	if (!env_disabled("machdep.bios.pnp")) {
		va = bios_sigsearch(0, "$PnP", 4, 16, 0);
		if (va != 0) {
			auto *pt = reinterpret_cast<PnPBIOStable *>(va);
			size_t room = BIOS_VA + BIOS_END - va;
			if (pt->len == 0 || pt->len > room ||
			    bios_cksum(reinterpret_cast<const uint8_t *>(pt), pt->len) != 0) {
				printf("pnpbios: Bad PnP BIOS data checksum\n");
			} else {
				PnPBIOStable_ptr = pt;
				if (bootverbose) {
					printf("pnpbios: Found PnP BIOS data at %p\n",
					    static_cast<void *>(pt));
					printf("pnpbios: Entry = %x:%x  Rev = %d.%d\n", pt->pmentrybase,
					    pt->pmentryoffset, pt->version >> 4, pt->version & 0xf);
					if ((pt->control & 0x3) == 0x01)
						printf("pnpbios: Event flag at %x\n", pt->evflagaddr);
					if (pt->oemdevid != 0)
						printf("pnpbios: OEM ID %x\n", pt->oemdevid);
				}
			}
		}
	}
	smbios_init();
}
SYSINIT(bios32, SI_SUB_CPU, SI_ORDER_ANY, bios32_init, nullptr);

} // namespace kernel

namespace kernel {

int
bios_oem_strings(const bios_oem *oem, char *buffer, size_t size)
{
	return bios_oem_strings_in(reinterpret_cast<const uint8_t *>(BIOS_VA + BIOS_OEM_LOW), oem,
	    buffer, size);
}

} // namespace kernel
