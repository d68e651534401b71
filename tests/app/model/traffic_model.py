#!/usr/bin/env python3
"""Traffic of Squid native logs per bucket of the local clock, counted without
the program: the reference the traffic series is held to.

usage: traffic_model.py [--each] LOG...   (TZ names the zone)

A line counts when it has five fields or more and its first and fifth are
numbers: the time is the whole seconds of the first, the bytes the fifth, and
a result (the fourth field before "/") containing HIT is a cache hit.

Prints, sorted:
  bucket UNIT KEY START REQUESTS BYTES HITS  per unit (minute, hour, day,
                                            week), one per bucket holding lines
  heat WEEKDAY HOUR REQUESTS BYTES HITS  one per hour of the week holding lines
  total REQUESTS BYTES HITS FIRST LAST
--each counts each log alone, each after a line "log PATH".
KEY is the local minute or hour with its offset ("2025-10-26T02:00+02:00"),
or the local date of the day or of the week's Monday; START is the first UTC
second of a day or week bucket (its local midnight) and - for the others.
"""
import collections
import datetime
import os
import sys
import zoneinfo


UNITS = ("minute", "hour", "day", "week")


def offset_text(delta):
    seconds = int(delta.total_seconds())
    sign = "-" if seconds < 0 else "+"
    seconds = abs(seconds)
    return "%s%02d:%02d" % (sign, seconds // 3600, seconds % 3600 // 60)


def midnight_utc(date, zone):
    # fold=0: a midnight the clock skips maps as the clock before the change
    # shows it, which is the moment of the change itself.
    return int(datetime.datetime(date.year, date.month, date.day, tzinfo=zone).timestamp())


def count(paths, zone):
    buckets = collections.defaultdict(lambda: [0, 0, 0])
    starts = {}
    heat = collections.defaultdict(lambda: [0, 0, 0])
    total = [0, 0, 0]
    first = last = None
    for path in paths:
        with open(path, "rb") as f:
            for raw in f:
                fields = raw.split()
                if len(fields) < 5:
                    continue
                try:
                    t = int(fields[0].split(b".")[0])
                    size = int(fields[4])
                except ValueError:
                    continue
                hit = 1 if b"HIT" in fields[3].split(b"/")[0] else 0
                local = datetime.datetime.fromtimestamp(t, zone)
                keys = []
                for unit in UNITS:
                    if unit in ("minute", "hour"):
                        at = local.replace(second=0) if unit == "minute" else local.replace(minute=0, second=0)
                        key = (unit, at.strftime("%Y-%m-%dT%H:%M") + offset_text(local.utcoffset()))
                        starts[key] = "-"
                    else:
                        day = local.date()
                        if unit == "week":
                            day -= datetime.timedelta(days=day.weekday())
                        key = (unit, day.isoformat())
                        starts[key] = midnight_utc(day, zone)
                    keys.append(buckets[key])
                for counts in keys + [heat[(local.weekday(), local.hour)], total]:
                    counts[0] += 1
                    counts[1] += size
                    counts[2] += hit
                first = t if first is None else min(first, t)
                last = t if last is None else max(last, t)
    for key in sorted(buckets):
        print("bucket", *key, starts[key], *buckets[key])
    for weekday, hour in sorted(heat):
        print("heat", weekday, hour, *heat[(weekday, hour)])
    print("total", *total, first or 0, last or 0)


def main():
    args = sys.argv[1:]
    zone = zoneinfo.ZoneInfo(os.environ.get("TZ", "UTC"))
    if args and args[0] == "--each":
        for path in args[1:]:
            print("log", path)
            count([path], zone)
    else:
        count(args, zone)


if __name__ == "__main__":
    main()
