/*
 * Label-switched interfaces from user mode, through the routing socket:
 * units of the "lsi" device for labels (the label in the link-level
 * record, four bytes in network order), a second unit for a taken label,
 * a short label and a unit with an encapsulation refused; an IPv4 family
 * on a unit, which then refuses its delete; the label tree dumped through
 * debug.dump_lsi; everything deleted, and the tree dumped empty. Each
 * step prints one line; then "ulsi: N failed".
 */
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define EINVAL 22
#define EEXIST 17
#define EBUSY 16

static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "ulsi"
#define EXPECT_EVERY
#include "uexpect.h"

/* Unit NR of lsi for LABEL (LEN bytes of it; 0: none) with encapsulation
 * byte ENC in its link record (0: no record). */
static int
unit(int op, unsigned int nr, unsigned int label, unsigned int len, unsigned char enc)
{
	/* The label record: its length, the label's length, the label. */
	unsigned char ll[6] = {(unsigned char)(2 + len), (unsigned char)len,
		(unsigned char)(label >> 24), (unsigned char)(label >> 16),
		(unsigned char)(label >> 8), (unsigned char)label};
	unsigned char params[6] = {0, 0, 0, 0, 0, enc};
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = "lsi";
	c.unit = nr;
	if (op != 3) {
		c.lladdr = len != 0 ? ll : 0;
		c.lladdr_len = len != 0 ? 2 + len : 0;
		if (enc != 0) {
			c.link_params = params;
			c.link_params_len = sizeof params;
		}
	}
	return rtsc_ifl_send(s, op, seq++, &c);
}

static int
family(int op, unsigned int nr)
{
	return rtsc_iff_send_plain(s, op, seq++, "lsi", nr, 2);
}

int
main(void)
{
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(unit(1, 1, 100, 4, 0) == 0, "unit 1 for label 100 added");
	expect(unit(1, 2, 100, 4, 0) == EEXIST, "second unit for label 100 refused");
	expect(unit(1, 2, 200, 3, 0) == EINVAL, "short label refused");
	expect(unit(1, 2, 200, 4, 7) == EINVAL, "unit with an encapsulation refused");
	expect(unit(1, 2, 200, 4, 0) == 0, "unit 2 for label 200 added");
	expect(family(1, 1) == 0, "IPv4 family on unit 1 added");
	expect(unit(3, 1, 0, 0, 0) == EBUSY, "unit 1 with its family kept");
	expect(sysctl_set_int("debug.dump_lsi", 0) == 0, "label tree dumped");
	expect(family(3, 1) == 0, "IPv4 family on unit 1 deleted");
	expect(unit(3, 1, 0, 0, 0) == 0, "unit 1 deleted");
	expect(unit(3, 2, 0, 0, 0) == 0, "unit 2 deleted");
	expect(sysctl_set_int("debug.dump_lsi", 0) == 0, "empty label tree dumped");
	printf("ulsi: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
