#pragma once
// The nexus's view of the machine: which interrupt vectors have a source,
// how handlers are installed and device memory is mapped. The hooks are
// filled by the machine layer (and by tests); a null hook means the
// service does not exist yet and requests for it fail.

#include "sys/bus.h"

namespace kernel {

constexpr int NEXUS_MAX_VECTOR = 254;
constexpr uintptr_t NEXUS_BUS_SPACE_IO = 0;
constexpr uintptr_t NEXUS_BUS_SPACE_MEM = 1;
constexpr uintptr_t NEXUS_ISA_HOLE_VA = 0xc0000000u;	// fixed map of the first megabyte
constexpr u_long NEXUS_ISA_MEM_END = 0xfffff;

struct nexus_md_ops {
	bool (*intr_source_present)(int vector);
	int (*intr_add_handler)(const char *name, int vector, driver_intr_t *handler,
	    void *arg, int flags, void **cookiep);
	int (*intr_remove_handler)(void *cookie);
	int (*intr_config_intr)(int vector, int trig, int pol);
	void *(*mapdev)(uintptr_t pa, size_t size);
	void (*unmapdev)(uintptr_t va, size_t size);
};
extern nexus_md_ops nexus_md;

// Calls add(arg, start, end) for each unbroken run of vectors 0..254 that
// have a source; returns the first error of add.
[[nodiscard]] int nexus_irq_regions(bool (*present)(int), int (*add)(void *, u_long, u_long),
    void *arg);

// The kernel virtual address of device memory [start, start + size).
[[nodiscard]] int nexus_map_memory(u_long start, u_long size, uintptr_t *vap);
void nexus_unmap_memory(uintptr_t va, u_long size);

int nexus_intr_add_handler(const char *name, int vector, driver_intr_t *handler, void *arg,
    int flags, void **cookiep);
int nexus_intr_remove_handler(void *cookie);
int nexus_intr_config_intr(int vector, int trig, int pol);

// The base buses of the PC platform.
extern driver_t nexus_driver;
extern driver_t legacy_driver;
extern driver_t cpu_driver;

} // namespace kernel
