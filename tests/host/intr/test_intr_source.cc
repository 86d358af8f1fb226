// Interrupt sources over a fake controller: registration, counter names,
// dispatch to fast handlers and the interrupt thread, and stray lines.

#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/interrupt.h"
#include "sys/systm.h"
#include "machine/frame.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "machine/intr_machdep.h"

using namespace kernel;

namespace {

struct fake_src {
	// This must stay the first member: fs() casts a pointer to it straight back to the enclosing
	// fake_src.
	intsrc is;
	int vector;
	int enables = 0, disables = 0, disable_eoi = 0, eois = 0, enable_intrs = 0;
	u_int count = 0, stray = 0;
};

fake_src *
fs(intsrc *is)
{
	return reinterpret_cast<fake_src *>(is);
}

// The members are filled by position, so the lambdas must keep the order in which pic declares
// them.
pic fake_pic = {
	[](intsrc *is) { fs(is)->enables++; },
	[](intsrc *is, int eoi) {
		fs(is)->disables++;
		// Every masking is counted in disables; those that acknowledge the interrupt in the same
		// call are counted here as well.
		if (eoi == PIC_EOI)
			fs(is)->disable_eoi++;
	},
	[](intsrc *is) { fs(is)->eois++; },
	[](intsrc *is) { fs(is)->enable_intrs++; },
	[](intsrc *is) { return fs(is)->vector; },
	[](intsrc *) { return 0; },
	nullptr,
	nullptr,
	[](intsrc *, intr_trigger, intr_polarity) { return 0; },
	[](intsrc *, u_int) {},
};

class IntrSource : public ::testing::Test {
protected:
	// Set up once for the suite, so registered sources and used counters build up from test to
	// test. That is why each test needs its own vector.
	static void SetUpTestSuite()
	{
		host_kernel_init();
		intr_init(nullptr);
		cninit();
	}
	// A source on a vector no other test uses.
	fake_src *make(int vector)
	{
		// On the heap because a registered source stays in the table after its test has returned.
		auto *f = new fake_src{};
		f->is.is_pic = &fake_pic;
		f->vector = vector;
		f->is.is_count = &f->count;
		f->is.is_straycount = &f->stray;
		return f;
	}
	static std::string name_at(u_int index)
	{
		// Names sit in fixed slots, 19 padded characters and a terminator, so index 2 starts at
		// byte 40.
		return std::string(intrnames + index * (MAXCOMLEN_INTR + 1));
	}
};

TEST_F(IntrSource, RegisteringAVectorTwiceFailsAndKeepsTheFirst)
{
	fake_src *a = make(40), *b = make(40);
	ASSERT_EQ(intr_register_source(&a->is), 0);
	EXPECT_EQ(intr_register_source(&b->is), EEXIST);
	EXPECT_EQ(intr_lookup_source(40), &a->is);
	EXPECT_EQ(b->is.is_event, nullptr);
	// The highest valid vector is NUM_IO_INTS - 1, so this is the first one out of range.
	fake_src *beyond = make(NUM_IO_INTS);
	EXPECT_EQ(intr_register_source(&beyond->is), EINVAL);
	EXPECT_EQ(intr_lookup_source(NUM_IO_INTS), nullptr);
	// The table keeps only a; the refused sources are the test's to free.
	delete b;
	delete beyond;
}

TEST_F(IntrSource, CountersAreNamedPaddedAndCut)
{
	fake_src *f = make(41);
	ASSERT_EQ(intr_register_source(&f->is), 0);
	u_int i = f->is.is_index;
	// Registration moves both pointers away from the fake's own fields to a neighbouring pair in
	// the shared pool, so tests must read the counts through is_count and is_straycount.
	EXPECT_EQ(f->is.is_count, &intrcnt[i]);
	EXPECT_EQ(f->is.is_straycount, &intrcnt[i + 1]);
	EXPECT_EQ(name_at(i), "irq41:             ");	// 19 wide
	EXPECT_EQ(name_at(i + 1), "stray irq41        ");
	auto h = [](void *) {};
	ASSERT_EQ(intr_add_handler("averyveryverylongname", 41, h, &f, INTR_TYPE_MISC | INTR_FAST,
	    nullptr), 0);
	// The event's full name could not take the handler's name.
	EXPECT_EQ(name_at(i), "irq41: +           ");
	// A short name still goes in after a long one was left out, and the "+" for the missing name
	// moves behind it.
	ASSERT_EQ(intr_add_handler("em0", 41, h, &f, INTR_TYPE_NET | INTR_FAST, nullptr), 0);
	EXPECT_EQ(name_at(i).size(), 19u);
	EXPECT_EQ(name_at(i), "irq41: em0+        ");
	EXPECT_EQ(name_at(0), "???                ");
}

TEST_F(IntrSource, FirstHandlerRoutesTheLineOnceAndEveryHandlerUnmasks)
{
	fake_src *f = make(42);
	ASSERT_EQ(intr_register_source(&f->is), 0);
	auto h = [](void *) {};
	// No source was registered on vector 43, so there is nothing to attach the handler to.
	EXPECT_EQ(intr_add_handler("a", 43, h, nullptr, INTR_TYPE_MISC | INTR_FAST, nullptr), EINVAL);
	ASSERT_EQ(intr_add_handler("a", 42, h, f, INTR_TYPE_MISC | INTR_FAST, nullptr), 0);
	ASSERT_EQ(intr_add_handler("b", 42, h, f, INTR_TYPE_MISC | INTR_FAST, nullptr), 0);
	EXPECT_EQ(f->enable_intrs, 1);
	EXPECT_EQ(f->enables, 2);
	EXPECT_TRUE(f->is.is_enabled);
	// An exclusive handler cannot join: the error comes back, nothing else.
	EXPECT_EQ(intr_add_handler("c", 42, h, f, INTR_TYPE_MISC | INTR_EXCL, nullptr), EINVAL);
	EXPECT_EQ(f->enables, 2);
}

trapframe *seen_frame;
void *seen_arg;

TEST_F(IntrSource, FastHandlersRunAtOnceAndANullArgumentGetsTheFrame)
{
	fake_src *f = make(44);
	ASSERT_EQ(intr_register_source(&f->is), 0);
	ASSERT_EQ(intr_add_handler("clk", 44, [](void *a) { seen_frame = static_cast<trapframe *>(a); },
	    nullptr, INTR_TYPE_CLK | INTR_FAST, nullptr), 0);
	ASSERT_EQ(intr_add_handler("dev", 44, [](void *a) { seen_arg = a; }, f,
	    INTR_TYPE_MISC | INTR_FAST, nullptr), 0);
	trapframe frame{};
	intr_execute_handlers(&f->is, &frame);
	EXPECT_EQ(seen_frame, &frame);
	EXPECT_EQ(seen_arg, f);
	// With fast handlers alone the line is acknowledged but never masked.
	EXPECT_EQ(f->eois, 1);
	EXPECT_EQ(f->disables, 0);
	EXPECT_EQ(*f->is.is_count, 1u);
	EXPECT_EQ(*f->is.is_straycount, 0u);
}

int ithread_runs;

TEST_F(IntrSource, AThreadedHandlerMasksTheLineUntilItsThreadRan)
{
	fake_src *f = make(45);
	ASSERT_EQ(intr_register_source(&f->is), 0);
	ASSERT_EQ(intr_add_handler("slow", 45, [](void *) { ithread_runs++; }, f, INTR_TYPE_MISC,
	    nullptr), 0);
	ASSERT_NE(f->is.is_event->ie_thread, nullptr);
	// Adding the handler has already unmasked the line, so the later check needs this as its base.
	int enables = f->enables;
	trapframe frame{};
	intr_execute_handlers(&f->is, &frame);
	// Dispatch masks and acknowledges in one call and leaves the handler to the thread, which has
	// not run yet.
	EXPECT_EQ(f->disable_eoi, 1);
	EXPECT_EQ(ithread_runs, 0);
	host_run_threads();
	EXPECT_EQ(ithread_runs, 1);
	// The event's enable callback unmasked the line after the pass.
	EXPECT_EQ(f->enables, enables + 1);
}

TEST_F(IntrSource, StraysAreMaskedCountedAndLoggedFourTimesThenOnceMore)
{
	fake_src *f = make(46);
	ASSERT_EQ(intr_register_source(&f->is), 0);
	trapframe frame{};
	host_console_clear();
	// The first four strays are logged one by one, the fifth gives the closing message, and the
	// sixth and seventh are silent. All seven still count, in the stray counter and in the
	// ordinary one.
	for (int i = 0; i < 7; i++)
		intr_execute_handlers(&f->is, &frame);
	EXPECT_EQ(*f->is.is_straycount, 7u);
	EXPECT_EQ(*f->is.is_count, 7u);
	EXPECT_EQ(f->disable_eoi, 7);
	EXPECT_STREQ(host_console_text(),
	    "stray irq46\nstray irq46\nstray irq46\nstray irq46\n"
	    "too many stray irq 46's: not logging anymore\n");
}

TEST_F(IntrSource, AnInterruptOnVectorZeroMarksTheClockPendingEvenWhenStray)
{
	fake_src *f = make(0);
	ASSERT_EQ(intr_register_source(&f->is), 0);
	clkintr_pending = 0;
	trapframe frame{};
	intr_execute_handlers(&f->is, &frame);
	EXPECT_EQ(clkintr_pending, 1);
	EXPECT_EQ(*f->is.is_straycount, 1u);
}

TEST_F(IntrSource, SingleCountersComeFromTheSamePool)
{
	int before = intrcnt_index;
	u_int *c;
	intrcnt_add("cpu0: timer", &c);
	EXPECT_EQ(c, &intrcnt[before]);
	// A single counter takes one slot, where a source takes two, the second being for its strays.
	EXPECT_EQ(intrcnt_index, before + 1);
	EXPECT_EQ(name_at(u_int(before)), "cpu0: timer        ");
}

} // namespace
