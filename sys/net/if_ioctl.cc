// Interface ioctls on sockets: the interface list, the flags of a unit and
// the address commands, which the protocol of the socket answers. Called
// from the socket file operations under Giant.

#include "net/if_ioctl.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "sys/errno.h"
#include "sys/generic_io.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/priv.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

namespace {

constexpr int IFCONF_ENTRY = int(sizeof(ifreq));

// Writes the interface-list entries into the user buffer, keeping count of
// the space left; the first copy-out error ends the walk.
struct ifconf_writer {
	char *buf;
	int space;
	int used = 0;
	bool old_form;

	int put(const char *name, const uint8_t *sa, int salen)
	{
		ifreq r;
		memset(&r, 0, sizeof(r));
		strlcpy(r.ifr_name, name, sizeof(r.ifr_name));
		if (old_form || salen <= 16) {
			int n = salen < 16 ? salen : 16;
			if (sa != nullptr && n > 0)
				memcpy(r.ifr_ifru.ifru_raw, sa, size_t(n));
			if (old_form) {
				// The old record has a 16-bit family and no length byte.
				uint16_t fam = sa != nullptr && salen > 1 ? sa[1] : 0;
				memcpy(r.ifr_ifru.ifru_raw, &fam, 2);
			} else {
				r.ifr_ifru.ifru_raw[0] = 16;
			}
			return emit(&r, IFCONF_ENTRY);
		}
		// A longer address goes whole after the name; the entry grows.
		int len = IFREQ_NAMSIZ + salen;
		if (len > space)
			return ENOSPC;
		int error = copyout(r.ifr_name, user_ptr<void>::from_raw(buf + used), IFREQ_NAMSIZ);
		if (error == 0)
			error = copyout(sa, user_ptr<void>::from_raw(buf + used + IFREQ_NAMSIZ),
			    size_t(salen));
		if (error != 0)
			return error;
		used += len;
		space -= len;
		return 0;
	}

	int emit(const ifreq *r, int len)
	{
		if (len > space)
			return ENOSPC;
		int error = copyout(r, user_ptr<void>::from_raw(buf + used), size_t(len));
		if (error != 0)
			return error;
		used += len;
		space -= len;
		return 0;
	}
};

// The local socket address of an interface address.
int
ifa_sockaddr(const ifa *a, int af, uint8_t *out)
{
	memset(out, 0, 28);
	if (af == AF_INET) {
		out[0] = 16;
		out[1] = AF_INET;
		memcpy(out + 4, a->ifa_addr, 4);
		return 16;
	}
	if (af == AF_INET6) {
		out[0] = 28;
		out[1] = AF_INET6;
		memcpy(out + 8, a->ifa_addr, 16);
		return 28;
	}
	out[0] = 16;
	out[1] = uint8_t(af);
	memcpy(out + 2, a->ifa_addr, 14);
	return 16;
}

// The route table whose families the list shows: the socket's Internet
// control block keeps one; other sockets list every table.
bool
ifconf_table(socket *, uint16_t *)
{
	return false;
}

// Commands that would change an interface; every one is refused, but
// only after the caller's privilege, so an ordinary user learns nothing
// about which of them the system might take.
bool
ifioctl_is_set(u_long cmd)
{
	switch (cmd) {
	case SIOCSIFADDR: case SIOCSIFDSTADDR: case SIOCSIFFLAGS: case SIOCSIFBRDADDR:
	case SIOCSIFNETMASK: case SIOCSIFMETRIC: case SIOCADDMULTI: case SIOCDELMULTI:
	case SIOCSIFMTU: case SIOCSIFPHYS:
		return true;
	}
	return false;
}

// Splits a request name into its device and unit. Device names may hold
// dots (".local."), so a whole name that names a device is that device,
// and a unit is the digits after the last dot of a name whose head names
// one; any other name is split as everywhere else.
int
ifioctl_name(const char *name, ifd **d, bool *has_unit, uint32_t *unit)
{
	int len = int(strnlen(name, IFREQ_NAMSIZ));
	*has_unit = false;
	*unit = 0;
	if (len > 0 && (*d = ifd_find(name, len)) != nullptr)
		return 0;
	int dot = len - 1;
	while (dot > 0 && name[dot] != '.')
		dot--;
	if (dot > 0 && dot < len - 1) {
		uint64_t u = 0;
		int i = dot + 1;
		for (; i < len && name[i] >= '0' && name[i] <= '9' && u <= 0xffffffffu; i++)
			u = u * 10 + uint64_t(name[i] - '0');
		if (i == len && u <= 0xffffffffu && (*d = ifd_find(name, dot)) != nullptr) {
			*has_unit = true;
			*unit = uint32_t(u);
			return 0;
		}
	}
	int devlen;
	if (int error = if_fullname(name, len, &devlen, unit))
		return error;
	*d = ifd_find(name, devlen);
	if (*d == nullptr)
		return ENXIO;
	*has_unit = devlen < len && name[devlen] == '.';
	return 0;
}

uint16_t
ifioctl_flags(const ifd *d, const ifl *l)
{
	uint16_t f = 0;
	if (!(l->ifl_flags & IFF_DOWN_BITS) && !(d->ifd_ifflags & IFF_DOWN_BITS))
		f |= IFF_UP;
	if (d->ifd_devflags & IFD_RUNNING)
		f |= IFF_RUNNING;
	if (!(d->ifd_ifflags & IFF_NOMULTICAST))
		f |= IFF_MULTICAST;
	if (d->ifd_devflags & IFD_LOOPBACK)
		f |= IFF_LOOPBACK;
	else if (d->ifd_ifflags & IFF_POINTOPOINT)
		f |= IFF_PTP;
	else
		f |= IFF_BROADCAST;
	if (!(d->ifd_devflags & IFD_NOT_SIMPLEX))
		f |= IFF_SIMPLEX;
	if (d->ifd_ifflags & IFF_PROMISC)
		f |= IFF_PROMISC_Q;
	if (d->ifd_ifflags & IFF_ALLMULTI)
		f |= IFF_ALLMULTI_Q;
	return f;
}

} // namespace

int
ifconf(socket *so, u_long cmd, caddr_t data)
{
	auto *ifc = reinterpret_cast<struct ifconf *>(data);
	if (ift_lookup(&ifdevtable, 0) == nullptr)
		return ENOENT;
	// A negative space would read as a huge one below.
	if (ifc->ifc_len < 0)
		return EINVAL;
	uint16_t table = 0;
	bool one_table = ifconf_table(so, &table);
	ifconf_writer w{ifc->ifc_buf, ifc->ifc_len, 0, cmd == OSIOCGIFCONF};
	int error = 0;
	// Index 0 is ".local.", which is not listed.
	for (ifd *d = static_cast<ifd *>(ift_getnext(&ifdevtable, 0, 0));
	    d != nullptr && w.space >= IFCONF_ENTRY + 1;
	    d = static_cast<ifd *>(ift_getnext(&ifdevtable, d->ifd_index, 0))) {
		if (d->ifd_lladdr != nullptr) {
			auto *sa = static_cast<const uint8_t *>(d->ifd_lladdr);
			if ((error = w.put(d->ifd_name, sa, sa[0])) != 0)
				break;
		}
		char name[IFREQ_NAMSIZ];
		strlcpy(name, d->ifd_name, sizeof(name));
		bool unit_written = false;
		for (ifl *l = ifl_findnext(d, nullptr); l != nullptr && error == 0;
		    l = ifl_findnext(d, l)) {
			if (snprintf(name, sizeof(name), "%s.%u", d->ifd_name, l->ifl_unit) >=
			    IFREQ_NAMSIZ) {
				error = ENOMEM;
				break;
			}
			for (iff *f = l->ifl_families; f != nullptr && error == 0; f = f->iff_next) {
				if (one_table && f->iff_rtbindex != table)
					continue;
				for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
					uint8_t sa[28];
					int len = ifa_sockaddr(a, f->iff_af, sa);
					if ((error = w.put(name, sa, len)) != 0)
						break;
					unit_written = true;
				}
			}
		}
		if (error == 0 && !unit_written) {
			uint8_t empty[16] = {16};
			error = w.put(name, empty, 16);
		}
		if (error != 0)
			break;
	}
	if (error == ENOSPC)
		error = 0;	// a full buffer ends the list; it is not an error
	ifc->ifc_len = w.used;
	return error;
}

int
ifioctl(socket *so, u_long cmd, caddr_t data, thread *td)
{
	if (cmd == OSIOCGIFCONF || cmd == SIOCGIFCONF)
		return ifconf(so, cmd, data);
	// Every other command reads a whole interface request; a command
	// whose encoded size is shorter would read past the caller's copy.
	if (IOCPARM_LEN(cmd) < sizeof(ifreq))
		return EINVAL;
	auto *r = reinterpret_cast<ifreq *>(data);
	ifd *d;
	bool has_unit;
	uint32_t unit;
	if (int error = ifioctl_name(r->ifr_name, &d, &has_unit, &unit))
		return error;
	ifl *l = has_unit ? ifl_find(d, unit) : ifl_findnext(d, nullptr);
	if (l == nullptr)
		r->ifr_ifru.ifru_flags = 0;
	if (ifioctl_is_set(cmd) && td != nullptr) {
		if (int error = suser(td))
			return error;
	}
	switch (cmd) {
	case SIOCSIFFLAGS: case SIOCSIFMETRIC: case SIOCGIFMETRIC: case SIOCADDMULTI:
	case SIOCDELMULTI: case SIOCSIFMTU: case SIOCGIFMTU: case SIOCSIFPHYS:
	case SIOCGIFPHYS:
		return EOPNOTSUPP;
	case SIOCGIFFLAGS:
		if (l != nullptr)
			r->ifr_ifru.ifru_flags = ifioctl_flags(d, l);
		return 0;
	}
	pr_usrreqs *pu = so->so_proto != nullptr ? so->so_proto->pr_usrreqs : nullptr;
	if (pu == nullptr || pu->pru_control == nullptr)
		return EOPNOTSUPP;
	if (l == nullptr)
		return ENXIO;
	u_long ncmd = cmd;
	switch (cmd) {
	case SIOCSIFADDR: case SIOCSIFDSTADDR: case SIOCSIFBRDADDR: case SIOCSIFNETMASK:
		return EOPNOTSUPP;
	case OSIOCGIFADDR: ncmd = SIOCGIFADDR; break;
	case OSIOCGIFDSTADDR: ncmd = SIOCGIFDSTADDR; break;
	case OSIOCGIFBRDADDR: ncmd = SIOCGIFBRDADDR; break;
	case OSIOCGIFNETMASK: ncmd = SIOCGIFNETMASK; break;
	}
	int error = pu->pru_control(so, ncmd, data, l, td);
	if (ncmd != cmd) {
		// The old record has the family where the new one has length
		// and family bytes.
		uint16_t fam = r->ifr_ifru.ifru_addr.sa_family;
		memcpy(r->ifr_ifru.ifru_raw, &fam, 2);
	}
	return error;
}

void
ifqflush(ifqueue *q)
{
	while (mbuf *m = ifq_dequeue(q)) {
		m_freem(m);
		mtx_lock(&q->ifq_mtx);
		q->ifq_drops++;
		mtx_unlock(&q->ifq_mtx);
	}
}

} // namespace kernel
