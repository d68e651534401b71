#include "HtmlReport.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "AtomicFile.h"
#include "NumText.h"

namespace {

constexpr const char* kStyle =
    "body{font:14px/1.45 system-ui,-apple-system,'Segoe UI',Roboto,'DejaVu Sans',Arial,sans-serif;"
    "margin:24px auto;max-width:1000px;padding:0 16px;color:#222;background:#fff}"
    "h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 6px;border-bottom:1px solid #ddd}"
    "table{border-collapse:collapse;margin:6px 0 10px}"
    "th,td{padding:3px 8px;border-bottom:1px solid #eee;text-align:left;vertical-align:top}"
    "th{font-weight:600}.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
    "td.name{word-break:break-all;unicode-bidi:isolate;max-width:520px}"
    "caption{text-align:left;color:#555;font-size:12px;padding:2px 0}"
    ".share{display:inline-block;height:9px;background:#4682b4;vertical-align:middle;margin-right:6px}"
    ".tables{display:grid;grid-template-columns:repeat(auto-fit,minmax(450px,1fr));gap:0 28px}"
    "svg.chart{width:100%;max-width:960px;height:auto;font-size:12px}"
    ".bar{fill:#4682b4}.requests{fill:none;stroke:#dc6e1e;stroke-width:2}"
    ".grid{stroke:#000;stroke-opacity:.12}svg text{fill:#333}svg text.rq{fill:#a04f12}"
    ".legend{color:#555;font-size:12px;margin:0}.swatch{display:inline-block;width:12px;height:10px;"
    "margin:0 4px 0 10px;vertical-align:middle}.swatch.b{background:#4682b4}"
    ".swatch.r{height:3px;background:#dc6e1e}"
    "summary{cursor:pointer;color:#345}.none{color:#777}footer{margin-top:32px;color:#777;font-size:12px}";

const char* const kWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

std::string Grouped(uint64_t n) { return GroupDigits(std::to_string(n).c_str(), ','); }
std::string Readable(int64_t bytes) {
  char text[32];
  return SizeToHuman(bytes, text, sizeof text);
}
std::string Percent(double part, double whole) {
  char text[32];
  snprintf(text, sizeof text, "%.1f%%", whole > 0 ? 100.0 * part / whole : 0.0);
  return text;
}
std::string Number(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// A count: readable text, the exact value in data-n.
std::string CountCell(uint64_t n) { return "<td class=\"n\" data-n=\"" + std::to_string(n) + "\">" + Grouped(n) + "</td>"; }
std::string BytesCell(int64_t n) {
  return "<td class=\"n\" data-n=\"" + std::to_string(n) + "\" title=\"" + Grouped(uint64_t(n)) + " bytes\">" +
         Readable(n) + "</td>";
}

// Local date and time of a UTC second, with the clock's offset.
std::string LocalText(int64_t t, bool offset = true) {
  const int32_t o = LocalOffset(t);
  std::string text = FormatCivil(CivilFromSeconds(t + o), true);
  if (offset) text += " (UTC" + FormatOffset(o) + ")";
  return text;
}
std::string DateOf(int64_t local) { return FormatCivil(CivilFromSeconds(local)).substr(0, 10); }

struct Bar {
  std::string label;  // under the axis ("" for none)
  std::string tip;    // its title
  int64_t bytes = 0;
  uint64_t requests = 0;
};

// Bytes as bars, requests as a line, each with its own scale.
void Chart(std::string& out, const std::string& id, const std::string& title, const std::vector<Bar>& bars) {
  constexpr double kWidth = 960, kHeight = 250, kLeft = 76, kRight = 64, kTop = 12, kBottom = 34;
  const double pw = kWidth - kLeft - kRight, ph = kHeight - kTop - kBottom;
  int64_t maxBytes = 0;
  uint64_t maxRequests = 0;
  for (const Bar& b : bars) {
    maxBytes = std::max(maxBytes, b.bytes);
    maxRequests = std::max(maxRequests, b.requests);
  }
  const RoundScale bs = MakeRoundScale(double(maxBytes), true), rs = MakeRoundScale(double(maxRequests), false);
  out += "<svg id=\"" + id + "\" class=\"chart\" viewBox=\"0 0 960 250\" role=\"img\">";
  out += "<title>" + HtmlText(title) + "</title>";
  auto y = [&](double v, double max) { return kTop + ph - v / max * ph; };
  for (double v = 0; v <= bs.max + bs.step / 2; v += bs.step) {
    const std::string yy = Number(y(v, bs.max));
    out += "<line class=\"grid\" x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kLeft + pw) + "\" y1=\"" + yy +
           "\" y2=\"" + yy + "\"/>";
    out += "<text x=\"" + Number(kLeft - 6) + "\" y=\"" + yy + "\" dy=\"4\" text-anchor=\"end\">" +
           Readable(int64_t(v)) + "</text>";
  }
  for (double v = 0; v <= rs.max + rs.step / 2; v += rs.step)
    out += "<text class=\"rq\" x=\"" + Number(kLeft + pw + 6) + "\" y=\"" + Number(y(v, rs.max)) + "\" dy=\"4\">" +
           Grouped(uint64_t(v)) + "</text>";
  const size_t n = bars.size();
  const double w = n ? pw / double(n) : pw;
  const double gap = w >= 4 ? 1 : 0;
  std::string line;
  // Labels as many as fit: every k-th bar.
  size_t every = 1;
  while (w * double(every) < 46) ++every;
  for (size_t i = 0; i < n; ++i) {
    const Bar& b = bars[i];
    const double x = kLeft + double(i) * w, h = double(b.bytes) / bs.max * ph;
    out += "<rect class=\"bar\" x=\"" + Number(x + gap / 2) + "\" y=\"" + Number(kTop + ph - h) + "\" width=\"" +
           Number(std::max(0.5, w - gap)) + "\" height=\"" + Number(h) + "\" data-n=\"" + std::to_string(b.bytes) +
           "\"><title>" + HtmlText(b.tip) + "</title></rect>";
    line += Number(x + w / 2) + "," + Number(y(double(b.requests), rs.max)) + " ";
    if (i % every == 0 && !b.label.empty())
      out += "<text x=\"" + Number(x + w / 2) + "\" y=\"" + Number(kTop + ph + 16) + "\" text-anchor=\"middle\">" +
             HtmlText(b.label) + "</text>";
  }
  if (!line.empty()) out += "<polyline class=\"requests\" points=\"" + line + "\"/>";
  out += "<line x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kLeft + pw) + "\" y1=\"" + Number(kTop + ph) +
         "\" y2=\"" + Number(kTop + ph) + "\" stroke=\"#555\"/></svg>";
  out += "<p class=\"legend\"><span class=\"swatch b\"></span>Bytes<span class=\"swatch r\"></span>Requests</p>";
}

// share: of the bytes of all lines, or (byRequests) of the requests given.
void Table(std::string& out, const std::string& id, const char* title, const char* column, const ReportTable& table,
           double whole, bool byRequests = false) {
  out += "<div><h2>" + std::string(title) + "</h2>";
  if (table.rows.empty()) {
    out += "<p class=\"none\" id=\"" + id + "\">None.</p></div>";
    return;
  }
  const size_t shown = std::min(table.rows.size(), kReportTop);
  const uint64_t distinct = std::max<uint64_t>(table.distinct, table.rows.size());
  out += "<table id=\"" + id + "\"><caption>";
  out += shown < distinct ? "The " + std::to_string(shown) + " of " + Grouped(distinct) + " shown"
                          : "All " + Grouped(distinct);
  out += "</caption><thead><tr><th class=\"n\">#</th><th>" + std::string(column) +
         "</th><th class=\"n\">Requests</th><th class=\"n\">Bytes</th><th>" +
         (byRequests ? "Share of requests" : "Share of bytes") + "</th></tr></thead><tbody>";
  for (size_t i = 0; i < shown; ++i) {
    const ReportRow& r = table.rows[i];
    const double part = byRequests ? double(r.requests) : double(r.bytes);
    const double share = whole > 0 ? part / whole : 0;
    out += "<tr><td class=\"n\">" + std::to_string(i + 1) + "</td><td class=\"name\">" + HtmlText(r.name) + "</td>" +
           CountCell(r.requests) + BytesCell(r.bytes) + "<td class=\"n\"><span class=\"share\" style=\"width:" +
           Number(std::clamp(share, 0.0, 1.0) * 80) + "px\"></span>" + Percent(part, whole) +
           "</td></tr>";
  }
  out += "</tbody></table></div>";
}

}  // namespace

std::string HtmlText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = int32_t(std::min<size_t>(bytes.size(), INT32_MAX));
  auto escape = [&out](const uint8_t* from, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", unsigned(from[k]));
      out += hex;
    }
  };
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      i = start + 1;
      if (s[start] < 0xA0) {
        escape(s + start, 1);
        continue;
      }
      char latin[4];
      int32_t n = 0;
      U8_APPEND_UNSAFE(latin, n, UChar32(s[start]));
      out.append(latin, size_t(n));
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      escape(s + start, i - start);
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.append(bytes.substr(size_t(start), size_t(i - start)));
    }
  }
  return out;
}

std::string HtmlReport(const ReportData& d) {
  std::string out;
  out.reserve(64 * 1024);
  const TrafficSeries& days = d.days;
  const bool any = d.requests > 0 && !days.buckets.empty();
  std::string heading = "Proxy traffic";
  if (any) heading += " " + DateOf(days.first + LocalOffset(days.first)) + " – " + DateOf(days.last + LocalOffset(days.last));
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  out += "<meta name=\"generator\" content=\"qrlog " QRLOG_VERSION "\">";
  out += "<title>" + HtmlText(heading) + "</title><style>" + kStyle + "</style></head><body>\n";

  // ---- the header: span, choice, files
  out += "<header><h1>" + HtmlText(heading) + "</h1>";
  if (any)
    out += "<p id=\"span\">From <span data-t=\"" + std::to_string(days.first) + "\">" + LocalText(days.first) +
           "</span> to <span data-t=\"" + std::to_string(days.last) + "\">" + LocalText(days.last) + "</span>.</p>";
  else
    out += "<p id=\"span\" class=\"none\">No requests.</p>";
  if (!d.from.empty() || !d.to.empty() || !d.filter.empty()) {
    out += "<p id=\"chosen\">Lines";
    if (!d.from.empty()) out += " from <span class=\"from\">" + HtmlText(d.from) + "</span>";
    if (!d.to.empty()) out += " to <span class=\"to\">" + HtmlText(d.to) + "</span>";
    if (!d.filter.empty()) out += " that match <span class=\"filter\">" + HtmlText(d.filter) + "</span>";
    out += ".</p>";
  }
  LineCounts all;
  out += "<table id=\"files\"><thead><tr><th>File</th><th>Format</th><th class=\"n\">Lines read</th>"
         "<th class=\"n\">Accepted</th><th class=\"n\">Skipped</th></tr></thead><tbody>";
  for (const ReportFile& f : d.files) {
    all += f.lines;
    out += "<tr><td class=\"name\">" + HtmlText(f.path) + "</td><td>" + HtmlText(f.format) + "</td>" +
           CountCell(uint64_t(f.lines.read)) + CountCell(uint64_t(f.lines.accepted)) +
           CountCell(uint64_t(f.lines.Skipped())) + "</tr>";
  }
  out += "</tbody>";
  if (d.files.size() > 1)
    out += "<tfoot><tr><th>All " + std::to_string(d.files.size()) + " files</th><td></td>" +
           CountCell(uint64_t(all.read)) + CountCell(uint64_t(all.accepted)) + CountCell(uint64_t(all.Skipped())) +
           "</tr></tfoot>";
  out += "</table></header>\n";

  // ---- totals
  out += "<section><h2>Totals</h2><table id=\"totals\"><tbody>";
  out += "<tr id=\"total-requests\"><th>Requests</th>" + CountCell(d.requests) + "</tr>";
  out += "<tr id=\"total-bytes\"><th>Bytes</th>" + BytesCell(d.bytes) + "</tr>";
  out += "<tr id=\"total-hits\"><th>Cache hits</th>" + CountCell(d.hits) + "<td class=\"n\">" +
         Percent(double(d.hits), double(d.requests)) + " of the requests</td></tr>";
  out += "<tr id=\"total-hit-bytes\"><th>Bytes from the cache</th>" + BytesCell(d.hitBytes) + "<td class=\"n\">" +
         Percent(double(d.hitBytes), double(d.bytes)) + " of the bytes</td></tr>";
  out += "<tr id=\"total-denied\"><th>Denied requests</th>" + CountCell(d.denied) + "<td class=\"n\">" +
         Percent(double(d.denied), double(d.requests)) + " of the requests</td></tr>";
  out += "<tr id=\"total-users\"><th>Users</th>" + CountCell(d.users.distinct) + "</tr>";
  out += "<tr id=\"total-hosts\"><th>Hosts</th>" + CountCell(d.hosts.distinct) + "</tr>";
  out += "<tr id=\"total-sites\"><th>Sites</th>" + CountCell(d.sites.distinct) + "</tr>";
  out += "</tbody></table></section>\n";

  // ---- by day
  const bool weeks = days.unit == TrafficUnit::tuWeek;
  out += std::string("<section><h2>Traffic by ") + (weeks ? "week" : "day") + "</h2>";
  if (!any) {
    out += "<p class=\"none\">No requests.</p></section>\n";
  } else {
    std::vector<Bar> bars;
    for (const TrafficBucket& b : days.buckets) {
      const std::string date = DateOf(b.local);
      Bar bar;
      bar.label = date.substr(5);
      bar.tip = (weeks ? "Week of " : "") + date + ": " + Grouped(b.requests) + " requests, " + Readable(b.bytes);
      bar.bytes = b.bytes;
      bar.requests = b.requests;
      bars.push_back(std::move(bar));
    }
    Chart(out, "chart-days", weeks ? "Bytes and requests by week" : "Bytes and requests by day", bars);
    out += std::string("<details><summary>Each ") + (weeks ? "week" : "day") +
           " in numbers (those without requests left out)</summary><table id=\"by-day\"><thead><tr><th>" +
           (weeks ? "Week of" : "Day") +
           "</th><th class=\"n\">Requests</th><th class=\"n\">Bytes</th><th class=\"n\">Hit ratio</th></tr></thead><tbody>";
    for (const TrafficBucket& b : days.buckets) {
      if (!b.requests) continue;
      const CivilTime t = CivilFromSeconds(b.local);
      out += "<tr><td>" + DateOf(b.local) + (weeks ? std::string() : std::string(" ") + kWeekdays[t.weekday]) +
             "</td>" + CountCell(b.requests) + BytesCell(b.bytes) + "<td class=\"n\">" +
             Percent(double(b.hits), double(b.requests)) + "</td></tr>";
    }
    out += "</tbody></table></details></section>\n";
  }

  // ---- by hour of day
  out += "<section><h2>Traffic by hour of day</h2>";
  if (!any) {
    out += "<p class=\"none\">No requests.</p></section>\n";
  } else {
    std::vector<Bar> bars(24);
    std::vector<uint64_t> hits(24);
    for (size_t h = 0; h < 24; ++h) {
      for (size_t w = 0; w < 7; ++w) {
        bars[h].bytes += d.week.bytes[w][h];
        bars[h].requests += d.week.requests[w][h];
        hits[h] += d.week.hits[w][h];
      }
      char hour[32];
      snprintf(hour, sizeof hour, "%02zu:00", h);
      bars[h].label = hour;
      bars[h].tip = std::string(hour) + ": " + Grouped(bars[h].requests) + " requests, " + Readable(bars[h].bytes);
    }
    Chart(out, "chart-hours", "Bytes and requests by hour of day", bars);
    out += "<details><summary>Each hour in numbers</summary><table id=\"by-hour\"><thead><tr><th>Hour</th>"
           "<th class=\"n\">Requests</th><th class=\"n\">Bytes</th><th class=\"n\">Hit ratio</th></tr></thead><tbody>";
    for (size_t h = 0; h < 24; ++h) {
      char hour[32];
      snprintf(hour, sizeof hour, "%02zu:00–%02zu:00", h, h + 1);
      out += "<tr><td>" + std::string(hour) + "</td>" + CountCell(bars[h].requests) + BytesCell(bars[h].bytes) +
             "<td class=\"n\">" + Percent(double(hits[h]), double(bars[h].requests)) + "</td></tr>";
    }
    out += "</tbody></table></details><p class=\"legend\">Local time; each hour summed over every day.</p></section>\n";
  }

  // ---- the tables
  out += "<section class=\"tables\">";
  const double bytes = double(d.bytes), denied = double(d.denied);
  Table(out, "top-sites", "Top sites", "Site", d.sites, bytes);
  Table(out, "top-domains", "Top domains", "Domain", d.domains, bytes);
  Table(out, "top-users", "Top users", "User", d.users, bytes);
  Table(out, "top-hosts", "Top hosts", "Host", d.hosts, bytes);
  Table(out, "statuses", "Statuses", "Status", d.statuses, bytes);
  Table(out, "results", "Result classes", "Result class", d.results, bytes);
  out += "</section>\n<section class=\"tables\">";
  Table(out, "denied-sites", "Denied requests by site", "Site", d.deniedSites, denied, true);
  Table(out, "denied-users", "Denied requests by user", "User", d.deniedUsers, denied, true);
  out += "</section>\n";

  out += "<footer>Written by qrlog " QRLOG_VERSION;
  if (d.generated) out += " on " + LocalText(d.generated);
  out += ". Times are local.</footer>\n</body></html>\n";
  return out;
}

bool WriteHtmlReport(const ReportData& data, const std::string& path, std::string& error) {
  const std::string page = HtmlReport(data);
  platform::AtomicFile file;
  if (!file.Open(path) || !file.Write(page) || !file.Commit()) {
    error = file.Error();
    file.Discard();
    return false;
  }
  return true;
}
