#!/usr/bin/env python3
"""Fidelity: the same machine on OVMF and in qvsim must leave the same boot variables.

    fidelity.py RUN_DIR --qvsim QVSIM --scenario tests/qemu/fidelity.toml
        [--ovmf tests/qemu/ovmf.sh --fw FWDIR --tool qvovmf-scenario --usb IMAGE]

With --ovmf the OVMF run is made first (ovmf.sh test, which must pass); without it RUN_DIR must hold
one already.

RUN_DIR is an OVMF run of the scenario that has been booted (ovmf.sh test ... --disk usb:...). Its
debugcon.log holds the variables as bytes: "var firmware ..." on the run's first boot, before any
driver of ours; "var installer ..." right after the boot order core's start work (the triggers
installer prints them); "var drivers ..." when the result application runs. OVMF's own boot options
are part of the machine, so the qvsim copy of the scenario starts with them as [[variables]]; qvsim
then boots it, and BootOrder, QV_UefiBootOrder and every Boot#### our drivers wrote must be
byte-identical to the installer's dump.

The installer's dump, not the last one: after the driver options OVMF's own boot manager rewrites
BootOrder (it puts the options of devices with a QEMU boot index first, in boot index order, and
adds its own options back). That is OVMF's behaviour, not our drivers', and it is shown, not
compared. OVMF must then have booted the first option of BootOrder as it stood, and that option
must be one our drivers wrote and must start the run's result application (the ESP's loader).
Exit status 0 when all holds; every difference is printed.
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys

GLOBAL = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
QV = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"
BOOT_OPTION = re.compile(r"^Boot[0-9A-F]{4}$")


def read_markers(log):
    """{when: {(name, guid): (attributes, bytes)}} from the var and var-data markers."""
    stores = {}
    sizes = {}
    chunks = {}
    for line in log.read_bytes().decode("ascii", "replace").splitlines():
        fields = line.split(" ")
        if len(fields) == 7 and fields[:2] == ["qv-ovmf:", "var"]:
            _, _, when, name, guid, attributes, size = fields
            stores.setdefault(when, {})
            sizes[(when, name)] = (guid, int(attributes, 16), int(size))
            chunks[(when, name)] = {}
        elif len(fields) == 6 and fields[:2] == ["qv-ovmf:", "var-data"]:
            _, _, when, name, offset, data = fields
            chunks[(when, name)][int(offset)] = bytes.fromhex(data)
    for (when, name), (guid, attributes, size) in sizes.items():
        data = b"".join(chunk for _, chunk in sorted(chunks[(when, name)].items()))
        if len(data) != size:
            sys.exit(f"fidelity: {when} {name}: {len(data)} bytes of {size} in the log")
        stores[when][(name, guid)] = (attributes, data)
    return stores


def qvsim_scenario(base, firmware):
    """The base scenario with OVMF's own options as the initial store."""
    lines = [base.rstrip("\n"), "", "# OVMF's own boot variables, as its first boot made them."]
    for (name, guid), (attributes, data) in sorted(firmware.items()):
        lines += ["[[variables]]", f'name = "{name}"', f'guid = "{guid}"', f"attributes = {attributes}",
                  f'hex = "{data.hex()}"', ""]
    return "\n".join(lines)


def run_qvsim(qvsim, scenario, run_dir):
    state = run_dir / "qvsim-state"
    report = run_dir / "qvsim.json"
    subprocess.run(["rm", "-rf", str(state)], check=True)
    result = subprocess.run([qvsim, "run", str(scenario), "--state", str(state), "--json", str(report)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    (run_dir / "qvsim.out").write_text(result.stdout)
    if not report.exists():
        sys.exit(f"fidelity: qvsim wrote no report (status {result.returncode}):\n{result.stdout[-2000:]}")
    store = {}
    for variable in json.loads(report.read_text())["variables"]:
        store[(variable["name"], variable["guid"])] = (variable["attributes"], bytes.fromhex(variable["data"]))
    return store


def compared_names(firmware, ovmf, qvsim):
    """BootOrder, QV_UefiBootOrder and every Boot#### our drivers wrote in either world."""
    names = {("BootOrder", GLOBAL), ("QV_UefiBootOrder", QV)}
    for store in (ovmf, qvsim):
        for key, value in store.items():
            if key[1] == GLOBAL and BOOT_OPTION.match(key[0]) and firmware.get(key) != value:
                names.add(key)
    return sorted(names)


def order_text(data):
    return ",".join(f"{int.from_bytes(data[i:i + 2], 'little'):04X}" for i in range(0, len(data) - 1, 2))


def first_option_booted(log, boot_order, ours):
    """OVMF started the first option of BootOrder, one of ours, and it started the result application."""
    if len(boot_order) < 2:
        return "BootOrder is empty"
    number = int.from_bytes(boot_order[:2], "little")
    first = f"Boot{number:04X}"
    if number not in ours:
        return f"{first}, first in BootOrder, is not an option our drivers wrote"
    text = log.read_bytes().decode("ascii", "replace")
    at = text.find(f'BdsDxe: starting {first} ')
    if at < 0:
        return f"OVMF never started {first}, the first option of our BootOrder"
    if "qv-ovmf: result started" not in text[at:]:
        return f"{first} did not start the result application"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("run_dir", type=pathlib.Path)
    parser.add_argument("--qvsim", required=True)
    parser.add_argument("--scenario", required=True, type=pathlib.Path)
    parser.add_argument("--ovmf", help="ovmf.sh, to make the OVMF run first")
    parser.add_argument("--fw")
    parser.add_argument("--tool")
    parser.add_argument("--usb")
    parser.add_argument("--timeout", default="150")
    args = parser.parse_args()
    if args.ovmf:
        command = [args.ovmf, "test", str(args.run_dir), "--fw", args.fw, "--scenario", str(args.scenario),
                   "--tool", args.tool, "--disk", f"usb:{args.usb}", "--timeout", args.timeout]
        if subprocess.run(command).returncode != 0:
            print("fidelity: FAIL, the OVMF run did not pass")
            return 1
    log = args.run_dir / "debugcon.log"
    if not log.exists():
        sys.exit(f"fidelity: {log} is missing (boot the OVMF run first)")
    stores = read_markers(log)
    if any(when not in stores for when in ("firmware", "installer", "drivers")):
        sys.exit("fidelity: the OVMF run printed no variables before, at and after the start work")
    firmware, ovmf, final = stores["firmware"], stores["installer"], stores["drivers"]
    scenario = args.run_dir / "fidelity-qvsim.toml"
    scenario.write_text(qvsim_scenario(args.scenario.read_text(), firmware))
    qvsim = run_qvsim(args.qvsim, scenario, args.run_dir)
    failed = 0
    for key in compared_names(firmware, ovmf, qvsim):
        name = f"{key[0]} ({key[1]})"
        a, b = ovmf.get(key), qvsim.get(key)
        if a == b and a is not None:
            print(f"fidelity: same {name}: {len(a[1])} bytes")
            continue
        failed += 1
        print(f"fidelity: DIFFERENT {name}")
        print(f"  OVMF  {'absent' if a is None else f'attributes {a[0]:#x} {a[1].hex()}'}")
        print(f"  qvsim {'absent' if b is None else f'attributes {b[0]:#x} {b[1].hex()}'}")
    ours = {int(key[0][4:], 16) for key in compared_names(firmware, ovmf, qvsim) if BOOT_OPTION.match(key[0])}
    boot_order = final.get(("BootOrder", GLOBAL), (0, b""))[1]
    print(f"fidelity: BootOrder after OVMF's boot manager: {order_text(boot_order)} "
          f"(our drivers wrote {order_text(ovmf.get(('BootOrder', GLOBAL), (0, b''))[1])})")
    problem = first_option_booted(log, boot_order, ours)
    if problem:
        failed += 1
        print(f"fidelity: {problem}")
    print(f"fidelity: {'PASS' if failed == 0 else f'FAIL, {failed} differences'}")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
