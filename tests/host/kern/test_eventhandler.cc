// Event handlers (priority order, deregistration during an invocation,
// lists made by name) and interrupt-driven configuration hooks.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "../sched/sched_fixture.h"
#include "sys/eventhandler.h"
#include "sys/intrhook.h"
#include "sys/systm.h"
#include "machine/md_shutdown.h"

using namespace kernel;

namespace {

std::vector<std::string> calls;

struct Named {
	const char *name;
	eventhandler_tag tag = nullptr;
	const char *list = nullptr;
};

void
note(Named *n, int value)
{
	calls.push_back(std::string(n->name) + ":" + std::to_string(value));
}

void
note_and_leave(Named *n, int value)
{
	note(n, value);
	eventhandler_list *l = eventhandler_find_list(n->list);
	eventhandler_deregister(l, n->tag);
}

class EventhandlerTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		static bool initted;
		if (!initted) {
			// Before initialisation no list can be found.
			EXPECT_EQ(eventhandler_find_list("anything"), nullptr);
			eventhandler_init(nullptr);
			initted = true;
		}
		calls.clear();
	}
	static size_t entries(const char *name)
	{
		eventhandler_list *l = eventhandler_find_list(name);
		size_t n = 0;
		for (auto *e = l->el_entries.first(); e; e = l->el_entries.next(e))
			n++;
		mtx_unlock(&l->el_lock);
		return n;
	}
};

} // namespace

TEST_F(EventhandlerTest, RunsByPriorityAndKeepsRegistrationOrder)
{
	Named a{"a"}, b{"b"}, c{"c"}, d{"d"};
	struct { Named *n; int pri; } regs[] = {{&a, 20}, {&b, 10}, {&c, 20}, {&d, -5}};
	for (auto &r : regs)
		r.n->tag = EVENTHANDLER_REGISTER(prio_test, note, r.n, r.pri);
	EVENTHANDLER_INVOKE(prio_test, 7);
	EXPECT_EQ(calls, (std::vector<std::string>{"d:7", "b:7", "a:7", "c:7"}));
	EVENTHANDLER_DEREGISTER(prio_test, b.tag);
	calls.clear();
	EVENTHANDLER_INVOKE(prio_test, 8);
	EXPECT_EQ(calls, (std::vector<std::string>{"d:8", "a:8", "c:8"}));
	// A null tag removes everything.
	eventhandler_deregister(eventhandler_find_list("prio_test"), nullptr);
	calls.clear();
	EVENTHANDLER_INVOKE(prio_test, 9);
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(entries("prio_test"), 0u);
}

TEST_F(EventhandlerTest, SelfDeregistrationDuringInvocationIsDeferred)
{
	Named leaver{"leaver"}, other{"other"};
	leaver.list = "self_test";
	leaver.tag = EVENTHANDLER_REGISTER(self_test, note_and_leave, &leaver, 1);
	other.tag = EVENTHANDLER_REGISTER(self_test, note, &other, 2);

	// While the invocation runs, the entry is only marked dead.
	struct Peek {
		eventhandler_tag watched;
		int seen_priority = 0;
	} peek{leaver.tag};
	// Looks once: the pruned entry is freed before the second call.
	EVENTHANDLER_REGISTER(self_test, +[](Peek *p, int) {
		if (p->watched != nullptr)
			p->seen_priority = p->watched->ee_priority;
		p->watched = nullptr;
	}, &peek, 3);

	EVENTHANDLER_INVOKE(self_test, 1);
	EXPECT_EQ(calls, (std::vector<std::string>{"leaver:1", "other:1"}));
	EXPECT_EQ(peek.seen_priority, EHE_DEAD_PRIORITY);
	// Pruned at the end: two entries left, and the leaver is not called.
	EXPECT_EQ(entries("self_test"), 2u);
	calls.clear();
	EVENTHANDLER_INVOKE(self_test, 2);
	EXPECT_EQ(calls, (std::vector<std::string>{"other:2"}));
}

TEST_F(EventhandlerTest, RegisteringOnAnUnknownNameCreatesTheList)
{
	EXPECT_EQ(eventhandler_find_list("fresh_list"), nullptr);
	Named n{"n"};
	EVENTHANDLER_REGISTER(fresh_list, note, &n, 0);
	eventhandler_list *l = eventhandler_find_list("fresh_list");
	ASSERT_NE(l, nullptr);
	EXPECT_STREQ(l->el_name, "fresh_list");
	EXPECT_EQ(l->el_flags & EHL_INITTED, EHL_INITTED);
	mtx_unlock(&l->el_lock);
	EVENTHANDLER_INVOKE(fresh_list, 3);
	EXPECT_EQ(calls, std::vector<std::string>{"n:3"});
}

// Configuration hooks.
namespace {
intr_config_hook hooks[2];
std::vector<int> hook_calls;

void
hook_fn(void *arg)
{
	int i = int(reinterpret_cast<intptr_t>(arg));
	hook_calls.push_back(i);
	// The first hook leaves at once; the second from a thread later.
	if (i == 0)
		config_intrhook_disestablish(&hooks[0]);
}

void
late_disestablish(void *)
{
	(void)tsleep(&hook_calls, PWAIT, "late", 2);
	hook_calls.push_back(100);
	config_intrhook_disestablish(&hooks[1]);
	kthread_exit(0);
}
} // namespace

TEST_F(EventhandlerTest, ConfigHooksRunAndStartupWaitsForThem)
{
	hook_calls.clear();
	int saved_cold = cold;
	cold = 1;
	for (int i = 0; i < 2; i++) {
		hooks[i].ich_func = hook_fn;
		hooks[i].ich_arg = reinterpret_cast<void *>(intptr_t(i));
		EXPECT_EQ(config_intrhook_establish(&hooks[i]), 0);
	}
	EXPECT_TRUE(hook_calls.empty());	// cold: nothing runs yet
	host_console_clear();
	EXPECT_EQ(config_intrhook_establish(&hooks[1]), 1);
	EXPECT_STREQ(host_console_text(),
	    "config_intrhook_establish: establishing an already established hook.\n");

	// The hooks run once device configuration has ended (not cold).
	cold = 0;
	start(late_disestablish, nullptr, PRI_MIN_KERN);
	run_interrupt_driven_config_hooks(nullptr);
	EXPECT_EQ(hook_calls, (std::vector<int>{0, 1, 100}));

	// After start-up a new hook runs at once; establish returns once the
	// list is empty again.
	hook_calls.clear();
	start(late_disestablish, nullptr, PRI_MIN_KERN);
	EXPECT_EQ(config_intrhook_establish(&hooks[1]), 0);
	EXPECT_EQ(hook_calls, (std::vector<int>{1, 100}));
	cold = saved_cold;
}

TEST_F(EventhandlerTest, DisestablishingAnUnknownHookPanics)
{
	intr_config_hook stray{};
	try {
		config_intrhook_disestablish(&stray);
		ADD_FAILURE() << "no panic";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message,
		    "config_intrhook_disestablish: disestablishing an unestablished hook");
	}
	host_reset_panic();
}
