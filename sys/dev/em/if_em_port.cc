// What em does for the router's interface model: interface set-up at
// attach, the late attach that names and starts the ports, the output,
// statistics and multicast-filter methods, receive modes, link-change
// reports and the transmit watchdog's once-a-second countdown.

#include "dev/em/if_em.h"
#include "dev/pci/pcivar.h"
#include "net/bpf/bpfdesc.h"
#include "net/ether/if_ether.h"
#include "netinet/in_arp.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

int em_in_diags;

namespace {

constexpr uint32_t EM_SNDQ_BYTES = 12500000;
constexpr uint32_t EM_SNDQ_PACKETS_MAX = 41666;

// Received frames go to the model device's input method (the Ethernet
// layer's); while there is none they are counted and given back.
void
em_input_to_model(em_ifd *ifdp, mbuf *m)
{
	adapter *a = em_adapter_of(ifdp);
	if (a->in_model && a->ifd_model.ifd_input != nullptr) {
		(void)a->ifd_model.ifd_input(&a->ifd_model, m);
		return;
	}
	ifdp->ifd_iqdrops++;
	m_freem(m);
}

em_iftimer *em_iftimers;
callout em_iftimer_callout;
bool em_iftimer_started;

// The interface slow timer: once a second every armed countdown runs
// down, and the watchdog of one that reaches 0 is called.
void
em_iftimer_tick(void *)
{
	for (em_iftimer *t = em_iftimers; t != nullptr; t = t->next) {
		if (t->countdown == 0)
			continue;
		if (--t->countdown == 0) {
			for (adapter *a = em_adapter_list; a != nullptr; a = a->next) {
				if (&a->iftimer == t)
					t->func(&a->ifd);
			}
		}
	}
	callout_reset(&em_iftimer_callout, hz, em_iftimer_tick, nullptr);
}

void
em_iftimer_add(em_iftimer *t)
{
	em_iftimer_remove(t);
	t->next = em_iftimers;
	em_iftimers = t;
	if (!em_iftimer_started) {
		callout_init(&em_iftimer_callout, 1);
		callout_reset(&em_iftimer_callout, hz, em_iftimer_tick, nullptr);
		em_iftimer_started = true;
	}
}

} // namespace

void
em_iftimer_remove(em_iftimer *t)
{
	for (em_iftimer **pp = &em_iftimers; *pp != nullptr; pp = &(*pp)->next) {
		if (*pp == t) {
			*pp = t->next;
			t->next = nullptr;
			return;
		}
	}
}

bool
em_iftimer_registered(const em_iftimer *t)
{
	for (const em_iftimer *o = em_iftimers; o != nullptr; o = o->next)
		if (o == t)
			return true;
	return false;
}

namespace {

void
em_shutdown_event(adapter *a, int)
{
	(void)em_shutdown(a->dev);
}

void
em_diags(adapter *a)
{
	if (!(a->ifd.ifd_down_reason & IFD_DOWN_LINK))
		em_ifd_change(a, IFD_CHANGE_LINK | IFD_CHANGE_FLAGS);
}

void
em_late_attaches(void *)
{
	// Without a slot map every adapter keeps its bus unit, in list order;
	// with one, only the ports the chassis enabled become interfaces, with
	// the map's units.
	const re_slot_map *map = this_re != nullptr ? this_re->em_map : nullptr;
	for (adapter *a = em_adapter_list; a != nullptr; a = a->next) {
		if (map == nullptr) {
			em_late_attach(a, a->unit);
			continue;
		}
		int unit = em_slot_map_unit(map, uint8_t(pci_get_bus(a->dev)),
		    uint8_t(pci_get_slot(a->dev)), uint8_t(pci_get_function(a->dev)));
		if (unit >= 0)
			em_late_attach(a, unit);
	}
}

} // namespace

int
em_slot_map_unit(const re_slot_map *map, uint8_t bus, uint8_t slot, uint8_t function)
{
	for (const re_slot_map *e = map; e != nullptr && e->location != RE_SLOT_MAP_END; e++)
		if (e->bus == bus && e->slot == slot && e->function == function && e->enable != 0)
			return e->unit;
	return -1;
}

SYSINIT(em_late_attaches, SI_SUB_LATE_ATTACH, SI_ORDER_ANY, em_late_attaches, nullptr);

// Frames go to the capture attach point of the port's model device while
// a descriptor listens there (direction 1 received, 0 sent).
void
em_bpf_tap(adapter *a, mbuf *m, int direction)
{
	if (a->in_model && a->ifd_model.ifd_bpf != nullptr)
		bpf_ifdmtap(&a->ifd_model, m, uint16_t(direction));
}

// The Ethernet diagnostics engine's receive hook: in a diagnostics mode
// it takes every frame, so that nothing reaches the interface model.
bool
em_diag_recv(adapter *a, mbuf *m)
{
	if (a->diag.lock == nullptr)
		return false;	// not late-attached: no diagnostics
	return fxp_diag_recv(a, &a->diag, &em_diag_callbacks, m) != 0;
}

void
em_ifd_change(adapter *a, uint32_t mask)
{
	// The console line keeps the report visible on a verbose boot.
	if (bootverbose)
		printf("%s: ifd change %#x\n", a->ifd.ifd_name, mask);
	if (a->in_model)
		em_ifd_model_change(&a->ifd_model, &a->ifd, mask);
}

// The model's output method: its record is the adapter's first member.
int
em_model_output(kernel::ifd *d, mbuf *m)
{
	return em_devoutput(&reinterpret_cast<adapter *>(d)->ifd, m);
}

// A whole group address takes its hash bit, a shorter prefix every
// multicast frame.
static void
em_program_group(em_hw *hw, int plen, const uint8_t *addr)
{
	if (plen >= 48)
		em_mta_set(hw, em_hash_mc_addr(hw, addr));
	else
		em_write_reg(hw, E1000_RCTL, em_read_reg(hw, E1000_RCTL) | E1000_RCTL_MPE);
}

void
em_program_groups(em_hw *hw, const i802_filter *f)
{
	if (f == nullptr)
		return;
	// Broadcast frames need no table bit; a length-0 entry covers every
	// group, as it does when it is joined.
	for (const i802_entry *e = f->root; e != nullptr; e = e->next)
		if (!(e->flags & I802FF_BCAST) && (e->len == 0 || (e->flags & I802FF_MCAST)))
			em_program_group(hw, e->len, e->addr);
}

// The model's multicast filter. Deletes keep the bits (other groups may
// share them); the layers above filter by membership.
static int
em_model_mfilter(kernel::ifd *d, const void *rq, int op)
{
	auto *r = static_cast<const arp_mfilter_req *>(rq);
	if (op != 1 || r == nullptr || r->addr == nullptr)
		return 0;
	adapter *a = reinterpret_cast<adapter *>(d);
	bool held = mtx_owned(&a->mtx);
	if (!held)
		mtx_lock(&a->mtx);
	em_program_group(&a->hw, r->plen, r->addr);
	if (!held)
		mtx_unlock(&a->mtx);
	return 0;
}

void
em_join_interface_model(adapter *a)
{
	if (a->ifd.ifd_input == nullptr)
		a->ifd.ifd_input = em_input_to_model;
	a->ifd.ifd_mtu = ETHER_MAX_FRAME;
	kernel::ifd *d = &a->ifd_model;
	strlcpy(d->ifd_name, a->ifd.ifd_name, sizeof(d->ifd_name));
	d->ifd_index = a->ifd.ifd_index;
	d->ifd_fpc = a->ifd.ifd_fpc_slot;
	d->ifd_picslot = 0;
	d->ifd_ifflags = a->ifd.ifd_down_reason;
	d->ifd_devflags = a->ifd.ifd_flags;
	d->ifd_m.output = em_model_output;
	d->ifd_m.ifdconfig = em_model_ifdconfig;
	d->ifd_m.mfilter = em_model_mfilter;
	int error = ether_ifattach(d, a->ifd.ifd_lladdr, a->ifd.ifd_hwaddr);
	if (error != 0) {
		printf("%s: interface model attach failed, error %d\n", d->ifd_name, error);
		d->ifd_index = 0;
		return;
	}
	a->ifd.ifd_index = d->ifd_index;
	a->in_model = true;
}

void
em_leave_interface_model(adapter *a)
{
	if (!a->in_model)
		return;
	a->in_model = false;
	ifd_detach(&a->ifd_model);
	ether_ifdetach(&a->ifd_model);
}

void
em_setup_interface(device_t, adapter *a)
{
	em_ifd *i = &a->ifd;
	snprintf(i->ifd_name, sizeof(i->ifd_name), "em%d", a->unit);
	i->ifd_down_reason = IFD_DOWN_LINK | IFD_DOWN_ADMIN;
	i->ifd_mtu = 1500;
	i->ifd_output = em_devoutput;
	i->ifd_softc = a;
	i->ifd_flags |= IFD_UP;
	i->ifd_stat = em_stat;
	i->ifd_mfilter = em_mfilter;
	i->ifd_fpc_slot = 255;
	i->ifd_speed = 0;
	i->ifd_duplex = 0;
	i->ifd_media_flags = 0;
	mtx_init(&i->ifd_snd.ifq_mtx, "fxp_snd_q", nullptr, MTX_DEF);
	if (a->unit < 2)
		i->ifd_index = uint16_t(a->unit + 8);
	i->ifd_snd.ifq_maxlen = EM_SNDQ_BYTES;
	uint32_t packets = uint32_t(nmbufs / 4);
	i->ifd_snd.ifq_maxpackets = packets > EM_SNDQ_PACKETS_MAX ? EM_SNDQ_PACKETS_MAX : packets;
}

void
em_late_attach(adapter *a, int unit)
{
	mtx_lock(&a->mtx);
	snprintf(a->ifd.ifd_name, sizeof(a->ifd.ifd_name), "em%d", unit);
	if (re_has_feature(RE_F_PLATFORM_MAC)) {
		// The platform owns the internal ports' addresses; one it cannot
		// form leaves the port with the zero address rather than the
		// EEPROM's.
		bzero(a->hw.perm_mac_addr, 6);
		if (vlx_form_re_mac_addr(a->ifd.ifd_name, a->hw.perm_mac_addr) == 0)
			printf("%s: Unable to form MAC address !\n", a->ifd.ifd_name);
		bcopy(a->hw.perm_mac_addr, a->hw.mac_addr, 6);
	}
	bcopy(a->hw.mac_addr, a->ifd.ifd_lladdr, 6);
	bcopy(a->ifd.ifd_lladdr, a->ifd.ifd_hwaddr, 6);
	const uint8_t *e = a->ifd.ifd_lladdr;
	printf("%s: bus=%u, device=%u, func=%u, Ethernet address "
	    "%02x:%02x:%02x:%02x:%02x:%02x\n", a->ifd.ifd_name, pci_get_bus(a->dev),
	    pci_get_slot(a->dev), pci_get_function(a->dev), e[0], e[1], e[2], e[3], e[4], e[5]);
	em_join_interface_model(a);
	a->iftimer.func = em_watchdog;
	a->iftimer.ifd_index = a->ifd.ifd_index;
	em_iftimer_add(&a->iftimer);
	a->shutdown_tag = EVENTHANDLER_REGISTER(shutdown_post_sync, em_shutdown_event, a, 20000);
	mtx_unlock(&a->mtx);
	em_init(a);
	em_diags(a);
	em_diag_attach(a, unit);
	a->late_attached = 1;
}

int
em_devoutput(em_ifd *ifdp, mbuf *m)
{
	adapter *a = em_adapter_of(ifdp);
	mtx_lock(&a->mtx);
	if (em_in_diags || em_diag_active(a)) {
		mtx_unlock(&a->mtx);
		m_freem(m);
		return EBUSY;
	}
	if (ifdp->ifd_flags & IFD_RUNNING)
		em_start_locked(ifdp);
	if (int error = ifd_sndq_admit(ifdp, m); error != 0) {
		mtx_unlock(&a->mtx);
		return error;
	}
	if (ifdp->ifd_flags & IFD_RUNNING)
		em_start_locked(ifdp);
	mtx_unlock(&a->mtx);
	return 0;
}

int
em_stat(em_ifd *ifdp, int kind)
{
	em_update_stats_counters(em_adapter_of(ifdp));
	return kind == 6 ? 0 : -1;
}

int
em_mfilter(em_ifd *)
{
	return 0;
}

void
em_set_promisc(adapter *a)
{
	uint32_t rctl = em_read_reg(&a->hw, E1000_RCTL);
	if (a->ifd.ifd_down_reason & IFD_DOWN_PROMISC) {
		em_write_reg(&a->hw, E1000_RCTL, rctl | E1000_RCTL_UPE | E1000_RCTL_MPE);
		em_write_reg(&a->hw, E1000_CTRL, em_read_reg(&a->hw, E1000_CTRL) & ~E1000_CTRL_VME);
		a->em_insert_vlan_header = 1;
	} else {
		if (a->ifd.ifd_down_reason & IFD_DOWN_ALLMULTI)
			em_write_reg(&a->hw, E1000_RCTL, (rctl & ~E1000_RCTL_UPE) | E1000_RCTL_MPE);
		a->em_insert_vlan_header = 0;
	}
}

void
em_disable_promisc(adapter *a)
{
	uint32_t rctl = em_read_reg(&a->hw, E1000_RCTL);
	em_write_reg(&a->hw, E1000_RCTL, rctl & ~(E1000_RCTL_UPE | E1000_RCTL_MPE));
	em_enable_vlans(a);
	a->em_insert_vlan_header = 0;
}

void
em_tnp_neighbor_delete(void *arg)
{
	// TNP neighbours exist only once the forwarding-engine peers and a
	// TNP chassis identity are in the system; without them there is
	// nothing to delete.
	(void)arg;
}

} // namespace kernel
