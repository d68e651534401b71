#pragma once
// The traffic of the rows shown, as pictures, in two tabs: bytes and requests
// over time in buckets of the local clock, and requests or bytes per hour of
// the week. Painted with QPainter from the buckets alone, so a repaint costs
// the same for ten lines as for millions.
#include <QString>
#include <QTabWidget>
#include <QWidget>

#include "TrafficSeries.h"

class QComboBox;

// Bytes as bars and requests as a line over the buckets of a series. A drag
// across the plot selects the buckets it crossed; a double-click clears.
class TrafficChart : public QWidget {
  Q_OBJECT

 public:
  explicit TrafficChart(QWidget* parent = nullptr);

  // Shows series; a selection made before goes.
  void SetSeries(TrafficSeries series);
  const TrafficSeries& Series() const { return series_; }

  // The plot inside the axes and labels.
  QRect PlotRect() const;
  // The bucket painted at x of the widget; -1 left or right of the plot.
  int BucketAt(int x) const;
  // What hovering over bucket i tells.
  QString BucketText(int i) const;
  // The line above the plot: the totals and the bucket's unit.
  QString CaptionText() const;
  // The buckets of the selection, [first, last]; both -1 without one.
  int SelectionFirst() const { return selFirst_; }
  int SelectionLast() const { return selLast_; }

  QSize sizeHint() const override { return QSize(640, 220); }
  QSize minimumSizeHint() const override { return QSize(240, 120); }

 signals:
  // The buckets a drag crossed: [from, to) in UTC seconds, from the start of
  // the first to the end of the last.
  void RangeSelected(qint64 from, qint64 to);
  // A double-click on the chart.
  void RangeCleared();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int BucketAtClamped(int x) const;
  double BucketLeft(size_t i) const;
  void ShowTip(const QPoint& at, int bucket);
  // The scales run from 0 to max in lines step apart.
  void PaintAxes(class QPainter& p, const QRect& plot, double bytesMax, double bytesStep, double requestsMax,
                 double requestsStep);
  void PaintTimeLabels(QPainter& p, const QRect& plot);

  TrafficSeries series_;
  bool offsetsDiffer_ = false;  // the buckets have more than one offset: tips name it
  uint64_t maxRequests_ = 0;    // of a bucket: the width of the requests' scale
  int hover_ = -1;
  int anchor_ = -1;             // the bucket a press began at
  int pressX_ = 0;
  bool pressed_ = false, dragging_ = false;
  int selFirst_ = -1, selLast_ = -1;
};

// Requests or bytes per hour (columns) of each weekday (rows, Monday first)
// on the local clock, the more the darker.
class TrafficHeatmap : public QWidget {
  Q_OBJECT

 public:
  enum Measure { hmRequests, hmBytes };
  explicit TrafficHeatmap(QWidget* parent = nullptr);
  void SetWeek(const TrafficWeek& week);
  const TrafficWeek& Week() const { return week_; }
  void SetMeasure(Measure measure);
  Measure CurrentMeasure() const { return measure_; }
  // The cell of a weekday (Monday 0) and hour.
  QRect CellRect(int weekday, int hour) const;
  QString CellText(int weekday, int hour) const;

  QSize sizeHint() const override { return QSize(640, 220); }
  QSize minimumSizeHint() const override { return QSize(240, 120); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRect GridRect() const;
  double Value(int weekday, int hour) const;

  TrafficWeek week_;
  Measure measure_ = hmRequests;
  int hoverDay_ = -1, hoverHour_ = -1;
};

// The two pictures in their tabs: "Over time" and "Hour × weekday" (with its
// choice of "Requests" or "Bytes").
class TrafficPane : public QTabWidget {
  Q_OBJECT

 public:
  explicit TrafficPane(QWidget* parent = nullptr);
  // Buckets the lines of source (BuildTraffic) and shows them.
  void SetTraffic(const TrafficSource& source, const TrafficOptions& options = {});
  void SetData(TrafficData data);
  TrafficChart* Chart() const { return chart_; }
  TrafficHeatmap* Heatmap() const { return heatmap_; }
  QComboBox* MeasureBox() const { return measure_; }

 signals:
  void RangeSelected(qint64 from, qint64 to);
  void RangeCleared();

 private:
  TrafficChart* chart_;
  TrafficHeatmap* heatmap_;
  QComboBox* measure_;
};

// Texts the pictures share: "1,234,567", "1.2 MB".
QString GroupedNumber(uint64_t n);
QString ReadableBytes(int64_t bytes);
