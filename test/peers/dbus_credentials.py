#!/usr/bin/python3
"""Stand-in of the Axis camera's D-Bus credential service, on a private bus.

Starts its own dbus-daemon (Debian's dbus-daemon) in a temporary directory, prints
"READY <bus address>" as its first line, and serves on that bus the method
com.axis.HTTPConf1.VAPIXServiceAccounts1.GetCredentials(s) -> s at the object
/com/axis/HTTPConf1/VAPIXServiceAccounts1 under the name com.axis.HTTPConf1.

Modes: --answer TEXT (reply with TEXT), --error (reply with a D-Bus error), --silent
(never reply), --no-service (only the bus, no service on it). After each call it prints:

  CALL <account name as JSON>

The bus ends with this process (SIGTERM reaches the whole process group).
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

from peer_support import child_dies_with_peer

SERVICE = "com.axis.HTTPConf1"
OBJECT = "/com/axis/HTTPConf1/VAPIXServiceAccounts1"
INTERFACE = "com.axis.HTTPConf1.VAPIXServiceAccounts1"

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def start_bus(directory):
    config = os.path.join(directory, "bus.conf")
    with open(config, "w") as out:
        out.write(CONFIG % os.path.join(directory, "bus"))
    daemon = subprocess.Popen(["/usr/bin/dbus-daemon", "--config-file=" + config, "--print-address=1", "--nofork"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              preexec_fn=child_dies_with_peer())
    address = daemon.stdout.readline().strip()
    if not address:
        sys.exit("dbus-daemon did not start")
    return daemon, address


class Accounts(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, OBJECT)
        self.args = args
        self.pending = []  # silent mode keeps the reply handles alive

    @dbus.service.method(INTERFACE, in_signature="s", out_signature="s", async_callbacks=("reply", "error"))
    def GetCredentials(self, name, reply, error):
        print("CALL " + json.dumps(str(name)), flush=True)
        if self.args.error:
            error(dbus.exceptions.DBusException("no such account", name=SERVICE + ".Error.NoAccount"))
        elif self.args.silent:
            self.pending.append((reply, error))
        else:
            reply(self.args.answer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", default="svc:pa ss")
    parser.add_argument("--error", action="store_true")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--no-service", action="store_true")
    args = parser.parse_args()

    directory = tempfile.mkdtemp(prefix="dbus-peer-")
    daemon, address = start_bus(directory)
    loop = GLib.MainLoop()

    def finish(*_):
        loop.quit()

    signal.signal(signal.SIGTERM, finish)
    try:
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        if not args.no_service:
            bus.request_name(SERVICE)
            Accounts(bus, args)
        print("READY " + address, flush=True)
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, finish)
        loop.run()
    finally:
        daemon.terminate()
        daemon.wait()
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
