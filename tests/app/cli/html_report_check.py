#!/usr/bin/env python3
"""Reads an HTML report back with html.parser and checks it.

usage: html_report_check.py dump REPORT.html
       html_report_check.py log REPORT.html LOG...

Both first check that the page stands alone: UTF-8 throughout, a content
security policy that allows nothing from outside, no script element, no event
handler attribute, nothing fetched (src, href, url(), @import).

dump prints what a reader finds, one item a line, tab-separated:
  title TEXT
  span FIRST LAST                 (UTC seconds of the first and last line)
  cell TABLE ROW COLUMN N TEXT    (every td and th of every table with an id;
                                   N is its data-n, "-" without one)
  bar CHART INDEX N HEIGHT TITLE  (every bar of every chart)
  error TEXT                      (whatever the checks found wrong)

log counts the lines of the Squid native logs itself (by the rules
tests/app/cli/ReportFromLog.h states; days in the zone of TZ) and prints
each difference from the report as "mismatch ...", exiting 1 when there is
any.
"""
import collections
import datetime
import html.parser
import os
import re
import sys
import zoneinfo

TOP = 20
WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.errors = []
        self.title = ""
        self.csp = None
        self.span = []
        self.tables = collections.defaultdict(list)  # id -> rows of [n, text]
        self.bars = collections.defaultdict(list)    # chart id -> [n, height, title]
        self.table = None
        self.cell = None
        self.svg = None
        self.bar = None
        self.in_title = False
        self.in_svg_title = False
        self.span_t = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "script":
            self.errors.append("a script element")
        for name, value in attrs:
            if name.startswith("on"):
                self.errors.append("an event handler attribute %s" % name)
            if name in ("src", "href", "xlink:href", "action", "formaction", "poster", "data"):
                self.errors.append("%s=%r fetches something" % (name, value))
            if name == "style" and value and ("url(" in value or "@import" in value):
                self.errors.append("a style attribute fetches something")
        if tag in ("link", "iframe", "object", "embed", "img", "base", "form"):
            self.errors.append("a %s element" % tag)
        if tag == "meta" and (a.get("http-equiv") or "").lower() == "content-security-policy":
            self.csp = a.get("content")
        if tag == "title" and self.svg is None:
            self.in_title = True
        if tag == "table" and a.get("id"):
            self.table = a["id"]
        if tag == "tr" and self.table:
            self.tables[self.table].append([])
        if tag in ("td", "th") and self.table:
            self.cell = [a.get("data-n", "-"), ""]
            self.tables[self.table][-1].append(self.cell)
        if tag == "svg":
            self.svg = a.get("id", "?")
        if tag == "rect" and self.svg and "bar" in (a.get("class") or "").split():
            self.bar = [a.get("data-n", "-"), float(a.get("height", "nan")), ""]
            self.bars[self.svg].append(self.bar)
        if tag == "title" and self.bar is not None:
            self.in_svg_title = True
        if tag == "span" and "data-t" in a:
            self.span.append(a["data-t"])

    def handle_endtag(self, tag):
        if tag == "title":
            self.in_title = self.in_svg_title = False
        if tag == "table":
            self.table = None
        if tag in ("td", "th"):
            self.cell = None
        if tag == "svg":
            self.svg = None
        if tag == "rect":
            self.bar = None

    def handle_data(self, data):
        if self.in_title:
            self.title += data
        if self.cell is not None:
            self.cell[1] += data
        if self.in_svg_title and self.bar is not None:
            self.bar[2] += data


def read_page(path):
    raw = open(path, "rb").read()
    page = Page()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        page.errors.append("not UTF-8: %s" % e)
        text = raw.decode("utf-8", "replace")
    if "<style" in text:
        for style in re.findall(r"<style>(.*?)</style>", text, re.S):
            if "url(" in style or "@import" in style:
                page.errors.append("the style sheet fetches something")
    page.feed(text)
    page.close()
    if page.csp is None or "default-src 'none'" not in page.csp:
        page.errors.append("no content security policy that forbids fetching: %r" % page.csp)
    return page


def dump(page):
    print("title\t" + page.title)
    if page.span:
        print("span\t" + "\t".join(page.span))
    for table, rows in page.tables.items():
        for r, row in enumerate(rows):
            for c, (n, text) in enumerate(row):
                print("cell\t%s\t%d\t%d\t%s\t%s" % (table, r, c, n, text))
    for chart, bars in page.bars.items():
        for i, (n, height, title) in enumerate(bars):
            print("bar\t%s\t%d\t%s\t%.1f\t%s" % (chart, i, n, height, title))
    for e in page.errors:
        print("error\t" + e)


# ---- the independent count of the logs

def shown(raw):
    """Log bytes as the page must show them."""
    def one_byte(e):
        b = e.object[e.start]
        return ("\\x%02X" % b if b < 0xA0 else chr(b)), e.start + 1
    import codecs
    codecs.register_error("report-byte", one_byte)
    text = raw.decode("utf-8", "report-byte")
    out = []
    for ch in text:
        o = ord(ch)
        if o < 0x20 or 0x7F <= o < 0xA0:
            out.append("".join("\\x%02X" % b for b in ch.encode("utf-8")))
        else:
            out.append(ch)
    return "".join(out)


def site_of(url):
    if b"://" in url:
        scheme, rest = url.split(b"://", 1)
        site = scheme + b"://" + rest.split(b"/", 1)[0]
    else:
        site = url.split(b"/", 1)[0]
    return site or b"-"


def domain_of(site):
    host = site.split(b"://", 1)[1] if b"://" in site else site
    host = host.rsplit(b"@", 1)[-1]
    if host.startswith(b"["):
        return host[: host.find(b"]") + 1]
    if host.count(b":") == 1:
        host = host.split(b":")[0]
    if b":" in host or all(c in b"0123456789." for c in host):
        return host
    labels = host.split(b".")
    keep = 3 if len(labels) >= 3 and len(labels[-1]) == 2 and len(labels[-2]) <= 3 else 2
    return host if len(labels) <= keep else b".".join(labels[-keep:])


def class_of(code, status, method):
    if b"DENIED" in code:
        return b"denied"
    if b"TUNNEL" in code or method == b"CONNECT":
        return b"tunnel"
    if b"HIT" in code:
        return b"hit"
    if status == b"000" or code.startswith(b"NONE") or b"ERROR" in code or b"ABORTED" in code:
        return b"error"
    return b"miss"


def grouped(n):
    return "{:,}".format(n)


def percent(part, whole):
    return "%.1f%%" % (100.0 * part / whole if whole else 0.0)


def model(paths, zone):
    m = {"files": [], "requests": 0, "bytes": 0, "hits": 0, "hit_bytes": 0, "denied": 0,
         "first": None, "last": None}
    tables = {k: collections.defaultdict(lambda: [0, 0]) for k in
              ("top-sites", "top-domains", "top-users", "top-hosts", "statuses", "results",
               "denied-sites", "denied-users")}
    days = collections.defaultdict(lambda: [0, 0, 0])
    hours = collections.defaultdict(lambda: [0, 0, 0])
    for path in paths:
        read = accepted = 0
        with open(path, "rb") as f:
            for raw in f:
                read += 1
                fields = raw.split()
                if len(fields) < 8:
                    continue
                try:
                    t = int(fields[0].split(b".")[0])
                    size = int(fields[4])
                except ValueError:
                    continue
                accepted += 1
                code, _, status = fields[3].partition(b"/")
                status = status or b"-"
                kind = class_of(code, status, fields[5])
                site = site_of(fields[6])
                m["requests"] += 1
                m["bytes"] += size
                if kind == b"hit":
                    m["hits"] += 1
                    m["hit_bytes"] += size
                keys = {"top-sites": site, "top-domains": domain_of(site), "top-users": fields[7],
                        "top-hosts": fields[2], "statuses": status, "results": kind}
                if kind == b"denied":
                    m["denied"] += 1
                    keys["denied-sites"] = site
                    keys["denied-users"] = fields[7]
                for table, key in keys.items():
                    tables[table][key][0] += 1
                    tables[table][key][1] += size
                local = datetime.datetime.fromtimestamp(t, zone)
                for counts in (days[local.date()], hours[local.hour]):
                    counts[0] += 1
                    counts[1] += size
                    counts[2] += kind == b"hit"
                m["first"] = t if m["first"] is None else min(m["first"], t)
                m["last"] = t if m["last"] is None else max(m["last"], t)
        m["files"].append((path, read, accepted))
    m["tables"] = tables
    m["days"] = days
    m["hours"] = hours
    return m


def compare(page, m):
    bad = []

    def expect(what, got, want):
        if got != want:
            bad.append("mismatch %s: the report has %r, the count %r" % (what, got, want))

    def rows(table):
        return [r for r in page.tables.get(table, []) if r and not all(n == "-" and c in (
            "#", "Site", "Domain", "User", "Host", "Status", "Result class", "Requests", "Bytes",
            "Share of bytes", "Share of requests", "File", "Format", "Lines read", "Accepted", "Skipped",
            "Day", "Week of", "Hour", "Hit ratio") for n, c in r)]

    files = rows("files")
    expect("files", [(r[0][1], r[1][1], r[2][0], r[3][0], r[4][0]) for r in files[: len(m["files"])]],
           [(shown(os.fsencode(p)), "Squid native", str(read), str(acc), str(read - acc))
            for p, read, acc in m["files"]])
    totals = {r[0][1]: r[1][0] for r in rows("totals")}
    expect("requests", totals.get("Requests"), str(m["requests"]))
    expect("bytes", totals.get("Bytes"), str(m["bytes"]))
    expect("cache hits", totals.get("Cache hits"), str(m["hits"]))
    expect("bytes from the cache", totals.get("Bytes from the cache"), str(m["hit_bytes"]))
    expect("denied", totals.get("Denied requests"), str(m["denied"]))
    for name, table in (("Users", "top-users"), ("Hosts", "top-hosts"), ("Sites", "top-sites")):
        expect(name, totals.get(name), str(len(m["tables"][table])))
    hit_row = [r for r in rows("totals") if r[0][1] == "Cache hits"]
    if hit_row:
        expect("hit ratio", hit_row[0][2][1], percent(m["hits"], m["requests"]) + " of the requests")
    if m["requests"]:
        expect("span", page.span, [str(m["first"]), str(m["last"])])

    for table, counts in m["tables"].items():
        by_requests = table.startswith("denied")
        order = sorted(counts.items(), key=lambda kv: ((-kv[1][0], -kv[1][1]) if by_requests else
                                                       (-kv[1][1], -kv[1][0])) + (kv[0],))
        want = [(str(i + 1), shown(k), str(v[0]), str(v[1])) for i, (k, v) in enumerate(order[:TOP])]
        got = [(r[0][1], r[1][1], r[2][0], r[3][0]) for r in rows(table)]
        expect(table, got, want)
        caption = re.findall(r'<table id="%s"><caption>(.*?)</caption>' % table, page.raw)
        if order:
            n = len(order)
            expect(table + " caption", caption,
                   ["The %d of %s shown" % (TOP, grouped(n)) if n > TOP else "All %s" % grouped(n)])

    first_day, last_day = min(m["days"]), max(m["days"])
    span_days = (last_day - first_day).days + 1
    weekly = any(c[1] == "Week of" for r in page.tables.get("by-day", []) for c in r)
    if weekly:
        weeks = collections.defaultdict(lambda: [0, 0, 0])
        for day, c in m["days"].items():
            for k in range(3):
                weeks[day - datetime.timedelta(days=day.weekday())][k] += c[k]
        want = [(d.isoformat(), str(c[0]), str(c[1])) for d, c in sorted(weeks.items())]
        monday = first_day - datetime.timedelta(days=first_day.weekday())
        bar_bytes = []
        while monday <= last_day:
            bar_bytes.append(str(weeks[monday][1]) if monday in weeks else "0")
            monday += datetime.timedelta(days=7)
    else:
        want = [(d.isoformat() + " " + WEEKDAYS[d.weekday()], str(c[0]), str(c[1]))
                for d, c in sorted(m["days"].items())]
        bar_bytes = [str(m["days"][first_day + datetime.timedelta(days=i)][1])
                     if first_day + datetime.timedelta(days=i) in m["days"] else "0" for i in range(span_days)]
    expect("by-day", [(r[0][1], r[1][0], r[2][0]) for r in rows("by-day")], want)
    expect("day bars", [b[0] for b in page.bars.get("chart-days", [])], bar_bytes)
    want = [("%02d:00–%02d:00" % (h, h + 1), str(m["hours"][h][0]) if h in m["hours"] else "0",
             str(m["hours"][h][1]) if h in m["hours"] else "0") for h in range(24)]
    expect("by-hour", [(r[0][1], r[1][0], r[2][0]) for r in rows("by-hour")], want)
    expect("hour bars", [b[0] for b in page.bars.get("chart-hours", [])], [w[2] for w in want])
    # The bars stand as high as their bytes.
    for chart, bars in page.bars.items():
        top = max(bars, key=lambda b: int(b[0]))
        for n, height, title in bars:
            if int(top[0]) and abs(height - top[1] * int(n) / int(top[0])) > 0.15:
                bad.append("mismatch %s: a bar of %s bytes is %.1f high, the largest (%s) %.1f" %
                           (chart, n, height, top[0], top[1]))
    return bad


def main():
    sys.stdout.reconfigure(encoding="utf-8", errors="backslashreplace")
    mode, path = sys.argv[1], sys.argv[2]
    page = read_page(path)
    page.raw = open(path, "rb").read().decode("utf-8", "replace")
    if mode == "dump":
        dump(page)
        return 1 if page.errors else 0
    zone = zoneinfo.ZoneInfo(os.environ.get("TZ", "UTC"))
    bad = ["error " + e for e in page.errors] + compare(page, model(sys.argv[3:], zone))
    for line in bad:
        print(line)
    if not bad:
        print("report matches the count of %d log(s)" % len(sys.argv[3:]))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
