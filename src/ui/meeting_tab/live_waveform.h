#pragma once

#include <QList>
#include <QWidget>

class QAbstractScrollArea;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QVariantAnimation;

namespace pralo {

// A row of bars showing the most recent audio levels. The history given at
// creation is the view's own from then on; each change of the level drops the
// oldest entry and appends the new level, so the list keeps its length. Bar i
// (from the left) shows entry i: 4 wide, 3 apart, max(4, h × 36 + 4) high
// about the row's centre line, filled at opacity h × 0.7 + 0.3. Each bar eases
// out to its new value over 0.08 s.
class LiveWaveformView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarWidth = 4;
    static constexpr int kBarSpacing = 3;
    static constexpr int kAnimationMs = 80;

    LiveWaveformView(QList<float> history, int barCount, const QColor& barColor,
                     QWidget* parent = nullptr);

    void setLevel(float level);
    float level() const { return level_; }
    const QList<float>& history() const { return history_; }
    int barCount() const { return barCount_; }

    // Where bar i rests for its value (the animation's end), in the view.
    QRectF barRect(int i) const;
    double barOpacity(int i) const;
    // The bars' value on screen now (mid-animation included).
    double shownValue(int i) const;
    // The width the bars take.
    int barsWidth() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float level_ = 0;
    QList<float> history_;
    int barCount_;
    QColor barColor_;
    // Each bar's shown value and where its animation started.
    QList<double> shown_;
    QList<double> from_;
    QVariantAnimation* animation_;
};

// Fades a widget between full and 40 % opacity, 1.0 s each way (ease in and
// out), endlessly, from the moment it first comes on screen. The animation
// runs only while the widget is visible.
class PulseEffect : public QObject {
    Q_OBJECT
public:
    static constexpr int kHalfCycleMs = 1000;
    static constexpr double kLowOpacity = 0.4;

    explicit PulseEffect(QWidget* target);

    double opacity() const;
    bool isRunning() const;
    QPropertyAnimation* animation() const { return animation_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* target_;
    QGraphicsOpacityEffect* effect_;
    QPropertyAnimation* animation_;
    bool started_ = false;
};

// Scrolls `area` to its end (the bottom of its content at the bottom of the
// viewport), easing out over `ms`. An earlier scroll still under way gives way,
// and so does this one to any other move of the scroll bar (the reader's own)
// and to the keyboard coming into the area.
void scrollTranscriptToEnd(QAbstractScrollArea* area, int ms);

}  // namespace pralo
