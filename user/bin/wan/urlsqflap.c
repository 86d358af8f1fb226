/*
 * A redundant lsq pair kept for a forwarding engine whose PICs come and
 * go: through the routing socket the redundant device rlsq0 with bundle
 * unit 1, the lsq devices lsq-0/0/0 (the primary) and lsq-0/1/0 (the
 * secondary) with bundle unit 1 each joined to rlsq0.1 through family 52,
 * four SONET ports so-0/2/0 to so-0/2/3 whose PPP units join rlsq0.1 as
 * member links (each holding its link index), and a third lsq device
 * lsq-0/3/0 with a bundle unit of its own that is no child of the pair.
 * On the way a second redundant bundle rlsq0.2 is deleted while its
 * child bundles (unit 2 of each lsq device) still stand for it; they then
 * leave it and are deleted.
 * Nothing is deleted: the engine reports the PICs' health afterwards.
 * One line a step, then "urlsqflap: kept, N failed".
 */
#include "rtsc_ifaddr.h"
#include "rtsc_ifsend.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ubundle.h"
#include "ulib.h"

#define RLSQ_MLPPP 40
#define MEMBERS 4

static unsigned char buf[4096];
static struct ubundle b = {-1, 1, buf, sizeof buf};
#define EXPECT_NAME "urlsqflap"
#define EXPECT_EVERY
#include "uexpect.h"

static const char redundant[] = "rlsq0";
static const char bundle[] = "rlsq0.1";
static const char *const pics[2] = {"lsq-0/0/0", "lsq-0/1/0"};
static const char lone[] = "lsq-0/3/0";
static const char *const ports[MEMBERS] = {"so-0/2/0", "so-0/2/1", "so-0/2/2", "so-0/2/3"};

/* OP of family 52 on unit NR of DEV naming rlsq0.NR: the primary when
 * PRIMARY. */
static int
child(int op, const char *dev, unsigned int nr, int primary)
{
	char name[sizeof bundle];
	memcpy(name, bundle, sizeof bundle);
	name[sizeof bundle - 2] = (char)('0' + nr);
	return rtsc_rlsq_child(b.s, op, b.seq++, dev, nr, 244, name, sizeof bundle - 1, primary);
}

int
main(void)
{
	b.s = rtsc_open();
	expect(b.s >= 0, "routing socket open");
	if (b.s < 0)
		return 1;
	expect(ubundle_device(&b, 1, redundant, UBUNDLE_RLSQ_PORTTYPE, RLSQ_MLPPP) == 0 &&
	    ubundle_unit(&b, 1, redundant, 1) == 0, "redundant bundle rlsq0.1 added");
	for (int i = 0; i < 2; i++) {
		expect(ubundle_device(&b, 1, pics[i], UBUNDLE_LSQ_PORTTYPE, 17) == 0 &&
		    ubundle_unit(&b, 1, pics[i], 1) == 0, "lsq device and its bundle unit added");
		expect(child(1, pics[i], 1, i == 0) == 0, i == 0 ? "primary child joined" :
		    "secondary child joined");
	}
	for (int i = 0; i < MEMBERS; i++) {
		expect(ubundle_device(&b, 1, ports[i], UBUNDLE_POS_PORTTYPE, 4) == 0 &&
		    ubundle_unit(&b, 1, ports[i], 0) == 0, "port and its PPP unit added");
		expect(ubundle_member(&b, 1, ports[i], bundle) == 0, "member joined rlsq0.1");
		int idx = ubundle_unit_object(&b, ports[i], UBUNDLE_OBJ_LINK_INDEX);
		printf("urlsqflap: %s holds link index %d\n", ports[i], idx);
		expect(idx == i, "member holds its link index");
	}
	/* A second redundant bundle deleted while its children still stand
	 * for it: they are left bundles of their own, which then go. */
	expect(ubundle_unit(&b, 1, redundant, 2) == 0, "redundant bundle rlsq0.2 added");
	for (int i = 0; i < 2; i++)
		expect(ubundle_unit(&b, 1, pics[i], 2) == 0 && child(1, pics[i], 2, i == 0) == 0,
		    "child bundle joined rlsq0.2");
	expect(ubundle_unit(&b, 3, redundant, 2) == 0, "rlsq0.2 deleted before its children");
	for (int i = 0; i < 2; i++) {
		expect(child(3, pics[i], 2, i == 0) == 0, "child left the bundle gone");
		expect(ubundle_unit(&b, 3, pics[i], 2) == 0, "child bundle deleted");
	}
	expect(ubundle_device(&b, 1, lone, UBUNDLE_LSQ_PORTTYPE, 17) == 0 &&
	    ubundle_unit(&b, 1, lone, 1) == 0, "lsq device outside the pair added");
	printf("urlsqflap: kept, %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
