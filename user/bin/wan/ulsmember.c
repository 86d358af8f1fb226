/*
 * Member links joining a multilink PPP bundle of a link-services PIC,
 * through the routing socket as the interface daemon configures them: the
 * MLPPP device ls-0/2/0 with bundle unit 1, the SONET ports so-0/1/0 and
 * so-0/1/1 with a PPP unit each, and on each unit the member family (43)
 * whose link-level record names the bundle "ls-0/2/0.1". Each member then
 * holds a link index in the bundle, as the unit's information reports it
 * (its object list, TLV 104: kind 4, entry 19); a member leaving gives
 * its index back. A member naming bundle unit 2 before it exists waits
 * and joins when the unit is made. Everything is deleted again. Each step
 * prints one line; then "ulsmember: N failed".
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ubundle.h"
#include "ulib.h"

#define SYS_socket 97
#define LS_PORTTYPE UBUNDLE_LS_PORTTYPE
#define POS_PORTTYPE UBUNDLE_POS_PORTTYPE

static unsigned char buf[4096];
static struct ubundle b = {-1, 1, buf, sizeof buf};
#define EXPECT_NAME "ulsmember"
#define EXPECT_EVERY
#include "uexpect.h"

static const char bundle_dev[] = "ls-0/2/0";

static int
device(int op, const char *name, unsigned short porttype, unsigned char encaps)
{
	return ubundle_device(&b, op, name, porttype, encaps);
}

static int
unit(int op, const char *name, unsigned int nr)
{
	return ubundle_unit(&b, op, name, nr);
}

static int
member(int op, const char *name, const char *bundle)
{
	return ubundle_member(&b, op, name, bundle);
}

/* The link index that unit 0 of port NAME holds in its bundle, as the
 * unit's information reports it: -1 when it reports none, -2 when the
 * unit's answer does not come. */
static int
link_index(const char *name)
{
	return ubundle_unit_object(&b, name, UBUNDLE_OBJ_LINK_INDEX);
}

int
main(void)
{
	b.s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	expect(b.s >= 0, "routing socket open");
	if (b.s < 0)
		return 1;
	expect(device(1, bundle_dev, LS_PORTTYPE, 17) == 0, "bundle device added");
	expect(unit(1, bundle_dev, 1) == 0, "bundle unit 1 added");
	expect(device(1, "so-0/1/0", POS_PORTTYPE, 4) == 0, "first port added");
	expect(unit(1, "so-0/1/0", 0) == 0, "first port's PPP unit added");
	expect(link_index("so-0/1/0") == -1, "no link index before the member family");
	expect(member(1, "so-0/1/0", "ls-0/2/0.1") == 0, "first member family added");
	expect(link_index("so-0/1/0") == 0, "first member holds link index 0");
	expect(device(1, "so-0/1/1", POS_PORTTYPE, 4) == 0, "second port added");
	expect(unit(1, "so-0/1/1", 0) == 0, "second port's PPP unit added");
	expect(member(1, "so-0/1/1", "ls-0/2/0.1") == 0, "second member family added");
	expect(link_index("so-0/1/1") == 1, "second member holds link index 1");
	expect(member(3, "so-0/1/0", "ls-0/2/0.1") == 0, "first member family deleted");
	expect(link_index("so-0/1/0") == -1, "first member holds no link index");
	expect(link_index("so-0/1/1") == 1, "second member keeps link index 1");
	/* A member naming a bundle that is not made yet waits for it. */
	expect(member(1, "so-0/1/0", "ls-0/2/0.2") == 0, "member of a bundle to come added");
	expect(link_index("so-0/1/0") == -1, "waiting member holds no link index");
	expect(unit(1, bundle_dev, 2) == 0, "bundle unit 2 added");
	expect(link_index("so-0/1/0") == 0, "waiting member joined with link index 0");
	expect(member(3, "so-0/1/0", "ls-0/2/0.2") == 0, "its member family deleted");
	expect(member(3, "so-0/1/1", "ls-0/2/0.1") == 0, "second member family deleted");
	expect(unit(3, "so-0/1/0", 0) == 0 && unit(3, "so-0/1/1", 0) == 0, "PPP units deleted");
	expect(device(3, "so-0/1/0", POS_PORTTYPE, 4) == 0 &&
	    device(3, "so-0/1/1", POS_PORTTYPE, 4) == 0, "ports deleted");
	expect(unit(3, bundle_dev, 1) == 0 && unit(3, bundle_dev, 2) == 0, "bundle units deleted");
	expect(device(3, bundle_dev, LS_PORTTYPE, 17) == 0, "bundle device deleted");
	printf("ulsmember: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
