#include "TrafficPane.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "NumText.h"

namespace {

const QColor kBytesColor(70, 130, 180);
const QColor kBytesHover(30, 80, 130);
const QColor kRequestsColor(220, 110, 30);
const QColor kHeatColor(31, 78, 140);

const char* const kWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

int64_t UnitSeconds(const TrafficSeries& s) {
  switch (s.unit) {
    case TrafficUnit::tuMinute: return 60;
    case TrafficUnit::tuHour: return 3600;
    case TrafficUnit::tuDay: return 86400;
    default: return 7 * 86400 * s.weeks;
  }
}

QString DateText(int64_t local) { return QString::fromStdString(FormatCivil(CivilFromSeconds(local)).substr(0, 10)); }
QString ClockText(int64_t local) { return QString::fromStdString(FormatCivil(CivilFromSeconds(local)).substr(11)); }
QString Ratio(uint64_t part, uint64_t whole) {
  return QString::number(whole ? 100.0 * double(part) / double(whole) : 0.0, 'f', 1) + "%";
}

}  // namespace

QString GroupedNumber(uint64_t n) {
  const std::string digits = std::to_string(n);
  return QString::fromLatin1(GroupDigits(digits.c_str(), ','));
}

QString ReadableBytes(int64_t bytes) {
  char text[32];
  return QString::fromLatin1(SizeToHuman(bytes, text, sizeof text));
}

// ---- the chart over time ---------------------------------------------------

TrafficChart::TrafficChart(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TrafficChart::SetSeries(TrafficSeries series) {
  series_ = std::move(series);
  offsetsDiffer_ = false;
  maxRequests_ = 0;
  for (const TrafficBucket& b : series_.buckets) {
    if (b.offset != series_.buckets.front().offset) offsetsDiffer_ = true;
    maxRequests_ = std::max(maxRequests_, b.requests);
  }
  hover_ = anchor_ = selFirst_ = selLast_ = -1;
  pressed_ = dragging_ = false;
  QToolTip::hideText();
  update();
}

QRect TrafficChart::PlotRect() const {
  const QFontMetrics fm(font());
  const int left = fm.horizontalAdvance("1023.9 MB") + 10;
  const int right = fm.horizontalAdvance(GroupedNumber(uint64_t(MakeRoundScale(double(maxRequests_), false).max))) + 12;
  const int top = fm.height() + 10;
  const int bottom = 2 * fm.height() + 10;
  return QRect(left, top, std::max(1, width() - left - right), std::max(1, height() - top - bottom));
}

double TrafficChart::BucketLeft(size_t i) const {
  const QRect plot = PlotRect();
  return plot.left() + double(i) * plot.width() / double(series_.buckets.size());
}

int TrafficChart::BucketAt(int x) const {
  const QRect plot = PlotRect();
  if (series_.buckets.empty() || x < plot.left() || x > plot.right()) return -1;
  return BucketAtClamped(x);
}

int TrafficChart::BucketAtClamped(int x) const {
  const QRect plot = PlotRect();
  const int n = int(series_.buckets.size());
  if (!n) return -1;
  const int64_t at = int64_t(std::clamp(x, plot.left(), plot.right()) - plot.left()) * n / plot.width();
  return int(std::min<int64_t>(at, n - 1));
}

QString TrafficChart::BucketText(int i) const {
  if (i < 0 || size_t(i) >= series_.buckets.size()) return QString();
  const TrafficBucket& b = series_.buckets[size_t(i)];
  QString when;
  switch (series_.unit) {
    case TrafficUnit::tuMinute:
    case TrafficUnit::tuHour:
      when = DateText(b.local) + " " + ClockText(b.local) + "–" + ClockText(b.local + UnitSeconds(series_));
      if (offsetsDiffer_) when += " (UTC" + QString::fromStdString(FormatOffset(b.offset)) + ")";
      break;
    case TrafficUnit::tuDay:
      when = DateText(b.local) + ", " + kWeekdays[CivilFromSeconds(b.local).weekday];
      break;
    default:
      when = DateText(b.local) + " – " + DateText(b.local + UnitSeconds(series_) - 86400);
      break;
  }
  return when + "\nBytes: " + ReadableBytes(b.bytes) + " (" + GroupedNumber(uint64_t(b.bytes)) + ")" +
         "\nRequests: " + GroupedNumber(b.requests) + "\nHit ratio: " + Ratio(b.hits, b.requests);
}

QString TrafficChart::CaptionText() const {
  QString per = series_.unit == TrafficUnit::tuWeek && series_.weeks > 1
                    ? QString("per %1 weeks").arg(series_.weeks)
                    : QString("per ") + UnitName(series_.unit);
  return GroupedNumber(series_.requests) + " requests, " + ReadableBytes(series_.bytes) + ", hit ratio " +
         Ratio(series_.hits, series_.requests) + "; " + per;
}

void TrafficChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Base));
  p.setPen(palette().color(QPalette::Text));
  const QFontMetrics fm(font());
  const QRect plot = PlotRect();
  if (series_.buckets.empty()) {
    p.drawText(rect(), Qt::AlignCenter, "No requests");
    return;
  }
  p.drawText(QRect(plot.left(), 2, plot.width(), fm.height() + 4), Qt::AlignLeft | Qt::AlignVCenter, CaptionText());
  // The legend at the caption's right.
  const int legendRight = plot.right();
  const int lh = fm.height();
  const QString bytesName = "Bytes", requestsName = "Requests";
  int x = legendRight - fm.horizontalAdvance(requestsName);
  p.drawText(QPoint(x, 2 + fm.ascent() + 2), requestsName);
  p.fillRect(QRect(x - 18, 2 + lh / 2 + 1, 14, 3), kRequestsColor);
  x -= 18 + 12 + fm.horizontalAdvance(bytesName);
  p.drawText(QPoint(x, 2 + fm.ascent() + 2), bytesName);
  p.fillRect(QRect(x - 16, 2 + lh / 2 - 3, 11, 10), kBytesColor);

  int64_t maxBytes = 0;
  uint64_t maxRequests = 0;
  for (const TrafficBucket& b : series_.buckets) {
    maxBytes = std::max(maxBytes, b.bytes);
    maxRequests = std::max(maxRequests, b.requests);
  }
  const RoundScale b = MakeRoundScale(double(maxBytes), true), r = MakeRoundScale(double(maxRequests), false);
  PaintAxes(p, plot, b.max, b.step, r.max, r.step);

  const size_t n = series_.buckets.size();
  if (selFirst_ >= 0) {
    const double x0 = BucketLeft(size_t(selFirst_)), x1 = BucketLeft(size_t(selLast_) + 1);
    QColor band = palette().color(QPalette::Highlight);
    band.setAlpha(60);
    p.fillRect(QRectF(x0, plot.top(), x1 - x0, plot.height()), band);
  }
  // Wide enough buckets are bars of their own; narrower ones share a pixel
  // column, which shows the largest of them.
  const int columns = plot.width();
  const bool shared = n > size_t(columns) / 2;
  const double bottom = plot.bottom() + 1;
  const double yBytes = plot.height() / b.max, yRequests = plot.height() / r.max;
  QPolygonF line;
  if (shared) {
    std::vector<int64_t> colBytes(size_t(columns), -1);
    std::vector<uint64_t> colRequests(size_t(columns), 0);
    for (size_t i = 0; i < n; ++i) {
      const size_t c = std::min(size_t(columns) - 1, size_t(uint64_t(i) * uint64_t(columns) / n));
      colBytes[c] = std::max(colBytes[c], series_.buckets[i].bytes);
      colRequests[c] = std::max(colRequests[c], series_.buckets[i].requests);
    }
    for (int c = 0; c < columns; ++c) {
      if (colBytes[size_t(c)] < 0) continue;
      const double h = double(colBytes[size_t(c)]) * yBytes;
      p.fillRect(QRectF(plot.left() + c, bottom - h, 1, h), kBytesColor);
      line << QPointF(plot.left() + c + 0.5, bottom - double(colRequests[size_t(c)]) * yRequests);
    }
  } else {
    const double w = double(plot.width()) / double(n);
    const double gap = w >= 4 ? 1 : 0;
    for (size_t i = 0; i < n; ++i) {
      const TrafficBucket& bucket = series_.buckets[i];
      const double x0 = BucketLeft(i);
      const double h = double(bucket.bytes) * yBytes;
      p.fillRect(QRectF(x0 + gap, bottom - h, w - gap, h), int(i) == hover_ ? kBytesHover : kBytesColor);
      line << QPointF(x0 + w / 2, bottom - double(bucket.requests) * yRequests);
    }
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kRequestsColor, 2));
  if (line.size() == 1) p.drawEllipse(line[0], 2.5, 2.5);
  // The raster engine strokes a long smoothed line as one path, three times
  // slower than in short pieces.
  for (qsizetype i = 0; i + 1 < line.size(); i += 32)
    p.drawPolyline(line.constData() + i, int(std::min<qsizetype>(33, line.size() - i)));
  p.setRenderHint(QPainter::Antialiasing, false);
  if (shared && hover_ >= 0) {
    p.setPen(kBytesHover);
    const int c = int(uint64_t(hover_) * uint64_t(columns) / n);
    p.drawLine(plot.left() + c, plot.top(), plot.left() + c, plot.bottom());
  }
  PaintTimeLabels(p, plot);
}

void TrafficChart::PaintAxes(QPainter& p, const QRect& plot, double bytesMax, double bytesStep, double requestsMax,
                             double requestsStep) {
  const QFontMetrics fm(font());
  QColor grid = palette().color(QPalette::Text);
  grid.setAlpha(40);
  const QColor text = palette().color(QPalette::Text);
  const int lines = int(std::lround(bytesMax / bytesStep));
  for (int k = 0; k <= lines; ++k) {
    const int y = plot.bottom() - int(std::lround(k * bytesStep * plot.height() / bytesMax));
    p.setPen(grid);
    p.drawLine(plot.left(), y, plot.right(), y);
    p.setPen(text);
    p.drawText(QRect(0, y - fm.height() / 2, plot.left() - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
               ReadableBytes(int64_t(k * bytesStep)));
  }
  const int rlines = int(std::lround(requestsMax / requestsStep));
  for (int k = 0; k <= rlines; ++k) {
    const int y = plot.bottom() - int(std::lround(k * requestsStep * plot.height() / requestsMax));
    p.setPen(kRequestsColor.darker(130));
    p.drawText(QRect(plot.right() + 6, y - fm.height() / 2, width() - plot.right() - 6, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, GroupedNumber(uint64_t(k * requestsStep)));
  }
  p.setPen(text);
  p.drawLine(plot.left(), plot.bottom() + 1, plot.right(), plot.bottom() + 1);
}

void TrafficChart::PaintTimeLabels(QPainter& p, const QRect& plot) {
  const QFontMetrics fm(font());
  const size_t n = series_.buckets.size();
  const double w = double(plot.width()) / double(n);
  const bool fine = series_.unit == TrafficUnit::tuMinute || series_.unit == TrafficUnit::tuHour;
  // Labels every k units, k the least of the round counts that leaves room.
  static const int64_t kMinutes[] = {1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440};
  static const int64_t kHours[] = {1, 2, 3, 6, 12, 24, 48, 72, 168, 336};
  static const int64_t kDays[] = {1, 2, 7, 14, 28, 56, 91, 182, 364};
  static const int64_t kWeeks[] = {1, 2, 4, 8, 13, 26, 52, 104, 260, 520, 1040};
  const int64_t* steps = kWeeks;
  size_t count = std::size(kWeeks);
  if (series_.unit == TrafficUnit::tuMinute) steps = kMinutes, count = std::size(kMinutes);
  if (series_.unit == TrafficUnit::tuHour) steps = kHours, count = std::size(kHours);
  if (series_.unit == TrafficUnit::tuDay) steps = kDays, count = std::size(kDays);
  const int room = fm.horizontalAdvance("00:00") + 14;
  int64_t every = steps[count - 1];
  for (size_t i = 0; i < count; ++i)
    if (w * double(steps[i]) >= room) {
      every = steps[i];
      break;
    }
  const int64_t unit = UnitSeconds(series_);
  QColor grid = palette().color(QPalette::Text);
  grid.setAlpha(40);
  const int y1 = plot.bottom() + 4 + fm.ascent(), y2 = y1 + fm.height();
  int lastRight = INT32_MIN, lastRight2 = INT32_MIN;
  QString lastSecond;
  for (size_t i = 0; i < n; ++i) {
    const TrafficBucket& b = series_.buckets[i];
    // Days counted from a Monday, so that weekly labels fall on Mondays.
    const int64_t key = series_.unit == TrafficUnit::tuDay ? b.local / 86400 + 3 : (b.local + 3 * 86400) / unit;
    if (((key % every) + every) % every != 0) continue;
    const int x = int(std::lround(BucketLeft(i)));
    const QString first = fine ? ClockText(b.local) : DateText(b.local).mid(5);
    const QString second = fine ? DateText(b.local) : DateText(b.local).left(4);
    const int fw = fm.horizontalAdvance(first);
    if (x - fw / 2 <= lastRight) continue;
    p.setPen(grid);
    p.drawLine(x, plot.top(), x, plot.bottom());
    p.setPen(palette().color(QPalette::Text));
    p.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 4);
    p.drawText(QPoint(x - fw / 2, y1), first);
    lastRight = x + fw / 2 + 4;
    if (second != lastSecond && x >= lastRight2) {
      p.drawText(QPoint(std::max(0, x - fw / 2), y2), second);
      lastRight2 = std::max(0, x - fw / 2) + fm.horizontalAdvance(second) + 8;
      lastSecond = second;
    }
  }
}

void TrafficChart::ShowTip(const QPoint& at, int bucket) {
  if (bucket != hover_) {
    hover_ = bucket;
    update();
  }
  if (bucket < 0) {
    QToolTip::hideText();
    return;
  }
  const int x0 = int(std::floor(BucketLeft(size_t(bucket)))), x1 = int(std::ceil(BucketLeft(size_t(bucket) + 1)));
  QToolTip::showText(mapToGlobal(at), BucketText(bucket), this, QRect(x0, 0, std::max(1, x1 - x0), height()));
}

void TrafficChart::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || series_.buckets.empty()) return QWidget::mousePressEvent(event);
  const int x = event->position().toPoint().x();
  if (BucketAt(x) < 0) return;
  pressed_ = true;
  dragging_ = false;
  pressX_ = x;
  anchor_ = BucketAt(x);
}

void TrafficChart::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (pressed_ && (event->buttons() & Qt::LeftButton)) {
    if (!dragging_ && std::abs(at.x() - pressX_) >= QApplication::startDragDistance()) dragging_ = true;
    if (dragging_) {
      const int current = BucketAtClamped(at.x());
      selFirst_ = std::min(anchor_, current);
      selLast_ = std::max(anchor_, current);
      update();
    }
  }
  ShowTip(at, BucketAt(at.x()));
}

void TrafficChart::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
  pressed_ = false;
  if (!dragging_) return;
  dragging_ = false;
  emit RangeSelected(series_.buckets[size_t(selFirst_)].start, series_.buckets[size_t(selLast_)].end);
}

void TrafficChart::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  pressed_ = dragging_ = false;
  selFirst_ = selLast_ = -1;
  update();
  emit RangeCleared();
}

void TrafficChart::leaveEvent(QEvent*) {
  if (hover_ >= 0) {
    hover_ = -1;
    update();
  }
}

// ---- the hour of the week ----------------------------------------------------

TrafficHeatmap::TrafficHeatmap(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TrafficHeatmap::SetWeek(const TrafficWeek& week) {
  week_ = week;
  QToolTip::hideText();
  update();
}

void TrafficHeatmap::SetMeasure(Measure measure) {
  measure_ = measure;
  update();
}

QRect TrafficHeatmap::GridRect() const {
  const QFontMetrics fm(font());
  const int left = fm.horizontalAdvance("Wednesday") + 12;
  const int top = fm.height() + 6;
  const int bottom = fm.height() + 14;
  return QRect(left, top, std::max(24, width() - left - 10), std::max(7, height() - top - bottom));
}

QRect TrafficHeatmap::CellRect(int weekday, int hour) const {
  const QRect g = GridRect();
  const int x0 = g.left() + hour * g.width() / 24, x1 = g.left() + (hour + 1) * g.width() / 24;
  const int y0 = g.top() + weekday * g.height() / 7, y1 = g.top() + (weekday + 1) * g.height() / 7;
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

double TrafficHeatmap::Value(int weekday, int hour) const {
  return measure_ == hmBytes ? double(week_.bytes[size_t(weekday)][size_t(hour)])
                             : double(week_.requests[size_t(weekday)][size_t(hour)]);
}

QString TrafficHeatmap::CellText(int weekday, int hour) const {
  const size_t d = size_t(weekday), h = size_t(hour);
  const QString span = QString("%1:00–%2:00").arg(hour, 2, 10, QChar('0')).arg(hour + 1, 2, 10, QChar('0'));
  return QString(kWeekdays[d]) + " " + span + "\nRequests: " + GroupedNumber(week_.requests[d][h]) + "\nBytes: " +
         ReadableBytes(week_.bytes[d][h]) + " (" + GroupedNumber(uint64_t(week_.bytes[d][h])) + ")" +
         "\nHit ratio: " + Ratio(week_.hits[d][h], week_.requests[d][h]);
}

void TrafficHeatmap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor base = palette().color(QPalette::Base), text = palette().color(QPalette::Text);
  p.fillRect(rect(), base);
  const QFontMetrics fm(font());
  const QRect g = GridRect();
  double max = 0;
  for (int d = 0; d < 7; ++d)
    for (int h = 0; h < 24; ++h) max = std::max(max, Value(d, h));
  auto shade = [&](double t) {
    return QColor(int(base.red() + (kHeatColor.red() - base.red()) * t),
                  int(base.green() + (kHeatColor.green() - base.green()) * t),
                  int(base.blue() + (kHeatColor.blue() - base.blue()) * t));
  };
  QColor grid = text;
  grid.setAlpha(40);
  for (int d = 0; d < 7; ++d) {
    const QRect row = CellRect(d, 0);
    p.setPen(text);
    p.drawText(QRect(0, row.top(), g.left() - 8, row.height()), Qt::AlignRight | Qt::AlignVCenter, kWeekdays[d]);
    for (int h = 0; h < 24; ++h) {
      const QRect cell = CellRect(d, h);
      const double v = Value(d, h);
      p.fillRect(cell, v > 0 ? shade(max > 0 ? v / max : 0) : base);
      p.setPen(grid);
      p.drawRect(cell.adjusted(0, 0, -1, -1));
    }
  }
  if (hoverDay_ >= 0) {
    p.setPen(QPen(text, 2));
    p.drawRect(CellRect(hoverDay_, hoverHour_).adjusted(1, 1, -1, -1));
  }
  // Hours over the columns, as many as fit.
  const int every = g.width() / 24 >= fm.horizontalAdvance("00") + 4 ? 1 : g.width() / 24 >= 10 ? 3 : 6;
  p.setPen(text);
  for (int h = 0; h < 24; h += every) {
    const QRect cell = CellRect(0, h);
    p.drawText(QRect(cell.left(), 0, cell.width() * every, g.top() - 2), Qt::AlignLeft | Qt::AlignBottom,
               QString("%1").arg(h, 2, 10, QChar('0')));
  }
  // The scale under the grid.
  const int y = g.bottom() + 6, barLeft = g.left() + fm.horizontalAdvance("0") + 6, barWidth = 120;
  p.drawText(QPoint(g.left(), y + fm.ascent()), "0");
  for (int i = 0; i < barWidth; ++i) p.fillRect(QRect(barLeft + i, y + 2, 1, fm.height() - 4), shade(i / 119.0));
  const QString top = measure_ == hmBytes ? ReadableBytes(int64_t(max)) : GroupedNumber(uint64_t(max)) + " requests";
  p.drawText(QPoint(barLeft + barWidth + 6, y + fm.ascent()), top);
}

void TrafficHeatmap::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  int day = -1, hour = -1;
  if (GridRect().contains(at))
    for (int d = 0; d < 7 && day < 0; ++d)
      for (int h = 0; h < 24; ++h)
        if (CellRect(d, h).contains(at)) {
          day = d, hour = h;
          break;
        }
  if (day != hoverDay_ || hour != hoverHour_) {
    hoverDay_ = day, hoverHour_ = hour;
    update();
  }
  if (day < 0)
    QToolTip::hideText();
  else
    QToolTip::showText(mapToGlobal(at), CellText(day, hour), this, CellRect(day, hour));
}

void TrafficHeatmap::leaveEvent(QEvent*) {
  if (hoverDay_ >= 0) {
    hoverDay_ = hoverHour_ = -1;
    update();
  }
}

// ---- the pane ------------------------------------------------------------------

TrafficPane::TrafficPane(QWidget* parent) : QTabWidget(parent) {
  chart_ = new TrafficChart;
  addTab(chart_, "Over time");
  auto* week = new QWidget;
  auto* layout = new QVBoxLayout(week);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel("Show:");
  measure_ = new QComboBox;
  measure_->addItems({"Requests", "Bytes"});
  label->setBuddy(measure_);
  row->addWidget(label);
  row->addWidget(measure_);
  row->addStretch(1);
  layout->addLayout(row);
  heatmap_ = new TrafficHeatmap;
  layout->addWidget(heatmap_, 1);
  addTab(week, "Hour × weekday");
  connect(measure_, &QComboBox::currentIndexChanged, this,
          [this](int index) { heatmap_->SetMeasure(index == 1 ? TrafficHeatmap::hmBytes : TrafficHeatmap::hmRequests); });
  connect(chart_, &TrafficChart::RangeSelected, this, &TrafficPane::RangeSelected);
  connect(chart_, &TrafficChart::RangeCleared, this, &TrafficPane::RangeCleared);
}

void TrafficPane::SetTraffic(const TrafficSource& source, const TrafficOptions& options) {
  SetData(BuildTraffic(source, options));
}

void TrafficPane::SetData(TrafficData data) {
  heatmap_->SetWeek(data.week);
  chart_->SetSeries(std::move(data.series));
}
