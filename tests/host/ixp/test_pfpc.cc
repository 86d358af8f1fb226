// The slot locks as several processes use them (without the waits, which
// the system test drives), the reload flag and its warning, the unlock
// requests, the clean-up registration, the exit handler's release, and the
// clean-up walk over a model of an IXP4xx and a PowerQUICC II card: the
// clean-up pair cleared through the translated window.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dev/ixp/pfpc_card.h"
#include "dev/ixp/pfpc_lock.h"
#include "dev/pci/pcivar.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"
#include "sys/malloc.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "vlx/vlx_slotmap.h"

using namespace kernel;

namespace {

bool
console_has(const char *s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

// The PCI functions the walk finds, their configuration words, and the
// device memory behind each base address.
struct PciModel {
	struct fn {
		uint8_t bus, slot;
		uint16_t vendor, device;
		uint32_t bar[5];
		uint32_t size_mask[5];	// what a BAR reads after all ones: ~(size - 1)
		bool sizing[5];
	};
	std::vector<fn> fns;
	std::map<uint32_t, std::vector<uint8_t>> memory;	// phys -> bytes
	int maps = 0, unmaps = 0;
} pcim;

int
model_list(pci_conf_entry *buf, int max, int *count)
{
	*count = 0;
	for (auto &f : pcim.fns) {
		if (*count == max)
			break;
		pci_conf_entry &e = buf[(*count)++];
		e = pci_conf_entry{};
		e.pc_sel = {f.bus, f.slot, 0};
		e.pc_vendor = f.vendor;
		e.pc_device = f.device;
	}
	return 0;
}

PciModel::fn *
find(int bus, int slot)
{
	for (auto &f : pcim.fns)
		if (f.bus == bus && f.slot == slot)
			return &f;
	return nullptr;
}

uint32_t
model_read(int bus, int slot, int, int reg, int)
{
	PciModel::fn *f = find(bus, slot);
	int k = (reg - 0x10) / 4;
	if (f == nullptr || k < 0 || k > 4)
		return 0xffffffffu;
	return f->sizing[k] ? f->size_mask[k] : f->bar[k];
}

void
model_write(int bus, int slot, int, int reg, uint32_t v, int)
{
	PciModel::fn *f = find(bus, slot);
	int k = (reg - 0x10) / 4;
	if (f == nullptr || k < 0 || k > 4)
		return;
	f->sizing[k] = v == 0xffffffffu;
	if (!f->sizing[k])
		f->bar[k] = v;
}

const re_pci_access model_access = {model_list, model_read, model_write};

void *
model_map(uint32_t pa, uint32_t len)
{
	pcim.maps++;
	auto &m = pcim.memory[pa];
	if (m.size() < len)
		m.resize(len);
	return m.data();
}

void
model_unmap(void *, uint32_t)
{
	pcim.unmaps++;
}

class Pfpc : public ::testing::Test {
protected:
	proc procs[8]{};
	proc *saved = nullptr;
	const re_pci_access *saved_access = nullptr;
	void SetUp() override
	{
		host_kernel_init();
		cninit();
		host_console_clear();
		saved = curthread->td_proc;
		for (int i = 0; i < 8; i++) {
			procs[i].p_pid = 700 + i;
			snprintf(procs[i].p_comm, sizeof procs[i].p_comm, "fpcd%d", i);
		}
		ASSERT_EQ(pfpc_locks_init(4), 0);
		pcim = PciModel{};
		saved_access = re_pci_access_ops;
		re_pci_access_ops = &model_access;
		pfpc_mapdev = model_map;
		pfpc_unmapdev = model_unmap;
	}
	void TearDown() override
	{
		curthread->td_proc = saved;
		free(pfpc_locks, M_DEVBUF);
		free(pfpc_info, M_DEVBUF);
		pfpc_locks = nullptr;
		pfpc_info = nullptr;
		pfpc_nslots = 0;
		pfpc_cleanup_proc = nullptr;
		re_pci_access_ops = saved_access;
		pfpc_mapdev = nullptr;
		pfpc_unmapdev = nullptr;
	}
	// Runs what follows as process i.
	void as(int i) { curthread->td_proc = &procs[i]; }
	// The loader's cycle: write lock, reload done, release.
	void load(int slot)
	{
		int already = 1;
		ASSERT_EQ(pfpc_w_lock(slot, &already), 0);
		ASSERT_EQ(already, 0);
		pfpc_clr_need_reload_flag(slot);
		ASSERT_EQ(pfpc_release_lock(slot), 0);
	}
};

TEST_F(Pfpc, AFreshSlotNeedsReloadAndRefusesConditionalReaders)
{
	as(0);
	for (int slot = 0; slot < 4; slot++) {
		EXPECT_EQ(pfpc_locks[slot].need_reload, 1);
		EXPECT_EQ(pfpc_cond_read_lock(slot), 0);
		EXPECT_EQ(pfpc_read_locked(slot), 0);
	}
	// A slot out of range: nothing done, 0 answered.
	int already = 7;
	for (int slot : {4, 255, -1}) {
		EXPECT_EQ(pfpc_r_lock(slot), 0);
		EXPECT_EQ(pfpc_w_lock(slot, &already), 0);
		EXPECT_EQ(already, 0);
		EXPECT_EQ(pfpc_get_unlock_req(slot), 0);
		EXPECT_EQ(pfpc_write_locked(slot), 0);
		pfpc_req_unlock(slot);
		pfpc_clr_need_reload_flag(slot);
	}
	EXPECT_STREQ(host_console_text(), "");
}

TEST_F(Pfpc, AWriterLoadsThenFiveReadersShare)
{
	as(0);
	int already = 0;
	ASSERT_EQ(pfpc_w_lock(2, &already), 0);
	EXPECT_EQ(already, 0);
	ASSERT_EQ(pfpc_w_lock(2, &already), 0);
	EXPECT_EQ(already, 1);
	EXPECT_EQ(pfpc_write_locked(2), 1);
	pfpc_clr_need_reload_flag(2);
	EXPECT_STREQ(host_console_text(), "");	// the writer clears it silently
	EXPECT_EQ(pfpc_cond_read_lock(2), 0);	// a writer holds it
	ASSERT_EQ(pfpc_release_lock(2), 0);
	EXPECT_EQ(pfpc_locks[2].writer, 0);
	for (int i = 1; i <= 5; i++) {
		as(i);
		EXPECT_EQ(i == 1 ? pfpc_r_lock(2) : pfpc_cond_read_lock(2), i == 1 ? 0 : 1);
		EXPECT_EQ(pfpc_r_lock(2), 1);	// already a reader: one entry
		EXPECT_EQ(pfpc_read_locked(2), 1);
	}
	for (int i = 0; i < PFPC_READERS; i++)
		EXPECT_EQ(pfpc_locks[2].readers[i], 701 + i);
	as(6);
	EXPECT_EQ(pfpc_read_locked(2), 0);
	// Holders are told to let go; the count ends when the slot is free.
	pfpc_req_unlock(2);
	pfpc_req_unlock(2);
	EXPECT_EQ(pfpc_get_unlock_req(2), 2);
	for (int i = 1; i <= 5; i++) {
		as(i);
		ASSERT_EQ(pfpc_release_lock(2), 0);
		EXPECT_EQ(pfpc_get_unlock_req(2), i < 5 ? 2 : 0);
	}
	EXPECT_EQ(pfpc_locks[2].need_reload, 0);
}

TEST_F(Pfpc, ClearingReloadWithoutTheWriteLockWarnsAndClears)
{
	as(3);
	pfpc_clr_need_reload_flag(1);
	EXPECT_TRUE(console_has("Not write locked! fpcd3 pid=703"));
	EXPECT_EQ(pfpc_locks[1].need_reload, 0);
	pfpc_set_need_reload(1);
	EXPECT_EQ(pfpc_locks[1].need_reload, 1);
}

TEST_F(Pfpc, RegistrationAndTheExitHandler)
{
	as(1);
	pfpc_cleanup_register();
	EXPECT_EQ(pfpc_cleanup_proc, &procs[1]);
	pfpc_cleanup_register();
	EXPECT_TRUE(console_has("pfpc_cleanup_register IXP at exit is already registered!"));
	EXPECT_EQ(pfpc_cleanup_proc, &procs[1]);
	as(2);
	pfpc_cleanup_register();
	EXPECT_EQ(pfpc_cleanup_proc, &procs[2]);
	// A process that exits holding locks, registered or not, lets them go.
	as(0);
	load(0);
	load(1);
	as(3);
	ASSERT_EQ(pfpc_r_lock(0), 0);
	int already = 0;
	ASSERT_EQ(pfpc_w_lock(3, &already), 0);
	as(4);
	ASSERT_EQ(pfpc_r_lock(1), 0);
	host_console_clear();
	as(3);
	clean_up_pfpcs(nullptr, &procs[3]);
	EXPECT_STREQ(host_console_text(), "");
	EXPECT_EQ(pfpc_locks[0].readers[0], 0);
	EXPECT_EQ(pfpc_locks[3].writer, 0);
	EXPECT_EQ(pfpc_locks[1].readers[0], 704);	// another's stays
	EXPECT_EQ(pfpc_cleanup_proc, &procs[2]);
	// Outside the exiting process's context it says so and releases.
	clean_up_pfpcs(nullptr, &procs[4]);
	EXPECT_TRUE(console_has("Not in current process context?"));
	EXPECT_EQ(pfpc_locks[1].readers[0], 0);
	EXPECT_EQ(pcim.maps, 0);	// neither was the registered process
}

// An IXP4xx card in slot 0 whose clean-up pair lies 16 bytes into window
// 1's local range; a PowerQUICC II with no first window beside it.
TEST_F(Pfpc, TheRegisteredProcessDeathClearsItsCardsPair)
{
	PciModel::fn ixp{};
	ixp.bus = 0;
	ixp.slot = 4;
	ixp.vendor = PFPC_IXP_VENDOR;
	ixp.device = PFPC_IXP_DEVICE;
	uint32_t base = 0xe0000000;
	for (int k = 0; k < 5; k++)
		ixp.bar[k] = base + uint32_t(k) * 0x1000000 + 8;	// a prefetch bit below
	pcim.fns.push_back(ixp);
	PciModel::fn pq2{};
	pq2.bus = 0;
	pq2.slot = 5;
	pq2.vendor = PFPC_PQ2_VENDOR;
	pq2.device = PFPC_PQ2_DEVICE;
	pq2.bar[0] = 0;
	pcim.fns.push_back(pq2);
	// Windows 0-3 show local 0x10, 0x20, 0x30, 0x40 << 24.
	auto &regs = pcim.memory[base + 4 * 0x1000000];
	regs.resize(0x1000000);
	regs[0x2c] = 0x40;
	regs[0x2d] = 0x30;
	regs[0x2e] = 0x20;
	regs[0x2f] = 0x10;
	auto &w1 = pcim.memory[base + 0x1000000];
	w1.resize(0x1000000);
	memset(w1.data(), 0xab, 32);
	as(0);
	load(0);
	as(1);
	pfpc_cleanup_register();
	ASSERT_EQ(pfpc_r_lock(0), 0);
	pfpc_info[0] = 0x20000000 + 16;
	clean_up_pfpcs(nullptr, &procs[1]);
	const std::vector<uint8_t> &after = pcim.memory[base + 0x1000000];
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(after[size_t(i)], i >= 16 && i < 24 ? 0 : 0xab) << i;
	EXPECT_EQ(pfpc_locks[0].need_reload, 1);
	EXPECT_EQ(pfpc_locks[0].readers[0], 0);
	EXPECT_EQ(pfpc_cleanup_proc, nullptr);
	EXPECT_EQ(pcim.maps, 5);	// the IXP4xx only
	EXPECT_EQ(pcim.unmaps, 5);
}

TEST_F(Pfpc, TranslationSearchesFromTheFirstWindow)
{
	uint8_t a[64] = {}, b[64] = {};
	pfpc_card card{};
	card.windows[0] = {0, a, 0, 64, 64};
	card.windows[1] = {0, b, 0, 64, 64};
	card.nwindows = 2;
	card.first_window = 1;
	EXPECT_EQ(pfpc_get_vaddr(&card, 8), b + 8);
	card.first_window = 0;
	EXPECT_EQ(pfpc_get_vaddr(&card, 8), a + 8);
	EXPECT_EQ(pfpc_get_vaddr(&card, 64), nullptr);	// end exclusive
	// A card without a logical slot is never cleaned.
	as(1);
	card.slot = 255;
	pfpc_check_and_clean(&card, 701);
	EXPECT_EQ(pcim.maps, 0);
}

} // namespace
