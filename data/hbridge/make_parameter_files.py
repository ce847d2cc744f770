#!/usr/bin/env python3
"""Writes 58207.sql and 58207.csv, the H-bridge module's parameter list in its two forms, from the
one table below. Run it after changing the table and commit all three files; the build turns
58207.sql into 58207.db."""
import csv
import json
import pathlib

HERE = pathlib.Path(__file__).resolve().parent

SPACES = {0: "SPN", 128: "Info", 129: "Device", 130: "Faults", 201: "Port 1", 202: "Port 2",
          203: "Port 3", 204: "Port 4", 255: "Diagnostics"}
LEVELS = {0: "Everybody", 5: "OEM", 6: "Manufacturer", 7: "Engineering", 255: "Nobody"}

EVERYBODY, OEM, MANUFACTURER, NOBODY = 0, 5, 6, 255


def p(space, obj, friendly, name, typ, *, persistent=0, read=EVERYBODY, write=OEM, default=None,
      lo=None, hi=None, scale=None, offset=None, units=None, choices=None, description=None,
      notes=None, supported=1, db_default=None):
    """One parameter. `choices` is a list of value-list lines as the text form writes them;
    db_default overrides what the database row holds (a text the reader must take as no value)."""
    return dict(space=space, obj=obj, friendly=friendly, name=name, type=typ,
                persistent=persistent, read=read, write=write, default=default, lo=lo, hi=hi,
                scale=scale, offset=offset, units=units, choices=choices or [],
                description=description, notes=notes, supported=supported,
                db_default=db_default)


def expand(lines):
    """Value-list lines → {raw: label}, as the module's documentation defines them."""
    table = {}
    for line in lines:
        number, label = line.split(":", 1)
        if "-" in number:
            a, b = (int(x) for x in number.split("-"))
            for v in range(a, b + 1):
                table[v] = f"{label} ({v})"
        else:
            table[int(number)] = label.strip()
    return table


ROWS = []
add = ROWS.append

# Identification texts.
for obj, (friendly, name, typ, desc) in enumerate([
        ("Product name", "product_name", "STRING32", "Product name as programmed at production"),
        ("Part number", "part_number", "STRING16", "Manufacturer part number"),
        ("Serial number", "serial_number", "STRING16", "Unit serial number"),
        ("Hardware revision", "hw_revision", "STRING8", "Printed circuit board revision"),
        ("Software version", "sw_version", "STRING16", "Application software version"),
        ("Boot loader version", "bl_version", "STRING16", "Boot loader software version"),
        ("Production date", "production_date", "STRING16", "Date of manufacture, YYYY-MM-DD")]):
    add(p(128, obj, friendly, name, typ, write=NOBODY, description=desc))
add(p(128, 7, "Device label", "device_label", "STRING32", persistent=1, write=EVERYBODY,
      description="Free text to tell modules apart, e.g. the machine position",
      notes="Shown in the device list", db_default="none"))
add(p(128, 8, "Customer data", "customer_data", "STRING64", persistent=1, supported=0,
      description="Reserved for customer use"))

# Device settings.
add(p(129, 0, "Source address", "source_address", "UINT8", persistent=1, default=208, lo=0, hi=253,
      scale=1.0, offset=0.0, description="J1939 source address the module claims at start-up",
      notes="Takes effect after a restart"))
add(p(129, 1, "CAN bit rate", "can_bitrate", "UINT8", persistent=1, default=1, lo=0, hi=3,
      choices=["0:125 kbit/s", "1:250 kbit/s", "2:500 kbit/s", "3:1 Mbit/s"],
      description="Bit rate of the CAN interface"))
add(p(129, 2, "Command timeout", "command_timeout", "UINT16", persistent=1, default=500, lo=0,
      hi=10000, scale=0.001, offset=0.0, units="s",
      description="Outputs stop when no control message arrives for this long; 0 disables"))
add(p(129, 3, "Control source address", "control_sa", "UINT8", persistent=1, default=255, lo=0,
      hi=255, choices=["0-253:Address", "254:Null address", "255:Any source"],
      description="Source address whose control messages are accepted"))
add(p(129, 4, "Supply low limit", "vbat_low", "UINT16", persistent=1, default=900, lo=600,
      hi=3600, scale=0.01, offset=0.0, units="V", description="Supply voltage warning threshold, low"))
add(p(129, 5, "Supply high limit", "vbat_high", "UINT16", persistent=1, default=3200, lo=600,
      hi=3600, scale=0.01, offset=0.0, units="V", description="Supply voltage warning threshold, high"))
add(p(129, 6, "Total current limit", "total_current_limit", "UINT16", persistent=1, default=800,
      lo=0, hi=1000, scale=0.1, offset=0.0, units="A",
      description="All outputs are switched off above this total current"))
add(p(129, 7, "Status interval", "status_interval", "UINT16", persistent=1, default=100, lo=10,
      hi=1000, scale=1.0, offset=0.0, units="ms", description="Transmit interval of the status messages"))
add(p(129, 8, "Temperature interval", "temperature_interval", "UINT16", persistent=1, default=1000,
      lo=100, hi=10000, scale=1.0, offset=0.0, units="ms",
      description="Transmit interval of the temperature message"))
add(p(129, 9, "Restore defaults", "restore_defaults", "BOOL", default=0,
      description="Restore every setting to its default at the next start"))
add(p(129, 10, "Arbitrary address capable", "aac", "BOOL", persistent=1, default=1,
      write=MANUFACTURER, description="Claim another address when the configured one is taken"))
add(p(129, 11, "Event log size", "event_log_size", "UINT32", persistent=1, default=4096, lo=0,
      hi=65536, scale=1.0, offset=0.0, units="bytes", write=MANUFACTURER,
      description="Memory reserved for the event log"))
add(p(129, 12, "Overtemperature limit", "overtemp_limit", "UINT8", persistent=1, default=165,
      lo=100, hi=190, scale=1.0, offset=-40.0, units="°C",
      description="Outputs are switched off above this board temperature"))
add(p(129, 13, "Heartbeat period", "heartbeat_period", "UINT16", persistent=1, default=0,
      scale=1.0, offset=0.0, units="ms", supported=0, description="Not used by this module"))

# Port pages.
for port in range(1, 5):
    s = 200 + port
    add(p(s, 0, "Port mode", "mode", "UINT8", persistent=1, default=1, lo=0, hi=3,
          choices=["0:Disabled", "1:H-bridge", "2:Two high-side outputs", "3:Two low-side outputs"],
          description=f"Operating mode of port {port}"))
    add(p(s, 1, "Current limit", "current_limit", "UINT16", persistent=1, default=2500, lo=0,
          hi=3000, scale=0.01, offset=0.0, units="A", description="Output current limit"))
    add(p(s, 2, "Overcurrent trip time", "trip_time", "UINT16", persistent=1, default=50, lo=1,
          hi=5000, scale=1.0, offset=0.0, units="ms",
          description="Time above the current limit before the output trips"))
    add(p(s, 3, "Ramp up time", "ramp_up", "UINT16", persistent=1, default=200, lo=0, hi=10000,
          scale=1.0, offset=0.0, units="ms", description="Time to ramp from 0 to 100 % duty cycle"))
    add(p(s, 4, "Ramp down time", "ramp_down", "UINT16", persistent=1, default=100, lo=0,
          hi=10000, scale=1.0, offset=0.0, units="ms", description="Time to ramp from 100 % to 0 duty cycle"))
    add(p(s, 5, "PWM frequency", "pwm_frequency", "UINT16", persistent=1, default=2000, lo=10,
          hi=2500, scale=10.0, offset=0.0, units="Hz", description="Switching frequency of the output stage"))
    add(p(s, 6, "Minimum duty cycle", "duty_min", "UINT16", persistent=1, default=0, lo=0,
          hi=1000, scale=0.1, offset=0.0, units="%", description="Smallest duty cycle applied when on"))
    add(p(s, 7, "Maximum duty cycle", "duty_max", "UINT16", persistent=1, default=1000, lo=0,
          hi=1000, scale=0.1, offset=0.0, units="%", description="Largest duty cycle applied"))
    add(p(s, 8, "Invert direction", "invert", "BOOL", persistent=1, default=0,
          description="Swap forward and reverse"))
    add(p(s, 9, "Limit switch stops output", "limit_stop", "BOOL", persistent=1, default=1,
          description="Stop the output while the limit switch is closed"))
    add(p(s, 10, "Stop action", "stop_action", "BOOL", persistent=1, default=0,
          choices=["0:Coast", "1:Brake"], description="What the bridge does when commanded to stop"))
    add(p(s, 11, "Limit switch polarity", "limit_polarity", "UINT8", persistent=1, default=0,
          lo=0, hi=1, choices=["0:Normally open", "1:Normally closed"],
          description="Contact type of the limit switch"))
    add(p(s, 12, "Port label", "label", "STRING16", persistent=1, write=EVERYBODY,
          description="Free text naming the load on this port"))
    add(p(s, 13, "Current sense gain", "sense_gain", "UINT16", persistent=1, default=1000,
          scale=0.001, offset=0.0, write=MANUFACTURER, supported=0,
          description="Factory calibration of the current sense amplifier"))

# Fault history: object 0 is the most recent fault.
for obj in range(35):
    add(p(130, obj, f"Fault {obj}", f"fault_{obj}", "FAULT", write=NOBODY,
          description="Most recent fault" if obj == 0 else f"Recorded fault, {obj} before the most recent"))

# Diagnostic counters.
counters = [("Power-on count", "power_on_count", "UINT32", None, None, None, "Number of starts"),
            ("Operating time", "operating_time", "UINT32", 1.0, 0.0, "s", "Time powered"),
            ("Bus-off count", "bus_off_count", "UINT16", None, None, None, "CAN bus-off events"),
            ("Watchdog resets", "watchdog_resets", "UINT16", None, None, None, "Resets by the watchdog timer")]
counters += [(f"Port {n} trips", f"trips_{n}", "UINT16", None, None, None, f"Overcurrent trips of port {n}")
             for n in range(1, 5)]
counters += [("Overtemperature events", "overtemp_events", "UINT16", None, None, None,
              "Times the overtemperature limit was reached"),
             ("Peak supply voltage", "vbat_peak", "UINT16", 0.001, 0.0, "V", "Highest supply voltage measured"),
             ("Peak board temperature", "temp_peak", "UINT8", 1.0, -40.0, "°C", "Highest board temperature measured")]
for obj, (friendly, name, typ, scale, offset, units, desc) in enumerate(counters):
    add(p(255, obj, friendly, name, typ, write=NOBODY, scale=scale, offset=offset, units=units,
          description=desc))
add(p(255, len(counters), "Flash write count", "flash_writes", "UINT32", write=NOBODY, supported=0,
      description="Writes to the settings flash"))

# Objects addressed by their J1939 SPN.
add(p(0, 234, "Software identification", "spn_234", "STRING32", write=NOBODY,
      description="SPN 234, as in the software identification message"))
add(p(0, 588, "Serial number (SPN)", "spn_588", "STRING16", write=NOBODY, description="SPN 588"))
add(p(0, 2902, "ECU part number", "spn_2902", "STRING16", write=NOBODY, description="SPN 2902"))
add(p(0, 1634, "Calibration identification", "spn_1634", "STRING16", write=NOBODY, supported=0,
      description="SPN 1634"))


def sql_literal(v):
    if v is None:
        return "NULL"
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, int):
        return str(v)
    return "'" + str(v).replace("'", "''") + "'"


def write_sql():
    lines = ["-- Parameter list of the 58207 H-bridge module. Written by make_parameter_files.py.",
             "BEGIN;",
             "CREATE TABLE parameter (",
             "  friendly_name TEXT, name TEXT, persistent INTEGER, type TEXT, space INTEGER,",
             "  object INTEGER, read_access INTEGER, write_access INTEGER, datadefault INTEGER,",
             "  datamin INTEGER, datamax INTEGER, scale REAL, offset REAL, units TEXT, choices TEXT,",
             "  description TEXT, supported INTEGER);"]
    for r in ROWS:
        choices = json.dumps({str(k): v for k, v in expand(r["choices"]).items()}, ensure_ascii=False)
        values = [r["friendly"], r["name"], r["persistent"], r["type"],
                  r["space"], r["obj"], r["read"],
                  r["write"], r["db_default"] if r["db_default"] is not None else r["default"],
                  r["lo"], r["hi"], r["scale"], r["offset"], r["units"], choices,
                  r["description"], r["supported"]]
        lines.append("INSERT INTO parameter VALUES (" + ", ".join(sql_literal(v) for v in values) + ");")
    lines.append("COMMIT;")
    (HERE / "58207.sql").write_text("\n".join(lines) + "\n", encoding="utf-8")


def physical(r, key):
    if r[key] is None or r["scale"] is None or r["offset"] is None:
        return ""
    return f"{r[key] * r['scale'] + r['offset']:g}"


def write_csv():
    heading = ["Name", "Persistence", "Type", "Space", "Object", "Read access", "Write access",
               "Default", "Minimum", "Maximum", "Scale", "Offset", "Units", "Default (physical)",
               "Minimum (physical)", "Maximum (physical)", "Values", "Description", "Notes", "Support"]
    with open(HERE / "58207.csv", "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, delimiter="\t", quotechar='"', lineterminator="\r\n")
        w.writerow(heading)
        for r in ROWS:
            def num(v):
                return "" if v is None else repr(v) if isinstance(v, float) else str(v)
            w.writerow([r["friendly"], "Persistent" if r["persistent"] else "Volatile", r["type"],
                        f"{r['space']}:{SPACES[r['space']]}", r["obj"],
                        f"{r['read']}:{LEVELS[r['read']]}", f"{r['write']}:{LEVELS[r['write']]}",
                        num(r["default"]), num(r["lo"]), num(r["hi"]), num(r["scale"]),
                        num(r["offset"]), r["units"] or "", physical(r, "default"),
                        physical(r, "lo"), physical(r, "hi"), "\n".join(r["choices"]),
                        r["description"] or "", r["notes"] or "",
                        "Supported" if r["supported"] else "Not supported"])


if __name__ == "__main__":
    # Both forms list the objects by space, then object, the order the database reader returns.
    ROWS.sort(key=lambda r: (r["space"], r["obj"]))
    write_sql()
    write_csv()
