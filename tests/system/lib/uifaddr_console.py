"""uifaddr's console commands as the bench tests type them: a command and
its answer line, an integer sysctl read or set, one counter."""


def ask(r, line, pattern, timeout=60):
    """Types a command on our console; the match of its answer line."""
    r.send(line + "\n")
    return r.expect(pattern + r"\r?\n", timeout)


# uifaddr's answer to a sysctl command: the value, or its refusal.
SYSCTL_ANSWER = r"^uifaddr: (sysctl \S+ (-?\d+)|refused [^\r\n]*)"


def sysctl(r, name, value=None):
    """The integer node's value, set to value first when one is given;
    None when uifaddr refused."""
    line = "sysctl " + name + ("" if value is None else " %d" % value)
    m = ask(r, line, SYSCTL_ANSWER)
    return int(m.group(2)) if m.group(2) is not None else None


def counter(r, kind, name):
    """One counter of a kind uifaddr reads (ipstat, arpstat, ip6stat,
    icmp6stat)."""
    m = ask(r, "%s %s" % (kind, name), r"^uifaddr: %s %s (\d+)" % (kind, name))
    return int(m.group(1))
