// The graph's life: access counting and its refusals, spoiling and
// re-tasting, rank loops, orphaning and withering in order, cancelled
// events and class registration.

#include "geom_fixture.h"

using namespace kernel;

namespace {

// Drives the graph through small classes whose callbacks append to one shared journal, so that a
// test can compare both which callbacks ran and their order. The fixture helpers take and release
// the topology lock themselves, so a test holding it lets go before calling them. Access changes
// and withering only queue part of their work: spoiling, tasting and orphaning stay pending until
// the test calls run().
std::vector<std::string> journal;

// The lowest layer: one provider per geom, requests answered at once.
std::vector<bio *> started;
bool answer_now = true;
void
leaf_start(bio *bp)
{
	started.push_back(bp);
	if (answer_now) {
		// The completed length is set before delivery, because g_io_deliver() hands the request
		// back to its issuer, which may read or free it at once.
		bp->bio_completed = bp->bio_length;
		g_io_deliver(bp, 0);
	}
}

// Only records the call and keeps its access counts, so a geom using it stays attached to the
// orphaned provider until the test closes it.
void
leaf_orphan(g_consumer *cp)
{
	journal.push_back(std::string("orphan ") + cp->geom->name);
}

g_class leaf_class = {.name = "LEAF", .version = G_VERSION, .start = leaf_start,
	.access = g_std_access};

// A middle layer: passes its consumer's orphaning up by withering.
void
mid_orphan(g_consumer *cp)
{
	// The name is read before the wither call, which starts the teardown of the geom that owns it.
	journal.push_back(std::string("orphan ") + cp->geom->name);
	g_wither_geom_close(cp->geom, ENXIO);
}
g_class mid_class = {.name = "MID", .version = G_VERSION, .access = g_std_access,
	.orphan = mid_orphan};

// A top layer that only counts tastes.
int tastes;
g_geom *
top_taste(g_class *, g_provider *pp, int)
{
	tastes++;
	journal.push_back(std::string("taste ") + pp->name);
	// No geom is made, so a taste leaves no consumer on the provider and does not disturb its
	// counts.
	return nullptr;
}
g_class taste_class = {.name = "TASTER", .version = G_VERSION, .taste = top_taste};

class Topology : public GeomTest {
protected:
	void SetUp() override
	{
		GeomTest::SetUp();
		// These are globals that outlive a single test, so entries left by an earlier one would
		// break the exact journal comparisons.
		journal.clear();
		started.clear();
		answer_now = true;
		tastes = 0;
		// The tasting class is not loaded here, so "taste" entries appear only in a test that
		// loads it.
		load(&leaf_class);
		load(&mid_class);
	}

	g_provider *leaf(const char *name, kernel::off_t size = 1 << 20)
	{
		g_topology_lock();
		g_geom *gp = g_new_geomf(&leaf_class, "%s", name);
		g_provider *pp = g_new_providerf(gp, "%s", name);
		pp->mediasize = size;
		pp->sectorsize = 512;
		// A new provider starts with an error set, and clearing it is what lets opens succeed; the
		// sizes are therefore filled in first.
		g_error_provider(pp, 0);
		g_topology_unlock();
		return pp;
	}

	// Each consumer gets a geom of its own, so several users of one provider can be spoiled,
	// orphaned and withered separately. It comes back attached but with no access counts.
	g_consumer *consumer_on(g_provider *pp, g_class *mp = &mid_class, const char *name = "user")
	{
		g_topology_lock();
		g_geom *gp = g_new_geomf(mp, "%s", name);
		g_consumer *cp = g_new_consumer(gp);
		// A non-fatal check, since the fatal ones of gtest cannot be used in a function that
		// returns a value.
		EXPECT_EQ(g_attach(cp, pp), 0);
		g_topology_unlock();
		return cp;
	}

	// The three numbers are changes to the read, write and exclusive counts, not new totals: (1,
	// 0, 0) opens for reading and (-1, 0, 0) undoes it.
	int access(g_consumer *cp, int r, int w, int e)
	{
		g_topology_lock();
		int error = g_access(cp, r, w, e);
		g_topology_unlock();
		return error;
	}

	// Starts the teardown only; the geom may remain until run() has worked through the events that
	// follow.
	void wither(g_geom *gp)
	{
		g_topology_lock();
		g_wither_geom_close(gp, ENXIO);
		g_topology_unlock();
	}
};

// Both triples are read, write and exclusive changes. The first must succeed on one consumer, then
// the second is tried on another and must return the expected error.
struct AccessCase {
	int first[3];
	int second[3];
	int footshooting;
	int expect;
};

} // namespace

TEST_F(Topology, AccessConflictsFollowTheExclusiveRule)
{
	const AccessCase cases[] = {
		{{0, 1, 0}, {0, 0, 1}, 0, EPERM},	// exclusive while another writes
		{{0, 0, 1}, {0, 1, 0}, 0, EPERM},	// write while another is exclusive
		{{0, 0, 1}, {1, 0, 0}, 0, 0},		// reads always pass
		{{0, 1, 0}, {1, 0, 0}, 0, 0},
		{{1, 1, 0}, {0, 1, 0}, 0, 0},		// two writers are allowed
		{{0, 1, 0}, {0, 0, 1}, 1, 0},		// a disk with foot-shooting on
		{{0, 0, 1}, {0, 1, 0}, 1, 0},
	};
	for (const auto &c : cases) {
		g_provider *pp = leaf("da0");
		g_consumer *c1 = consumer_on(pp, &mid_class, "one");
		g_consumer *c2 = consumer_on(pp, &mid_class, "two");
		c2->geom->spoiled = nullptr;	// spoiling is tested on its own
		g_debugflags = c.footshooting ? G_F_FOOTSHOOTING : 0;
		ASSERT_EQ(access(c1, c.first[0], c.first[1], c.first[2]), 0);
		EXPECT_EQ(access(c2, c.second[0], c.second[1], c.second[2]), c.expect)
		    << c.first[0] << c.first[1] << c.first[2] << " then "
		    << c.second[0] << c.second[1] << c.second[2];
		int pr = pp->acr, pw = pp->acw, pe = pp->ace;
		// The provider's counts stay the sums over its consumers, also after a refusal: {0, 1, 0}
		// followed by a refused {0, 0, 1} leaves 0/1/0, while {0, 0, 1} followed by {1, 0, 0}
		// gives 1/0/1.
		EXPECT_EQ(pr, c1->acr + c2->acr);
		EXPECT_EQ(pw, c1->acw + c2->acw);
		EXPECT_EQ(pe, c1->ace + c2->ace);
		// The flag is global and would otherwise relax the rule for later tests.
		g_debugflags = 0;
		// Consumers go before the provider's geom, because a provider stays as long as consumers
		// are attached.
		wither(c1->geom);
		wither(c2->geom);
		wither(pp->geom);
		run();
	}
}

TEST_F(Topology, ProviderErrorRefusesOpensButNotCloses)
{
	g_provider *pp = leaf("da0");
	g_consumer *cp = consumer_on(pp);
	ASSERT_EQ(access(cp, 1, 0, 0), 0);
	g_error_provider(pp, EIO);
	EXPECT_EQ(access(cp, 1, 0, 0), EIO);
	// Closing must work on a failed provider, or its counts could never come down; here the read
	// count returns from 1 to 0.
	EXPECT_EQ(access(cp, -1, 0, 0), 0);
	EXPECT_EQ(pp->acr, 0);
	g_error_provider(pp, 0);
	wither(cp->geom);
	wither(pp->geom);
}

TEST_F(Topology, FirstWriterSpoilsOthersAndLastWriterRetastes)
{
	g_provider *pp = leaf("da0");
	g_consumer *reader = consumer_on(pp, &mid_class, "reader");
	reader->geom->spoiled = [](g_consumer *cp) {
		journal.push_back(std::string("spoiled ") + cp->geom->name);
	};
	g_consumer *writer = consumer_on(pp, &mid_class, "writer");
	writer->geom->spoiled = nullptr;
	ASSERT_EQ(access(reader, 1, 0, 0), 0);
	ASSERT_EQ(access(writer, 0, 1, 0), 0);
	// The mark is set within the writer's access call, but the callback waits in the event queue.
	// Between the two the reader is already barred from raising its counts.
	EXPECT_EQ(reader->spoiled, 1);
	EXPECT_EQ(access(reader, 1, 0, 0), ENXIO) << "a spoiled consumer cannot raise counts";
	run();
	EXPECT_EQ(reader->spoiled, 0);
	ASSERT_EQ(journal, std::vector<std::string>({"spoiled reader"}));

	load(&taste_class);
	// Drops whatever loading the class journaled, so that the next comparison sees only the taste
	// caused by the last writer closing.
	journal.clear();
	// The write count falls from 1 to 0 while the reader still holds its read count, so an open
	// reader does not hold back the new taste.
	ASSERT_EQ(access(writer, 0, -1, 0), 0);
	run();
	EXPECT_EQ(journal, std::vector<std::string>({"taste da0"}));

	ASSERT_EQ(access(reader, -1, 0, 0), 0);
	wither(reader->geom);
	wither(writer->geom);
	wither(pp->geom);
}

TEST_F(Topology, AttachThatWouldLoopFailsAndChangesNothing)
{
	g_provider *bottom = leaf("da0");
	g_topology_lock();
	g_geom *a = g_new_geomf(&mid_class, "a");
	g_consumer *ca = g_new_consumer(a);
	ASSERT_EQ(g_attach(ca, bottom), 0);
	g_provider *pa = g_new_providerf(a, "a");
	g_error_provider(pa, 0);
	g_geom *b = g_new_geomf(&mid_class, "b");
	g_consumer *cb = g_new_consumer(b);
	ASSERT_EQ(g_attach(cb, pa), 0);
	g_provider *pb = g_new_providerf(b, "b");
	g_error_provider(pb, 0);
	// A geom without consumers has rank 1 and each attachment puts the consumer's geom one above
	// the provider's, hence 1, 2, 3. A loop has no such numbering, as a and b would each need to
	// be above the other.
	EXPECT_EQ(bottom->geom->rank, 1);
	EXPECT_EQ(a->rank, 2);
	EXPECT_EQ(b->rank, 3);

	// a below b: a consumer of a on b's provider closes a loop, as does a
	// consumer of a geom on its own provider.
	g_consumer *loop = g_new_consumer(a);
	EXPECT_EQ(g_attach(loop, pb), ELOOP);
	// A refused attach must be undone on both sides: the consumer has no provider and the
	// provider's list does not mention it. Only then can the consumer be destroyed directly below.
	EXPECT_EQ(loop->provider, nullptr);
	EXPECT_TRUE(pb->consumers.empty());
	g_consumer *self = g_new_consumer(b);
	EXPECT_EQ(g_attach(self, pb), ELOOP);
	EXPECT_EQ(a->rank, 2);
	EXPECT_EQ(b->rank, 3);
	g_destroy_consumer(loop);
	g_destroy_consumer(self);
	g_topology_unlock();
	wither(b);
	wither(a);
	wither(bottom->geom);
}

TEST_F(Topology, OrphaningRunsUpwardAndWitheringRemovesBottomLast)
{
	g_provider *pd = leaf("da0");
	g_consumer *cm = consumer_on(pd, &mid_class, "mid");
	g_topology_lock();
	g_provider *pm = g_new_providerf(cm->geom, "mid");
	pm->mediasize = pd->mediasize;
	pm->sectorsize = 512;
	g_error_provider(pm, 0);
	g_topology_unlock();
	// This open count keeps the bottom provider in place until the middle layer's orphan handler
	// closes it.
	ASSERT_EQ(access(cm, 1, 0, 0), 0);
	g_consumer *ct = consumer_on(pm, &leaf_class, "top");
	ct->geom->orphan = leaf_orphan;
	ASSERT_EQ(access(ct, 1, 0, 0), 0);
	run();

	// Saved now, because the consumer may be gone once the middle layer has let go of the bottom.
	g_geom *mid = cm->geom;
	wither(pd->geom);
	run();
	// The bottom's provider waits while its consumer holds counts; the
	// middle layer gives them back and withers; the top is told last.
	EXPECT_EQ(journal, std::vector<std::string>({"orphan mid", "orphan top"}));
	EXPECT_EQ(g_provider_by_name("da0"), nullptr) << "the bottom has withered away";
	EXPECT_EQ(mid->consumer.first(), nullptr) << "the middle let go of the bottom";
	EXPECT_EQ(g_provider_by_name("mid"), pm) << "a provider with consumers stays";
	EXPECT_EQ(pm->error, ENXIO);
	EXPECT_NE(ct->geom->geom_class->geom.first(), nullptr);

	// The top held the last count on the middle provider; with it returned, the remaining geoms
	// can wither and both class lists become empty.
	ASSERT_EQ(access(ct, -1, 0, 0), 0);
	wither(ct->geom);
	run();
	EXPECT_TRUE(leaf_class.geom.empty());
	EXPECT_TRUE(mid_class.geom.empty());
}

TEST_F(Topology, CancelledEventIsCalledWithTheCancelFlag)
{
	// Static, because a lambda passed as a plain function pointer cannot capture a local.
	static std::vector<int> flags;
	flags.clear();
	int ref;
	// Only the address of ref matters: it is the key by which g_cancel_event() finds the event,
	// and its value is not used.
	ASSERT_EQ(g_post_event([](void *, int flag) { flags.push_back(flag); }, nullptr,
	    M_WAITOK, &ref, nullptr), 0);
	ASSERT_EQ(g_post_event([](void *, int flag) { flags.push_back(10 + flag); }, nullptr,
	    M_WAITOK, nullptr), 0);
	g_cancel_event(&ref);
	run();
	// The cancelled handler still runs once, with the flag; the second, which carries no
	// reference, gets flag 0 and so records 10 + 0.
	EXPECT_EQ(flags, std::vector<int>({EV_CANCEL, 10}));
}

// The root mount and returns to user mode wait for an idle graph: an event
// still running (a taste sleeping on a disk's first open) is not idle,
// though the queue it came from is empty; orphan handling likewise.
TEST_F(Topology, GraphIsNotIdleWhileAnEventOrAnOrphanIsHandled)
{
	static std::vector<bool> seen;
	seen.clear();
	EXPECT_TRUE(g_idle());
	ASSERT_EQ(g_post_event([](void *, int) { seen.push_back(g_idle()); }, nullptr, M_WAITOK,
	    nullptr), 0);
	EXPECT_FALSE(g_idle()) << "an event is queued";
	run();
	EXPECT_TRUE(g_idle());

	g_provider *pd = leaf("da0");
	g_consumer *cm = consumer_on(pd, &mid_class, "mid");
	cm->geom->orphan = [](g_consumer *cp) {
		seen.push_back(g_idle());
		g_wither_geom_close(cp->geom, ENXIO);
	};
	// Drains the events caused by building the graph, so that the busy state checked next comes
	// from the orphan alone.
	run();
	wither(pd->geom);
	EXPECT_FALSE(g_idle()) << "an orphan waits";
	run();
	EXPECT_TRUE(g_idle());
	EXPECT_TRUE(mid_class.geom.empty());
	// One entry from the posted event and one from the orphan handler, both taken while the
	// handler was still running.
	EXPECT_EQ(seen, std::vector<bool>({false, false}));
}

TEST_F(Topology, ClassLoadedTwiceIsRefused)
{
	g_hh00 hh = {&leaf_class, 0, 0};
	host_console_clear();
	g_topology_lock();
	g_load_class(&hh, 0);
	g_topology_unlock();
	EXPECT_EQ(hh.error, EEXIST);
	// "The" is used when the same class object is loaded again, and "A" below when a different
	// object carries a name already in use.
	EXPECT_STREQ(host_console_text(), "The GEOM class LEAF is already loaded.\n");

	static g_class twin = {.name = "LEAF", .version = G_VERSION};
	hh = {&twin, 0, 0};
	host_console_clear();
	g_topology_lock();
	g_load_class(&hh, 0);
	g_topology_unlock();
	EXPECT_EQ(hh.error, EEXIST);
	EXPECT_STREQ(host_console_text(), "A GEOM class LEAF is already loaded.\n");

	static g_class old = {.name = "OLD", .version = 0x20030101};
	host_console_clear();
	// The version is checked on module load, and a mismatch is printed in hexadecimal.
	EXPECT_EQ(g_modevent(nullptr, MOD_LOAD, &old), EINVAL);
	EXPECT_STREQ(host_console_text(), "GEOM class OLD has Wrong version 20030101\n");
}
