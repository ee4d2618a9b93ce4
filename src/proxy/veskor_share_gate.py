"""The sharing's gate inside the proxy (websockify's --auth-plugin).

A WebSocket from an address the launcher turns away (its guessing paused, or
shut out by the user) is refused here, before the proxy connects it to the
VNC server: the server takes new connections one at a time, so each one an
attacker brings there would hold up every partner. --auth-source names the
file in which the launcher keeps the address groups it turns away, one a
line: an IPv4 address, an IPv6 /64 as "2001:db8:1:2::/64", "127.0.0.0/8" for
every address of this machine, or "*" for everyone (an attack from many
addresses spent the guesses of the minute). A line "+NETWORK" (an IPv4 /24 as
"+192.0.2.0/24", an IPv6 /48, "+127.0.0.0/8") lets that one network through
although everyone else is turned away: the newest newcomer while an attack
runs; an address or /64 of it listed on its own is still turned away. Lines
"@ADDRESS" name this machine's own addresses, which count as loopback. The
list holds only what is turned away at the moment, so it stays short however
long an attack has gone on. While everyone is turned away, the gate gives
the launcher, just told of the address, a moment to let its network through
before it refuses.

The proxy forks a process for each connection. Beside that list, the
launcher keeps a named pipe, HANDLERS, on which each of those processes says
its id as it begins ("PID"), its partner's address as the gate is asked
("PID ADDRESS"), that the connection's first whole request came ("PID
!request"), and the server's verdict on the partner's password ("PID
!right" or "PID !wrong"): the launcher reads the proxy's connections when one comes,
instead of looking for new ones over and over, and learns of every address,
however short its connection, and of each guess from the connection that
made it.

The gate also has the proxy pass the partner's bytes on to the server in whole
messages only (veskor_share_messages)."""
import ipaddress
import os
import sys
import time

from websockify.auth_plugins import AuthenticationError

import veskor_share_messages


# every loopback address is the machine itself: one partner
LOOPBACK = '127.0.0.0/8'
# the whole list: every address is refused (guessing from many addresses)
EVERYONE = '*'
# marks the one network let through all the same
LET_THROUGH = '+'
# marks one of this machine's own addresses
LOCAL = '@'
# the verdicts on a password, as told to the launcher
RIGHT = '!right'
WRONG = '!wrong'
# a connection's first whole request came
REQUEST = '!request'
# the launcher's named pipe, in the list's directory
HANDLERS = 'handlers'
# the launcher's files there, one for each process whose partner may act,
# named after it with its id
ACTING = 'acting-'
# how long a connection turned away with everyone waits for the launcher to
# let its network through, and how often it looks at the list meanwhile
WAIT_FOR_TURN = 1.0
LOOK_EVERY = 0.02


def tell_of_handlers(path):
    """Each process forked from now on writes its id to the named pipe.

    A pipe that is there but cannot be opened ends the proxy's start: its
    connections would go unwatched. Without the pipe (the gate used on its
    own), nobody is told."""
    if not os.path.exists(path):
        return
    # the launcher holds the reading end: opening never waits, and a full
    # pipe costs a line, never a blocked connection
    pipe = os.open(path, os.O_WRONLY | os.O_NONBLOCK)

    def tell(word=None):
        line = b'%d\n' % os.getpid() if word is None else b'%d %s\n' % (os.getpid(), word.encode('ascii'))
        try:
            os.write(pipe, line)
        except OSError:
            pass

    os.register_at_fork(after_in_child=tell)
    return tell


def parse(text):
    address = ipaddress.ip_address(text.split('%', 1)[0])
    if address.version == 6 and address.ipv4_mapped is not None:
        address = address.ipv4_mapped
    return address


def groups_of(text, local):
    """What the launcher counts one partner as, and the network it is in:
    the same grouping as its own."""
    address = parse(text)
    if address.is_loopback or str(address) in local:
        return {LOOPBACK}
    if address.version == 4:
        return {str(address), str(ipaddress.IPv4Network((address, 24), strict=False))}
    return {str(ipaddress.IPv6Network((address, 64), strict=False)),
            str(ipaddress.IPv6Network((address, 48), strict=False))}


def client_address():
    """The partner's address, from the request handler that calls the plugin."""
    frame = sys._getframe(1)
    while frame is not None:
        handler = frame.f_locals.get('self')
        address = getattr(handler, 'client_address', None)
        if address:
            return address[0]
        frame = frame.f_back
    return None


class TurnedAway:
    def __init__(self, src=None):
        self.path = src
        self.tell = None
        # made once, in the proxy's listener, before it forks any handler
        if src:
            self.tell = tell_of_handlers(os.path.join(os.path.dirname(src), HANDLERS))
        tell = self.tell
        veskor_share_messages.install(os.path.join(os.path.dirname(src), ACTING) if src else None,
                                      (lambda right: tell(RIGHT if right else WRONG)) if tell else None,
                                      (lambda: tell(REQUEST)) if tell else None)

    def authenticate(self, headers, target_host, target_port):
        address = client_address()
        if address is None or not self.path:
            return
        if self.tell:
            self.tell(address)
        deadline = time.monotonic() + WAIT_FOR_TURN
        while True:
            try:
                with open(self.path, encoding='ascii') as listing:
                    version = os.fstat(listing.fileno())
                    lines = set(listing.read().split())
            except OSError:
                return
            local = {str(parse(line[1:])) for line in lines if line.startswith(LOCAL)}
            groups = groups_of(address, local)
            if groups & lines:
                raise AuthenticationError(response_code=403, response_msg='Forbidden')
            if EVERYONE not in lines or {LET_THROUGH + group for group in groups} & lines:
                return
            # turned away with everyone: the launcher, told of this address,
            # may yet make its network the one let through (it replaces the
            # list whole)
            if not self.tell or not self.wait_for_change(version, deadline):
                raise AuthenticationError(response_code=403, response_msg='Forbidden')

    def wait_for_change(self, version, deadline):
        """Whether the list was replaced before the deadline."""
        while time.monotonic() < deadline:
            time.sleep(LOOK_EVERY)
            try:
                now = os.stat(self.path)
            except OSError:
                return True
            if (now.st_ino, now.st_mtime_ns) != (version.st_ino, version.st_mtime_ns):
                return True
        return False
