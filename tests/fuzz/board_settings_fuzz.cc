// Fuzz target for the completion of the branch routers' PCI slot maps at
// start-up: the walk of the PCI device list (48 records of 40 bytes), the
// configuration reads behind each root port, and the PCI-X bridge reset
// when the card that needs it is listed. Input: a byte whose bits 0-5 are
// the count of records the list offers (past its room too) and whose bit 6
// makes the list fail, then that many raw 40-byte records, then the
// answers of the configuration reads in the order they are made, each the
// bytes of its width, little-endian (all ones, an absent function, once
// the input ends). Every descriptor whose maps the walk completes runs
// the walk over the same input. Every map must keep its pairs and its end
// where they were, change only the fields the walk completes and only to
// values the walk gives, and every listed device's logical slot must be a
// slot of the map or 255.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dev/pci/pcivar.h"
#include "machine/host_sched.h"
#include "sys/errno.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_slotmap.h"

using namespace kernel;

namespace {

constexpr int LIST_ROOM = 48;
static_assert(sizeof(pci_conf_entry) == 40);

const uint8_t *records;
int offered;
bool list_fails;
const uint8_t *answers;
size_t answers_size, answers_at;

int
list(pci_conf_entry *buf, int max, int *count)
{
	*count = 0;
	if (list_fails)
		return EIO;
	// As the PCI list does: never more than the room it was given.
	int n = offered < max ? offered : max;
	std::memcpy(buf, records, size_t(n) * sizeof(pci_conf_entry));
	*count = n;
	return 0;
}

uint32_t
read(int, int, int, int, int width)
{
	if (answers_size - answers_at < size_t(width))
		return width == 1 ? 0xff : width == 2 ? 0xffff : 0xffffffffu;
	uint32_t v = 0;
	for (int i = 0; i < width; i++)
		v |= uint32_t(answers[answers_at++]) << (8 * i);
	return v;
}

void
write(int, int, int, int, uint32_t, int)
{
}

const re_pci_access access = {list, read, write};

// The writable maps, as they were before any walk.
std::vector<re_phys_to_logical> slot_map;
std::vector<re_pcie_phys_to_logical> fenlow, gossin;
std::vector<const re_data *> boards;

template <typename T>
std::vector<T>
pristine(const T *map)
{
	std::vector<T> v;
	do
		v.push_back(*map);
	while (map++->bus != RE_SLOT_MAP_LAST);
	return v;
}

void
restore()
{
	std::memcpy(cosmet_phys_to_logical, slot_map.data(), slot_map.size() * sizeof slot_map[0]);
	std::memcpy(fenlow_pcie_phys_to_logical, fenlow.data(), fenlow.size() * sizeof fenlow[0]);
	std::memcpy(gossin_pcie_phys_to_logical, gossin.data(), gossin.size() * sizeof gossin[0]);
}

// The slot map keeps its devices and its end; its buses are as they were
// or all the one bus the walk found, which cannot be the end marker.
bool
slot_map_sound(bool completable)
{
	const re_phys_to_logical *m = cosmet_phys_to_logical;
	size_t last = slot_map.size() - 1;
	if (m[last].bus != RE_SLOT_MAP_LAST || m[last].device != slot_map[last].device)
		return false;
	bool moved = false;
	for (size_t i = 0; i < last; i++) {
		if (m[i].bus == RE_SLOT_MAP_LAST || m[i].device != slot_map[i].device)
			return false;
		moved |= m[i].bus != slot_map[i].bus;
	}
	if (!moved)
		return true;
	if (!completable)
		return false;
	for (size_t i = 1; i < last; i++)
		if (m[i].bus != m[0].bus)
			return false;
	return true;
}

// A PCIe map keeps its buses, devices and end; a slot changes only on a
// map the walk completes, and only to a root port's slot.
bool
pcie_map_sound(const re_pcie_phys_to_logical *m, const std::vector<re_pcie_phys_to_logical> &was,
    bool completable)
{
	for (size_t i = 0; i < was.size(); i++) {
		if (m[i].bus != was[i].bus || m[i].device != was[i].device)
			return false;
		if (m[i].slot == was[i].slot)
			continue;
		if (!completable || i == was.size() - 1)
			return false;
		if (std::memchr(cosmet_pcie_func_to_slot_map, m[i].slot,
			sizeof cosmet_pcie_func_to_slot_map) == nullptr)
			return false;
	}
	return true;
}

void
check(const re_data *board, int result)
{
	if (result != 0 && result != 1 && result != ENODEV && !(list_fails && result == EIO))
		abort();	// not a result the walk gives
	if (!slot_map_sound(board->phys_to_logical == cosmet_phys_to_logical))
		abort();
	if (!pcie_map_sound(fenlow_pcie_phys_to_logical, fenlow,
		board->pcie_phys_to_logical == fenlow_pcie_phys_to_logical) ||
	    !pcie_map_sound(gossin_pcie_phys_to_logical, gossin,
		board->pcie_phys_to_logical == gossin_pcie_phys_to_logical))
		abort();
	// The slot of every listed device is a pair of the board's map that
	// names it, or 255.
	const auto *map = static_cast<const re_phys_to_logical *>(board->phys_to_logical);
	int pairs = 0;
	while (map != nullptr && map[pairs].bus != RE_SLOT_MAP_LAST)
		pairs++;
	int n = list_fails ? 0 : offered < LIST_ROOM ? offered : LIST_ROOM;
	for (int i = 0; i < n; i++) {
		pci_conf_entry r;
		std::memcpy(&r, records + size_t(i) * sizeof r, sizeof r);
		int slot = pci_get_logical_slot(r.pc_sel.bus, r.pc_sel.slot);
		if (map == nullptr ? slot != 0 :
		    slot != 255 && (slot < 0 || slot >= pairs || map[slot].bus != r.pc_sel.bus ||
					 map[slot].device != r.pc_sel.slot))
			abort();
	}
}

void
build_world()
{
	host_kernel_init();
	slot_map = pristine<re_phys_to_logical>(cosmet_phys_to_logical);
	fenlow = pristine<re_pcie_phys_to_logical>(fenlow_pcie_phys_to_logical);
	gossin = pristine<re_pcie_phys_to_logical>(gossin_pcie_phys_to_logical);
	for (const re_data *d : vlx_re_data)
		if (d != nullptr && (d->phys_to_logical == cosmet_phys_to_logical ||
					d->pcie_phys_to_logical != nullptr))
			boards.push_back(d);
	if (boards.empty())
		abort();	// no board completes its maps
	re_pci_access_ops = &access;
}

} // namespace

FUZZ_TARGET(build_world, 1, SIZE_MAX)
{
	int want = data[0] & 0x3f;
	list_fails = data[0] & 0x40;
	size_t whole = (size - 1) / sizeof(pci_conf_entry);
	offered = size_t(want) < whole ? want : int(whole);
	records = data + 1;
	answers = records + size_t(offered) * sizeof(pci_conf_entry);
	answers_size = size - 1 - size_t(offered) * sizeof(pci_conf_entry);
	for (const re_data *board : boards) {
		restore();
		this_re = board;
		answers_at = 0;
		check(board, re_dunmel_get_pci_dev_info());
	}
	restore();
	this_re = nullptr;
}
