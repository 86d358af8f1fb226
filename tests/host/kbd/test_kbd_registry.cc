// The keyboard registry: slots found, grown and reused; keyboards found
// by name and unit, allocated and released by a client with the errors
// each misuse gives; unregistering a busy keyboard through its client;
// and the shared requests with their bounds and privilege rule.

#include "kbd_fixture.h"

#include <cstring>
#include <memory>

#include "dev/kbd/kbd_ioctl.h"
#include "sys/errno.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/ucred.h"
#include "machine/host_sched.h"

using namespace kbdtest;

namespace {

// Tests against the process-wide registry. They expect exact slot numbers counted from 0, so each
// must leave the slots empty for the next.
struct Registry : ::testing::Test {
	// The registry keeps the raw pointers it is given. Holding each keyboard by unique_ptr keeps
	// its address fixed while this vector grows.
	std::vector<std::unique_ptr<keyboard_t>> kbds;

	void SetUp() override { TestDriver::add(); }
	void TearDown() override
	{
		for (auto &k : kbds)
			if (kbd_is_valid(k.get())) {
				// A test that stopped early may leave a keyboard allocated to a Client that was
				// its local variable. Clearing the flag lets the keyboard be unregistered as if
				// free, without calling that client.
				k->kb_flags &= ~KB_BUSY;
				EXPECT_EQ(kbd_unregister(k.get()), 0);
			}
	}
	// Returns an initialized but unregistered keyboard that stays owned by `kbds`; the caller
	// registers it.
	keyboard_t *make(const char *name, int unit)
	{
		kbds.push_back(std::make_unique<keyboard_t>());
		keyboard_t *k = kbds.back().get();
		kbd_init_struct(k, name, KB_101, unit, 0, 0, 0);
		return k;
	}
	// The client callback. On unloading it either releases the keyboard from inside the call or
	// answers with unload_result. The release passes the Client's own address as token, so it
	// works only if the keyboard was allocated with that same address.
	static int event(keyboard_t *kbd, int ev, void *arg)
	{
		auto *self = static_cast<Client *>(arg);
		self->events.push_back(ev);
		if (ev == KBDIO_UNLOADING && self->release_on_unload)
			return kbd_release(kbd, self);
		return self->unload_result;
	}
	struct Client {
		std::vector<int> events;
		bool release_on_unload = true;
		int unload_result = 0;
	};
};

TEST_F(Registry, SlotsGrowAndAreReused)
{
	std::vector<int> idx;
	for (int u = 0; u < 5; u++)
		idx.push_back(kbd_register(make("testkbd", u)));
	EXPECT_EQ(idx, (std::vector<int>{0, 1, 2, 3, 4}));
	ASSERT_EQ(kbd_unregister(kbds[1].get()), 0);
	EXPECT_EQ(kbd_get_keyboard(1), nullptr);
	// Slot 1 is taken although slots 0 and 2 to 4 are still in use, so indexes of other keyboards
	// do not move.
	EXPECT_EQ(kbd_register(make("testkbd", 9)), 1) << "the freed slot is taken first";
	// A keyboard of a driver nobody registered gets no slot.
	EXPECT_EQ(kbd_register(make("nosuchkbd", 0)), -1);
	EXPECT_EQ(kbd_find_keyboard("nosuchkbd", -1), -1);
}

TEST_F(Registry, FindByNameAndUnit)
{
	ASSERT_EQ(kbd_register(make("testkbd", 3)), 0);
	ASSERT_EQ(kbd_register(make("testkbd", 5)), 1);
	// "*" matches any name and unit -1 any unit; `from` is the first slot looked at. Unit 5 from
	// slot 0 passes over unit 3 and gives 1. A start of -1 or 99 lies outside the table and finds
	// nothing.
	struct Case {
		const char *name;
		int unit, from, index;
	} cases[] = {
		{"*", -1, 0, 0},	 {"testkbd", 5, 0, 1}, {"*", -1, 1, 1}, {"testkbd", 4, 0, -1},
		{"atkbd", -1, 0, -1}, {"*", -1, -1, -1},    {"*", -1, 99, -1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(kbd_find_keyboard2(c.name, c.unit, c.from), c.index)
		    << c.name << " " << c.unit << " from " << c.from;
	EXPECT_EQ(kbd_find_keyboard("*", -1), 0);
	EXPECT_EQ(kbd_get_keyboard(0), kbds[0].get());
	EXPECT_EQ(kbd_get_keyboard(-1), nullptr);
	EXPECT_EQ(kbd_get_keyboard(1000), nullptr);
}

TEST_F(Registry, AllocateAndReleaseErrors)
{
	keyboard_t *k = make("testkbd", 0);
	ASSERT_EQ(kbd_register(k), 0);
	Client a, b;
	EXPECT_EQ(kbd_allocate("testkbd", 0, &a, nullptr, &a), -1) << "no callback";
	EXPECT_EQ(kbd_allocate("testkbd", 1, &a, event, &a), -1) << "no such unit";
	EXPECT_EQ(kbd_release(k, &a), EINVAL) << "not allocated";
	// Succeeds only if the refused calls above left the keyboard free.
	EXPECT_EQ(kbd_allocate("testkbd", 0, &a, event, &a), 0);
	EXPECT_TRUE(kbd_is_busy(k));
	EXPECT_EQ(kbd_allocate("*", -1, &b, event, &b), -1) << "busy";
	EXPECT_EQ(kbd_change_callback(k, &b, event, &b), EPERM);
	EXPECT_EQ(kbd_change_callback(k, &a, nullptr, &a), EINVAL);
	// Changes the callback argument to b but not the owner. That is why releasing with b's token
	// fails below and a's still works.
	EXPECT_EQ(kbd_change_callback(k, &a, event, &b), 0);
	EXPECT_EQ(k->kb_callback.kc_arg, &b);
	EXPECT_EQ(kbd_release(k, &b), EPERM) << "another client's token";
	EXPECT_EQ(kbd_release(k, &a), 0);
	EXPECT_FALSE(kbd_is_busy(k));
	EXPECT_EQ(k->kb_callback.kc_func, nullptr);
}

TEST_F(Registry, UnregisteringABusyKeyboardAsksItsClient)
{
	keyboard_t *k = make("testkbd", 0);
	ASSERT_EQ(kbd_register(k), 0);
	Client c;
	ASSERT_EQ(kbd_allocate("testkbd", 0, &c, event, &c), 0);
	// Three answers to the same request: an error is passed on as it is, 0 without a release gives
	// EBUSY, and a release inside the callback lets unregistering finish.
	c.release_on_unload = false;
	c.unload_result = EAGAIN;
	EXPECT_EQ(kbd_unregister(k), EAGAIN) << "the client's answer";
	c.unload_result = 0;
	EXPECT_EQ(kbd_unregister(k), EBUSY) << "still allocated";
	EXPECT_TRUE(kbd_is_valid(k));
	c.release_on_unload = true;
	EXPECT_EQ(kbd_unregister(k), 0);
	EXPECT_EQ(c.events, (std::vector<int>{KBDIO_UNLOADING, KBDIO_UNLOADING, KBDIO_UNLOADING}));
	EXPECT_FALSE(kbd_is_valid(k));
	EXPECT_EQ(kbd_unregister(k), ENOENT) << "its slot no longer holds it";
}

TEST_F(Registry, DriverListRefusesALinkedRecord)
{
	// Static, because the driver list links to the record itself, which must not vanish if an
	// assertion ends the test before the delete.
	static keyboard_switch_t sw{};
	static keyboard_driver_t d = {nullptr, "otherkbd", &sw, nullptr};
	ASSERT_EQ(kbd_add_driver(&d), 0);
	EXPECT_EQ(kbd_get_switch("otherkbd"), &sw);
	// Its link is already set, so adding it would overwrite that link; the record is refused with
	// EINVAL.
	keyboard_driver_t linked = {&d, "linkedkbd", &sw, nullptr};
	EXPECT_EQ(kbd_add_driver(&linked), EINVAL);
	EXPECT_EQ(kbd_delete_driver(&d), 0);
	EXPECT_EQ(kbd_get_switch("otherkbd"), nullptr);
	// The AT keyboard is compiled in.
	EXPECT_NE(kbd_get_switch("atkbd"), nullptr);
}

// A process without privilege for the duration of a test.
struct Unprivileged {
	// The comma expression sets up the host kernel before curthread is read. Members are
	// initialized before the constructor body, so this holds the old credentials when they are
	// replaced.
	ucred *saved = (host_kernel_init(), curthread->td_ucred);
	ucred *user = crget();
	Unprivileged()
	{
		user->cr_uid = user->cr_ruid = 1001;
		curthread->td_ucred = user;
	}
	~Unprivileged()
	{
		// Restored before the free, so the thread never points at released credentials. As a
		// destructor it also runs when an ASSERT leaves the test early.
		curthread->td_ucred = saved;
		crfree(user);
	}
};

TEST_F(Keyboard, SharedRequestsInformationAndBounds)
{
	keyboard_info_t ki;
	ASSERT_EQ(genkbd_commonioctl(&kbd, KBIO_GET_INFO, &ki), 0);
	EXPECT_EQ(ki.kb_index, kbd.kb_index);
	EXPECT_STREQ(ki.kb_name, "testkbd");
	EXPECT_EQ(ki.kb_type, KB_101);
	EXPECT_EQ(ki.kb_flags & KB_VALID, KB_VALID);
	int rep[2];
	ASSERT_EQ(genkbd_commonioctl(&kbd, KBIO_GET_REPEAT, rep), 0);
	EXPECT_EQ(rep[0], 500);
	EXPECT_EQ(rep[1], 100);
	// A request the shared handler does not know gives ENOIOCTL, distinct from the EINVAL for a
	// known request with a bad index.
	EXPECT_EQ(genkbd_commonioctl(&kbd, 0x20004b99, rep), ENOIOCTL);

	keyarg_t k{};
	// The first index past the end, which catches a bound check that is off by one.
	k.keynum = NUM_KEYS;
	EXPECT_EQ(genkbd_commonioctl(&kbd, KMIO_GET_KEY, &k), EINVAL);
	EXPECT_EQ(genkbd_commonioctl(&kbd, KMIO_SET_KEY, &k), EINVAL);
	fkeyarg_t f{};
	f.keynum = NUM_FKEYS;
	EXPECT_EQ(genkbd_commonioctl(&kbd, KMIO_GET_FKEY, &f), EINVAL);
	// A length byte of 200 keeps a 16-byte string.
	f.keynum = 0;
	memset(f.keydef, 'x', sizeof(f.keydef));
	// Where char is signed this is -56, so the length has to be read as an unsigned byte before it
	// is limited to MAXFK.
	f.flen = char(200);
	ASSERT_EQ(genkbd_commonioctl(&kbd, KMIO_SET_FKEY, &f), 0);
	EXPECT_EQ(fkeys[0].len, MAXFK);
	size_t len = 0;
	EXPECT_NE(genkbd_get_fkeystr(&kbd, F_FN + NUM_FKEYS - 1, &len), nullptr);
	EXPECT_EQ(genkbd_get_fkeystr(&kbd, F_FN + NUM_FKEYS, &len), nullptr) << "index = size";
}

TEST_F(Keyboard, RebootMovesNeedPrivilegeLettersDoNot)
{
	ASSERT_EQ(keymap_restrict_change, 1) << "special actions need privilege by default";
	Unprivileged u;
	keyarg_t k{};
	k.keynum = 30;	// 'a'
	// The current entry is read first so that the write back differs in one column only.
	ASSERT_EQ(genkbd_commonioctl(&kbd, KMIO_GET_KEY, &k), 0);
	k.key.map[0] = 'q';
	EXPECT_EQ(genkbd_commonioctl(&kbd, KMIO_SET_KEY, &k), 0);
	EXPECT_EQ(keymap.key[30].map[0], 'q');
	// Moving reboot from control-alt to plain delete.
	k.keynum = 83;
	ASSERT_EQ(genkbd_commonioctl(&kbd, KMIO_GET_KEY, &k), 0);
	keyent_t before = keymap.key[83];
	// Column 0 is the plain key and column 6 control-alt. As both are marked special, the swap
	// moves the action without touching the spcl bits, and that move alone must be noticed.
	std::swap(k.key.map[0], k.key.map[6]);	// both columns stay special
	EXPECT_EQ(genkbd_commonioctl(&kbd, KMIO_SET_KEY, &k), EPERM);
	EXPECT_EQ(memcmp(&keymap.key[83], &before, sizeof(before)), 0) << "unchanged";
	// Nor through a whole keymap.
	keymap_t km = keymap;
	// One changed key in an otherwise identical map is enough for the whole map to be refused.
	km.key[83] = k.key;
	EXPECT_EQ(genkbd_commonioctl(&kbd, KMIO_SET_KEYMAP, &km), EPERM);
	EXPECT_EQ(accents.acc[0].accchar, 0x60) << "a refused keymap leaves the accents";
	// At level 0 the same request succeeds for the same unprivileged process. The variable is
	// global, so it is set back afterwards; the EXPECT between does not end the test and cannot
	// skip that.
	keymap_restrict_change = 0;
	EXPECT_EQ(genkbd_commonioctl(&kbd, KMIO_SET_KEY, &k), 0);
	keymap_restrict_change = 1;
}

} // namespace
