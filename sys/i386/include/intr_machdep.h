#pragma once
// Interrupt sources: the controller-independent layer between the lines a
// controller offers and the interrupt events that hold their handlers.
//
// Each controller driver embeds an intsrc as the first member of its
// per-line record and points it at its operations table. The source table
// is indexed by vector (the IRQ number drivers see).

#include "sys/types.h"

namespace kernel {

struct intr_event;
struct intsrc;
struct mtx;
struct trapframe;

enum intr_trigger : int { INTR_TRIGGER_CONFORM = 0, INTR_TRIGGER_EDGE = 1, INTR_TRIGGER_LEVEL = 2 };
enum intr_polarity : int { INTR_POLARITY_CONFORM = 0, INTR_POLARITY_HIGH = 1, INTR_POLARITY_LOW = 2 };

// Controller operations, in slot order. Suspend and resume may be null.
struct pic {
	void (*pic_enable_source)(intsrc *);
	void (*pic_disable_source)(intsrc *, int eoi);	// PIC_EOI / PIC_NO_EOI
	void (*pic_eoi_source)(intsrc *);
	void (*pic_enable_intr)(intsrc *);
	int (*pic_vector)(intsrc *);
	int (*pic_source_pending)(intsrc *);
	void (*pic_suspend)(intsrc *);
	void (*pic_resume)(intsrc *);
	int (*pic_config_intr)(intsrc *, intr_trigger, intr_polarity);
	void (*pic_assign_cpu)(intsrc *, u_int apic_id);
};
static_assert(sizeof(pic) == 40);

enum : int { PIC_EOI = 0, PIC_NO_EOI = 1 };

struct intsrc {
	pic *is_pic;
	intr_event *is_event;
	u_int *is_count;
	u_int *is_straycount;
	u_int is_index;
	u_int is_enabled : 1;
};
static_assert(sizeof(intsrc) == 24);

enum : int {
	NUM_IO_INTS = 255,
	INTRCNT_COUNT = 1 + NUM_IO_INTS * 2,	// 511
	MAXCOMLEN_INTR = 19,			// a name's width in intrnames
};

extern u_int intrcnt[INTRCNT_COUNT];
extern char intrnames[INTRCNT_COUNT * (MAXCOMLEN_INTR + 1)];
// The ends of the two arrays.
inline constexpr u_int *eintrcnt = intrcnt + INTRCNT_COUNT;
inline constexpr char *eintrnames = intrnames + INTRCNT_COUNT * (MAXCOMLEN_INTR + 1);
extern int intrcnt_index;
extern volatile int clkintr_pending;
extern mtx intr_table_lock;
extern mtx icu_lock;

void intr_init(void *);
[[nodiscard]] int intr_register_source(intsrc *isrc);
intsrc *intr_lookup_source(int vector);
[[nodiscard]] int intr_add_handler(const char *name, int vector, void (*handler)(void *),
    void *arg, int flags, void **cookiep);
[[nodiscard]] int intr_remove_handler(void *cookie);
[[nodiscard]] int intr_config_intr(int vector, intr_trigger trig, intr_polarity pol);
void intr_execute_handlers(intsrc *isrc, trapframe *frame);
void intr_suspend();
void intr_resume();
void intrcnt_add(const char *name, u_int **countp);

} // namespace kernel
