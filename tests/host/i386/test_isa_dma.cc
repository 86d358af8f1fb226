// The ISA DMA driver against a fake pair of 8237s: which transfers bounce,
// what the controller is programmed with, and the residual count.

#include <gtest/gtest.h>
#include <map>
#include <vector>

#include "sys/errno.h"
#include "sys/isa_dma.h"
#include "machine/cpufunc.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

std::vector<std::pair<u_int, u_int>> writes;
u_int count_byte = 0xff;

u_int
port_in(u_int, int)
{
	return count_byte;
}

void
port_out(u_int port, u_int data, int)
{
	writes.push_back({port, data});
}

host_port_handler fake = {port_in, port_out};

// Every test buffer page maps to a chosen physical address.
std::map<vm_offset_t, vm_paddr_t> pages;

vm_paddr_t
fake_vtophys(vm_offset_t va)
{
	auto it = pages.find(va & ~vm_offset_t(4095));
	return it == pages.end() ? 0 : it->second + (va & 4095);
}

alignas(4096) char buffer[4 * 4096];

void
map_buffer(vm_paddr_t first, vm_paddr_t second)
{
	pages.clear();
	pages[reinterpret_cast<vm_offset_t>(buffer)] = first;
	pages[reinterpret_cast<vm_offset_t>(buffer) + 4096] = second;
}

TEST(IsaDma, BounceAcrossTheControllersBoundary)
{
	isa_dma_vtophys = fake_vtophys;
	// 4 KB from 0xf800: crosses 0x10000, a 64 KB boundary, but stays in
	// one 128 KB block.
	map_buffer(0xf000, 0x10000);
	EXPECT_EQ(isa_dmarangecheck(buffer + 0x800, 4096, 1), 1);
	EXPECT_EQ(isa_dmarangecheck(buffer + 0x800, 4096, 5), 0);
	map_buffer(0x30000, 0x31000);
	EXPECT_EQ(isa_dmarangecheck(buffer, 8192, 1), 0);
	map_buffer(0x30000, 0x40000);
	EXPECT_EQ(isa_dmarangecheck(buffer, 8192, 1), 1) << "not contiguous";
	map_buffer(0x1000000, 0x1001000);
	EXPECT_EQ(isa_dmarangecheck(buffer, 4096, 1), 1) << "above 16 MB";
}

TEST(IsaDma, ProgramsTheControllerAndReadsTheResidual)
{
	isa_dma_vtophys = fake_vtophys;
	host_set_port_handler(&fake);
	map_buffer(0x123000, 0x124000);
	ASSERT_EQ(isa_dma_acquire(2), 0);
	EXPECT_EQ(isa_dma_acquire(2), EBUSY);
	writes.clear();
	isa_dmastart(ISADMA_READ, buffer + 0x10, 0x200, 2);
	std::vector<std::pair<u_int, u_int>> want = {
		{0x0b, 0x46}, {0x0c, 0}, {0x04, 0x10}, {0x04, 0x30}, {0x81, 0x12},
		{0x05, 0xff}, {0x05, 0x01}, {0x0a, 2},
	};
	EXPECT_EQ(writes, want);
	// A finished transfer: the count reads 0xffff.
	count_byte = 0xff;
	EXPECT_EQ(isa_dmastatus(2), 0);
	count_byte = 0x0f;	// 0x0f0f left, plus one
	EXPECT_EQ(isa_dmastatus(2), 0x0f10);
	isa_dmadone(ISADMA_READ, buffer + 0x10, 0x200, 2);
	EXPECT_EQ(isa_dmastatus(2), -2);
	isa_dma_release(2);
	EXPECT_EQ(isa_dmastatus(2), -1);

	// Word channels count words and shift the address.
	ASSERT_EQ(isa_dma_acquire(5), 0);
	writes.clear();
	isa_dmastart(ISADMA_WRITE, buffer, 0x400, 5);
	std::vector<std::pair<u_int, u_int>> want5 = {
		{0xd6, 0x49}, {0xd8, 0}, {0xc4, 0x00}, {0xc4, 0x18}, {0x8b, 0x12},
		{0xc6, 0xff}, {0xc6, 0x01}, {0xd4, 1},
	};
	EXPECT_EQ(writes, want5);
	count_byte = 0x0f;
	EXPECT_EQ(isa_dmastatus(5), 2 * 0x0f10);
	isa_dma_release(5);
	host_set_port_handler(nullptr);
}

} // namespace
