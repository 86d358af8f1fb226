#pragma once
// i386 machine parameters.

#define MACHINE "i386"
#define MACHINE_ARCH "i386"

#define PAGE_SHIFT 12
#define PAGE_SIZE (1 << PAGE_SHIFT)
#define PAGE_MASK (PAGE_SIZE - 1)
#define PDRSHIFT 22
#define NBPDR (1 << PDRSHIFT)	// bytes mapped by one page-directory entry
#define PDRMASK (NBPDR - 1)
#define NPTEPG (PAGE_SIZE / 4)
#define NPDEPG (PAGE_SIZE / 4)

#define KERNBASE 0xc0000000u
#define KERNLOAD 0x400000u	// physical load address of the image
#define NKPT 30			// bootstrap kernel page tables (120 MiB)
#define KSTACK_PAGES 3
#define KPTDI 768		// first directory entry of the kernel map
#define PTDPTDI 767		// recursive directory entry

#define trunc_page(x) ((x) & ~PAGE_MASK)
#define round_page(x) (((x) + PAGE_MASK) & ~PAGE_MASK)
#define atop(x) ((x) >> PAGE_SHIFT)
#define ptoa(x) ((x) << PAGE_SHIFT)
