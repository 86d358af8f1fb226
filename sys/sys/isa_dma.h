#pragma once
// The ISA DMA controllers: two 8237 chips, channels 0-3 for byte transfers
// and 4-7 for word transfers, with a bounce buffer per channel for memory
// the controllers cannot reach.

#include "sys/types.h"

namespace kernel {

enum : int { ISADMA_READ = 0x00100000, ISADMA_WRITE = 0, ISADMA_RAW = 0x00080000 };

// The physical address of a kernel virtual address, 0 when unmapped; the
// machine layer sets it.
extern vm_paddr_t (*isa_dma_vtophys)(vm_offset_t va);

[[nodiscard]] int isa_dma_init(int chan, u_int bouncebufsize, int flag);
[[nodiscard]] int isa_dma_acquire(int chan);
void isa_dma_release(int chan);
void isa_dmacascade(int chan);
void isa_dmastart(int flags, caddr_t addr, u_int nbytes, int chan);
void isa_dmadone(int flags, caddr_t addr, int nbytes, int chan);
int isa_dmastatus(int chan);
int isa_dmatc(int chan);
int isa_dmastop(int chan);
// 1 when the transfer must go through the bounce buffer.
int isa_dmarangecheck(caddr_t va, u_int length, int chan);

} // namespace kernel
