/*
 * IPv4 addresses on the gigabit ports, for the network test bench: process
 * 1 on a root of its own. For each loader variable uifaddr.0, uifaddr.1 ...
 * (or each argument) of the form "em0,0,10.1.0.1/24" (",T" after it puts the
 * family in route table T) it brings the device
 * up, makes the logical unit, the IPv4 family on it and the address,
 * through the routing socket as the interface daemon would, and prints
 *   uifaddr: em0.0 10.1.0.1/24 device 0 unit 0 family 0 address 0
 * (each request's error), then "uifaddr: ready N" (N ports fully set up).
 * Commands come one a line on the console:
 *   arp                  the ARP dump, "uifaddr: arp LINE" ... "uifaddr: arp end"
 *   ipstat NAME          "uifaddr: ipstat NAME VALUE" (an IPv4 counter)
 *   arpstat NAME         "uifaddr: arpstat NAME VALUE" (an ARP counter)
 *   ip6stat NAME         "uifaddr: ip6stat NAME VALUE" (an IPv6 counter)
 *   icmp6stat NAME       "uifaddr: icmp6stat NAME VALUE" (an ICMPv6 counter;
 *                        icp6s_inN and icp6s_outN count messages of type N)
 *   ipstat, arpstat,     every counter that is not 0, on one line:
 *   ip6stat, icmp6stat
 *                        "uifaddr: ipstat all ips_total=5 ips_badsum=1"
 *   sysctl NAME          "uifaddr: sysctl NAME VALUE" (an integer node)
 *   sysctl NAME N        sets it to N first, then prints it the same way
 *   wait KIND NAME N S   until the counter reaches N, at most S seconds:
 *                        "uifaddr: wait NAME VALUE ok" (or "timeout")
 *   log TEXT             kernel message lines holding TEXT, then "uifaddr: log end"
 *   spawn PATH ARGS...   runs the program (up to 8 arguments) in a child of its
 *                        own, not waited for: "uifaddr: spawn PID" (-1 when it failed);
 *                        reaped once it ends
 *   run PATH ARGS...     the same, waited for: "uifaddr: run PATH status N"
 *                        (its wait status; -1 when it could not be run)
 *   port SPEC            sets up one more port or address as at start-up
 *                        (its line as above; a unit or family that exists
 *                        already shows its refusal)
 *   state DEV WORD       sets the device's state word (0 up, 2 down):
 *                        "uifaddr: state DEV WORD error E"
 *   isoroute HEX MAC DEV an ISO route to the prefix HEX (bytes in hexadecimal)
 *                        through the neighbour MAC (aa:bb:cc:dd:ee:ff) on DEV's
 *                        unit 0, its next hop asked for by the link address;
 *                        with MAC "-" through the family next hop of a link
 *                        without neighbour addresses (DEV or DEV.UNIT, a
 *                        point-to-point or tunnel unit), asked for without one:
 *                        "uifaddr: isoroute HEX error E"
 *   clnp HEX ER          one echo request to the NSAP HEX on a raw CLNP socket,
 *                        sent with a route-table control message (table 0);
 *                        with ER 1 the socket asks for error reports too:
 *                        "uifaddr: clnp sent error E", then the first PDU the
 *                        socket receives within 10 s, "uifaddr: clnp got type
 *                        T from HEX unit U bytes N" (U from the receiving-
 *                        interface control message), or "uifaddr: clnp timeout"
 *   clock                the time of day, "uifaddr: clock SECONDS MICROSECONDS"
 *                        (under instruction counting, a count of instructions)
 * A line may hold several commands apart by ';': they run one after the
 * other with nothing typed between them.
 * A refused command prints "uifaddr: refused ...".
 * "uifaddr stats KIND..." (KIND ipstat, arpstat, ip6stat or icmp6stat)
 * prints each set's "all" line once and ends, for a program that reads
 * the counters beside another daemon.
 */
#include "rtsc_ifaddr.h"
#include "rtsc_port.h"
#include "rtsc_ifdev.h"
#include "rtsock_client.h"
#include "uclnp.h"
#include "ulib.h"
#include "unet.h"

#define SYS_socket 97
#define SYS_select 93
#define SYS_gettimeofday 116

struct tv {
	long sec, usec;
};

/* The routing socket and the next request's sequence number. */
static int rts = -1;
static unsigned int rts_seq = 1;

/* The counters of net.inet.ip.stats (43 words) and of
 * net.link.ether.inet.stats (35 words), in the kernel's order. */
static const char *const ipstat_names[] = {
	"ips_total", "ips_badsum", "ips_tooshort", "ips_toosmall", "ips_badhlen", "ips_badlen",
	"ips_fragments", "ips_fragdropped", "ips_fragtimeout", "ips_forward", "ips_unused10",
	"ips_cantforward", "ips_noproto", "ips_delivered", "ips_localout", "ips_odropped",
	"ips_reassembled", "ips_fragmented", "ips_unused18", "ips_cantfrag", "ips_badoptions",
	"ips_noroute", "ips_badvers", "ips_rawout", "ips_unused24", "ips_unused25",
	"ips_unused26", "ips_unused27", "ips_optevents0", "ips_optevents1", "ips_optevents2",
	"ips_optevents3", "ips_optevents4", "ips_optevents5", "ips_optevents6",
	"ips_optevents7", "ips_optdropped", "ips_fragevicted", "ips_nhdeleted",
	"ips_multirtdrops", "ips_nosrcroute", "ips_pfeloop", "ips_firstnh",
};
_Static_assert(sizeof ipstat_names / sizeof ipstat_names[0] == 43, "ipstat has 43 words");

static const char *const arpstat_names[] = {
	"ars_received", "ars_replies_out", "ars_replies_in", "ars_no_family", "ars_too_short",
	"ars_intf_proxy_replies", "ars_proxy_replies", "ars_proxy_no_route", "ars_bad_type",
	"ars_bad_op", "ars_bad_proto_len", "ars_bad_hw_len", "ars_bcast_sender",
	"ars_bcast_target_reply", "ars_own_sender", "ars_no_subnet", "ars_bad_nh_type",
	"ars_dup_addr", "ars_alloc_fail", "ars_ignored", "ars_held_dropped", "ars_held_sent",
	"ars_requests_out", "ars_reply_sent", "ars_over_threshold", "ars_zero_sender",
	"ars_resolves", "ars_drop_resolve", "ars_drop_timer", "ars_drop_donor",
	"ars_unnum_requests", "ars_unnum_req_no_route", "ars_unnum_rep_no_route",
	"ars_unnum_learn_req", "ars_unnum_learn_rep",
};
_Static_assert(sizeof arpstat_names / sizeof arpstat_names[0] == 35, "arp_stats has 35 words");

static char text[65536];

static void
pause_ms(int ms)
{
	struct tv t = {ms / 1000, (ms % 1000) * 1000};
	syscall_raw(SYS_select, 0, 0, 0, 0, &t);
}

static int
prefix(const char *s, const char *p)
{
	while (*p)
		if (*s++ != *p++)
			return 0;
	return 1;
}

static unsigned int words[64];

/* The counters of net.inet6.ip6.stats and net.inet6.icmp6.stats this
 * bench reads: name, byte offset and width (8 or 4) in the record. */
struct field {
	const char *name;
	unsigned short off, width;
};
static const struct field ip6stat_fields[] = {
	{"ip6s_total", 0x000, 8}, {"ip6s_tooshort", 0x008, 8}, {"ip6s_toosmall", 0x010, 8},
	{"ip6s_fragments", 0x018, 8}, {"ip6s_fragdropped", 0x020, 8},
	{"ip6s_fragtimeout", 0x028, 8}, {"ip6s_fragoverflow", 0x030, 8},
	{"ip6s_forward", 0x038, 8}, {"ip6s_cantforward", 0x040, 8},
	{"ip6s_redirectsent", 0x048, 8}, {"ip6s_delivered", 0x050, 8},
	{"ip6s_localout", 0x058, 8}, {"ip6s_odropped", 0x060, 8},
	{"ip6s_reassembled", 0x068, 8}, {"ip6s_fragmented", 0x070, 8},
	{"ip6s_ofragments", 0x078, 8}, {"ip6s_cantfrag", 0x080, 8},
	{"ip6s_badoptions", 0x088, 8}, {"ip6s_noroute", 0x090, 8}, {"ip6s_badvers", 0x098, 8},
	{"ip6s_rawout", 0x0a0, 8}, {"ip6s_badscope", 0x0a8, 8}, {"ip6s_notmember", 0x0b0, 8},
	{"ip6s_exthdrtoolong", 0x8b8, 8}, {"ip6s_toomanyhdr", 0x8c8, 8},
	{"ip6s_sources_none", 0x8d0, 8}, {"ip6s_multirtdrops", 0xbe8, 4},
	{"ip6s_nhdeleted", 0xbec, 4}, {"ip6s_optdropped", 0xbf0, 4},
	{"ip6s_srcroutefail", 0xbf4, 4}, {"ip6s_noproto", 0xbf8, 4},
	{"ip6s_notready", 0xbfc, 4}, {"ip6s_firsthold", 0xc00, 4},
};
static const struct field icmp6stat_fields[] = {
	{"icp6s_error", 0 * 8, 8}, {"icp6s_canterror", 1 * 8, 8}, {"icp6s_toofreq", 2 * 8, 8},
	{"icp6s_badcode", 259 * 8, 8}, {"icp6s_tooshort", 260 * 8, 8},
	{"icp6s_checksum", 261 * 8, 8}, {"icp6s_badlen", 262 * 8, 8},
	{"icp6s_reflect", 263 * 8, 8}, {"icp6s_nd_toomanyopt", 520 * 8, 8},
	{"icp6s_pmtuchg", 534 * 8, 8}, {"icp6s_nd_badopt", 535 * 8, 8},
	{"icp6s_badns", 536 * 8, 8}, {"icp6s_badna", 537 * 8, 8}, {"icp6s_badrs", 538 * 8, 8},
	{"icp6s_badra", 539 * 8, 8}, {"icp6s_badredirect", 540 * 8, 8},
};
/* The histograms by message type, whose counters print as icp6s_outN and
 * icp6s_inN. */
#define ICMP6_OUTHIST (3 * 8)
#define ICMP6_INHIST (264 * 8)

static unsigned char record[8192];

/* A counter set's "all" line, gathered and written whole: the console is
 * shared with ukvrd, whose lines would otherwise fall between its fields. */
static char all_line[4096];
static size_t all_len;

static void
all_put(const char *s)
{
	while (*s && all_len < sizeof all_line - 2)
		all_line[all_len++] = *s++;
}

static void
all_num(unsigned int v)
{
	char digits[12];
	snprintf(digits, sizeof(digits), "%u", v);
	all_put(digits);
}

/* " NAME=V", or " NAMET=V" for a histogram's bucket T (with_t). */
static void
all_field(const char *name, unsigned int t, int with_t, unsigned int v)
{
	all_put(" ");
	all_put(name);
	if (with_t)
		all_num(t);
	all_put("=");
	all_num(v);
}

static void
all_begin(const char *kind)
{
	all_len = 0;
	all_put("uifaddr: ");
	all_put(kind);
	all_put(" all");
}

static void
all_end(void)
{
	all_line[all_len++] = '\n';
	(void)write(1, all_line, all_len);
}

static unsigned int
field_value(unsigned int off, unsigned int width)
{
	unsigned int v;
	/* The low word: the bench's counts stay far below 2^32. */
	memcpy(&v, record + off, sizeof v);
	(void)width;
	return v;
}

/* As counter(), for the IPv6 and ICMPv6 records: 0, or -1. */
static int
counter6(const char *kind, const char *name, unsigned int *out)
{
	const struct field *fields;
	const char *node;
	size_t count, need;
	int icmp = strcmp(kind, "icmp6stat") == 0;
	if (strcmp(kind, "ip6stat") == 0) {
		fields = ip6stat_fields;
		count = sizeof ip6stat_fields / sizeof ip6stat_fields[0];
		node = "net.inet6.ip6.stats";
		need = 0xc04;
	} else if (icmp) {
		fields = icmp6stat_fields;
		count = sizeof icmp6stat_fields / sizeof icmp6stat_fields[0];
		node = "net.inet6.icmp6.stats";
		need = 541 * 8;
	} else {
		return -1;
	}
	size_t len = sizeof record;
	if (sysctlbyname(node, record, &len, 0, 0) != 0 || len < need)
		return -1;
	if (!*name) {
		all_begin(kind);
		for (size_t i = 0; i < count; i++) {
			unsigned int v = field_value(fields[i].off, fields[i].width);
			if (v != 0)
				all_field(fields[i].name, 0, 0, v);
		}
		for (unsigned int t = 0; icmp && t < 256; t++) {
			unsigned int o = field_value(ICMP6_OUTHIST + t * 8, 8);
			unsigned int n = field_value(ICMP6_INHIST + t * 8, 8);
			if (o != 0)
				all_field("icp6s_out", t, 1, o);
			if (n != 0)
				all_field("icp6s_in", t, 1, n);
		}
		all_end();
		return 0;
	}
	for (size_t i = 0; i < count; i++) {
		if (strcmp(fields[i].name, name) == 0) {
			*out = field_value(fields[i].off, fields[i].width);
			return 0;
		}
	}
	unsigned int t;
	const char *end = 0;
	if (icmp && prefix(name, "icp6s_out"))
		end = rtsc_number(name + 9, &t);
	else if (icmp && prefix(name, "icp6s_in"))
		end = rtsc_number(name + 8, &t);
	if (!end || *end || t > 255)
		return -1;
	*out = field_value((name[6] == 'o' ? ICMP6_OUTHIST : ICMP6_INHIST) + t * 8, 8);
	return 0;
}

/* A counter of a statistics record by name, or with name "" the record
 * into words: 0, or -1. */
static int
counter(const char *kind, const char *name, unsigned int *out)
{
	const char *const *names;
	const char *node;
	int count;
	if (strcmp(kind, "ipstat") == 0) {
		names = ipstat_names;
		count = 43;
		node = "net.inet.ip.stats";
	} else if (strcmp(kind, "arpstat") == 0) {
		names = arpstat_names;
		count = 35;
		node = "net.link.ether.inet.stats";
	} else {
		return counter6(kind, name, out);
	}
	int i = 0;
	while (*name && i < count && strcmp(names[i], name) != 0)
		i++;
	if (i == count)
		return -1;
	size_t len = sizeof words;
	if (sysctlbyname(node, words, &len, 0, 0) != 0 || len != (size_t)count * 4)
		return -1;
	if (!*name) {
		all_begin(kind);
		for (i = 0; i < count; i++)
			if (words[i] != 0)
				all_field(names[i], 0, 0, words[i]);
		all_end();
		return 0;
	}
	*out = words[i];
	return 0;
}

/* Prints the lines of a text sysctl that hold want (all with want ""). */
static void
print_lines(const char *node, const char *tag, const char *want)
{
	size_t len = sizeof text - 1;
	if (sysctlbyname(node, text, &len, 0, 0) != 0) {
		printf("uifaddr: %s error %d\n", tag, errno);
		len = 0;
	}
	text[len] = 0;
	char *line = text;
	while (*line) {
		char *end = line;
		while (*end && *end != '\n')
			end++;
		char keep = *end;
		*end = 0;
		int hit = !*want;
		for (char *p = line; !hit && *p; p++)
			hit = prefix(p, want);
		if (hit && *line)
			printf("uifaddr: %s %s\n", tag, line);
		if (!keep)
			break;
		line = end + 1;
	}
	printf("uifaddr: %s end\n", tag);
}

#define MAX_WORDS 16

/* Runs PATH with its arguments in a child, whose lines go to the console;
 * run waits for it, spawn does not. */
static void
start(char *rest, int wait)
{
	char *av[MAX_WORDS + 1];
	int n = 0;
	for (;;) {
		while (*rest == ' ')
			rest++;
		if (!*rest)
			break;
		if (n == MAX_WORDS) {
			/* Refused whole: a cut command line would run something else. */
			printf("uifaddr: %s refused: more than %d words\n", wait ? "run" : "spawn",
			    MAX_WORDS);
			return;
		}
		av[n++] = next_word(&rest);
	}
	if (n == 0) {
		printf("uifaddr: %s refused: no program\n", wait ? "run" : "spawn");
		return;
	}
	av[n] = 0;
	pid_t pid = fork();
	if (pid == 0) {
		execve(av[0], av, environ);
		printf("uifaddr: exec %s error %d\n", av[0], errno);
		_exit(127);
	}
	int status = -1;
	if (!wait)
		printf("uifaddr: spawn %d\n", pid);
	else if (pid > 0 && waitpid(pid, &status, 0) == pid)
		printf("uifaddr: run %s status %d\n", av[0], status);
	else
		printf("uifaddr: run %s status -1\n", av[0]);
}

static int
is_stats(const char *cmd)
{
	return strcmp(cmd, "ipstat") == 0 || strcmp(cmd, "arpstat") == 0 ||
	    strcmp(cmd, "ip6stat") == 0 || strcmp(cmd, "icmp6stat") == 0;
}

static void
command(char *line)
{
	char *rest = line;
	char *cmd = next_word(&rest);
	unsigned int v, want, secs;
	if (strcmp(cmd, "arp") == 0 && !*rest) {
		print_lines("net.link.ether.inet.arp_dump", "arp", "");
	} else if (strcmp(cmd, "log") == 0 && *rest) {
		print_lines("kern.msgbuf", "log", rest);
	} else if (is_stats(cmd) && !*rest) {
		if (counter(cmd, "", &v) != 0)
			printf("uifaddr: refused \"%s\"\n", cmd);
	} else if (is_stats(cmd) && *rest) {
		char *name = next_word(&rest);
		if (counter(cmd, name, &v) == 0)
			printf("uifaddr: %s %s %u\n", cmd, name, v);
		else
			printf("uifaddr: refused \"%s %s\"\n", cmd, name);
	} else if (strcmp(cmd, "sysctl") == 0 && *rest) {
		char *name = next_word(&rest), *value = next_word(&rest);
		int iv = 0, nv = 0;
		size_t len = sizeof iv;
		const char *end = *value ? rtsc_number(value, &v) : 0;
		if (*value && (!end || *end || *rest || v > 0x7fffffffu)) {
			printf("uifaddr: refused \"sysctl %s %s\"\n", name, value);
			return;
		}
		nv = (int)v;
		if (*value && sysctlbyname(name, 0, 0, &nv, sizeof nv) != 0) {
			printf("uifaddr: refused \"sysctl %s %s\" error %d\n", name, value, errno);
			return;
		}
		if (sysctlbyname(name, &iv, &len, 0, 0) == 0 && len == sizeof iv)
			printf("uifaddr: sysctl %s %d\n", name, iv);
		else
			printf("uifaddr: refused \"sysctl %s\"\n", name);
	} else if (strcmp(cmd, "wait") == 0) {
		char *kind = next_word(&rest), *name = next_word(&rest), *n = next_word(&rest), *s = next_word(&rest);
		if (!*name || !rtsc_number(n, &want) || !rtsc_number(s, &secs) ||
		    counter(kind, name, &v) != 0) {
			printf("uifaddr: refused \"wait %s %s\"\n", kind, name);
			return;
		}
		for (unsigned int waited = 0; v < want && waited < secs * 10; waited++) {
			pause_ms(100);
			(void)counter(kind, name, &v);
		}
		printf("uifaddr: wait %s %u %s\n", name, v, v >= want ? "ok" : "timeout");
	} else if ((strcmp(cmd, "spawn") == 0 || strcmp(cmd, "run") == 0) && *rest) {
		start(rest, cmd[0] == 'r');
	} else if (strcmp(cmd, "state") == 0 && *rest && rts >= 0) {
		char *dev = next_word(&rest), *word = next_word(&rest);
		const char *end = rtsc_number(word, &v);
		if (!*dev || !end || *end || *rest) {
			printf("uifaddr: refused \"state %s %s\"\n", dev, word);
			return;
		}
		printf("uifaddr: state %s %u error %d\n", dev, v, rtsc_port_state(rts, dev, v, rts_seq));
		rts_seq += 1;
	} else if (strcmp(cmd, "clock") == 0 && !*rest) {
		struct tv t = {0, 0};
		if (syscall_raw(SYS_gettimeofday, &t, 0) == 0)
			printf("uifaddr: clock %u %u\n", (unsigned int)t.sec, (unsigned int)t.usec);
		else
			printf("uifaddr: refused \"clock\" error %d\n", errno);
	} else if (strcmp(cmd, "clnp") == 0 && *rest) {
		char *hex = next_word(&rest), *er = next_word(&rest);
		uclnp_echo("uifaddr", hex, er[0] == '1');
	} else if (strcmp(cmd, "isoroute") == 0 && *rest && rts >= 0) {
		char *hex = next_word(&rest), *mac = next_word(&rest), *dev = next_word(&rest);
		int e = uclnp_route(rts, &rts_seq, hex, mac, dev);
		if (e == -2)
			printf("uifaddr: refused \"isoroute %s %s %s\"\n", hex, mac, dev);
		else
			printf("uifaddr: isoroute %s error %d\n", hex, e);
	} else if (strcmp(cmd, "port") == 0 && *rest && rts >= 0) {
		(void)rtsc_port_setup(rts, next_word(&rest), rts_seq, "uifaddr");
		rts_seq += 4;
	} else if (*cmd) {
		printf("uifaddr: refused \"%s\"\n", line);
	}
}

int
main(int argc, char **argv)
{
	if (argc >= 2 && strcmp(argv[1], "stats") == 0) {
		int refused = 0;
		for (int i = 2; i < argc; i++) {
			unsigned int v;
			if (!is_stats(argv[i]) || counter(argv[i], "", &v) != 0) {
				printf("uifaddr: refused \"%s\"\n", argv[i]);
				refused = 1;
			}
		}
		return refused;
	}
	take_console();
	int ready = 0;
	unsigned int seq = 1;
	/* Process 1 may be handed options ("--"): they name no port. */
	int s = rtsc_ports_open(argc, argv, "uifaddr", &seq, &ready);
	printf("uifaddr: ready %d\n", ready);
	rts = s;
	rts_seq = seq;

	char line[128];
	int used = 0;
	for (;;) {
		/* Spawned children that ended (and, as process 1, orphans): each
		 * one left unreaped holds a process slot until forks fail. */
		int status;
		while (waitpid(-1, &status, WNOHANG) > 0)
			;
		int n = read(0, line + used, (int)sizeof line - 1 - used);
		if (n <= 0) {
			pause_ms(100);
			continue;
		}
		if (!ulib_line_take(line, (int)sizeof line, &used, n))
			continue;
		for (char *c = line, *next; c != 0; c = next) {
			next = c;
			while (*next && *next != ';')
				next++;
			if (*next)
				*next++ = 0;
			else
				next = 0;
			command(c);
		}
	}
}
