// The clean-up walk: each processor's windows from its base address
// registers, the local ranges from its own registers, and the clearing of
// the slot's clean-up pair through them.

#include "dev/ixp/pfpc_card.h"
#include "dev/ixp/pfpc_lock.h"
#include "dev/pci/pcivar.h"
#include "sys/malloc.h"
#include "vlx/vlx_slotmap.h"

namespace kernel {

namespace {

constexpr uint32_t IXP_WINDOW = 0x1000000;	// 16 MiB each
constexpr int PCI_RECORDS = 64;

struct pci_fn {
	int bus, slot, func;
	uint32_t read(int reg) const
	{
		const re_pci_access *a = re_pci_access_ops;
		return a != nullptr && a->read != nullptr ? a->read(bus, slot, func, reg, 4)
							  : 0xffffffffu;
	}
	void write(int reg, uint32_t v) const
	{
		const re_pci_access *a = re_pci_access_ops;
		if (a != nullptr && a->write != nullptr)
			a->write(bus, slot, func, reg, v, 4);
	}
};

bool
map_window(pfpc_window *w, uint32_t phys, uint32_t size)
{
	w->phys = phys;
	w->size = size;
	w->vaddr = pfpc_mapdev != nullptr ? pfpc_mapdev(phys, size) : nullptr;
	return w->vaddr != nullptr;
}

void
unmap_card(pfpc_card *card)
{
	for (pfpc_window &w : card->windows)
		if (w.vaddr != nullptr && pfpc_unmapdev != nullptr) {
			pfpc_unmapdev(w.vaddr, w.size);
			w.vaddr = nullptr;
		}
}

uint32_t
le32_at(const pfpc_window &w, uint32_t off)
{
	if (w.vaddr == nullptr || off + 4 > w.size)
		return 0;
	const volatile uint8_t *p = static_cast<const volatile uint8_t *>(w.vaddr) + off;
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// PowerQUICC II: window 0 its registers, windows 1-2 translated; a card
// without a first window is left alone.
bool
pfpc_pq2_cleanup(const pci_fn &f, pfpc_card *card)
{
	for (int k = 0; k < 3; k++) {
		int reg = 0x10 + 4 * k;
		uint32_t v = f.read(reg);
		if ((v & 0xfffffff0u) == 0 || v == 0xffffffffu) {
			if (k == 0)
				return false;
			continue;
		}
		f.write(reg, 0xffffffffu);
		uint32_t mask = ~(f.read(reg) & 0xfffffff0u);
		f.write(reg, v);
		if (!map_window(&card->windows[k], v & 0xfffffff0u, mask) && k == 0)
			return false;
	}
	pfpc_window *w = card->windows;
	w[1].local_start = le32_at(w[0], 0x108e8) * 4096;
	w[2].local_start = le32_at(w[0], 0x108d0) * 4096;
	for (int k = 1; k < 3; k++)
		w[k].local_end = w[k].local_start + w[k].size;
	card->nwindows = 3;
	card->first_window = 1;
	return true;
}

// IXP4xx: four translated windows, then its register window (index 4).
bool
pfpc_ixp_cleanup(const pci_fn &f, pfpc_card *card)
{
	for (int k = 0; k < 5; k++)
		(void)map_window(&card->windows[k], f.read(0x10 + 4 * k) & 0xfffffff0u, IXP_WINDOW);
	pfpc_window *w = card->windows;
	uint32_t bases = le32_at(w[4], 0x2c);
	for (int k = 0; k < 4; k++) {
		w[k].local_start = ((bases >> (8 * (3 - k))) & 0xff) << 24;
		w[k].local_end = w[k].local_start + IXP_WINDOW;
	}
	card->nwindows = 4;
	card->first_window = w[0].local_start == 0 && w[1].local_start == 0 ? 1 : 0;
	return true;
}

} // namespace

void *
pfpc_get_vaddr(const pfpc_card *card, uint32_t local)
{
	for (int k = card->first_window; k < card->nwindows; k++) {
		const pfpc_window &w = card->windows[k];
		if (w.vaddr != nullptr && w.local_start <= local && local < w.local_end)
			return static_cast<uint8_t *>(w.vaddr) + (local - w.local_start);
	}
	return nullptr;
}

void
pfpc_check_and_clean(pfpc_card *card, int32_t pid)
{
	int slot = card->slot;
	if (!pfpc_pid_reads(slot, pid))
		return;
	if (uint32_t at = pfpc_info[slot]) {
		for (uint32_t k = 0; k < 2; k++)
			if (void *p = pfpc_get_vaddr(card, at + 4 * k))
				*static_cast<volatile uint32_t *>(p) = 0;
	}
	pfpc_locks[slot].need_reload = 1;
	do_release_lock(slot, pid);
}

void
pfpc_walk(pfpc_action *action, int32_t pid)
{
	const re_pci_access *a = re_pci_access_ops;
	if (a == nullptr || a->list == nullptr)
		return;
	auto *recs = static_cast<pci_conf_entry *>(
	    malloc(PCI_RECORDS * sizeof(pci_conf_entry), M_TEMP, M_WAITOK | M_ZERO));
	int n = 0;
	if (a->list(recs, PCI_RECORDS, &n) == 0) {
		for (int i = 0; i < n; i++) {
			const pci_conf_entry &e = recs[i];
			pci_fn f{e.pc_sel.bus, e.pc_sel.slot, e.pc_sel.func};
			bool pq2 = e.pc_vendor == PFPC_PQ2_VENDOR && e.pc_device == PFPC_PQ2_DEVICE;
			bool ixp = e.pc_vendor == PFPC_IXP_VENDOR && e.pc_device == PFPC_IXP_DEVICE;
			if (!pq2 && !ixp)
				continue;
			pfpc_card card{};
			card.slot = uint8_t(pci_get_logical_slot(f.bus, f.slot));
			if (pq2 ? pfpc_pq2_cleanup(f, &card) : pfpc_ixp_cleanup(f, &card))
				action(&card, pid);
			unmap_card(&card);
		}
	}
	free(recs, M_TEMP);
}

} // namespace kernel
