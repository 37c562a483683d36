// The symbols the Meeting tab's screens draw, each at the size the designs
// give it: every screen is painted onto a device that keeps each symbol image
// drawn, and each row of the table must be among them, in its colour and size.
#include "meeting_tab_kit.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPaintEngineState>
#include <QPixmapCache>

#include "meeting/meeting_file.h"
#include "surfaces/symbols.h"
#include "ui/meeting_tab/past_meeting_transcript.h"

namespace pralo::test {
namespace {

// Keeps every pixmap drawn on it (the symbols are drawn as pixmaps) and drops
// everything else.
class SymbolRecorder : public QPaintDevice {
public:
    struct Drawn {
        qint64 key;
        QSizeF size;  // on the page
    };

    // The engine is built here holding a reference back to this device, so every pixmap it is
    // handed lands in this recorder's list.
    explicit SymbolRecorder(QSize size) : size_(size), engine_(*this) {}
    // Returns the engine that lives inside the device, so each painter opened on the recorder
    // talks to the same engine and list.
    QPaintEngine* paintEngine() const override { return &engine_; }
    const QList<Drawn>& drawn() const { return drawn_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmWidthMM:
                // At the 96 dots per inch reported below, millimetres are pixels / 96 * 25.4, kept
                // in integers as * 254 / 960; a 480-pixel width gives 127.
                return size_.width() * 254 / 960;
            case PdmHeightMM:
                return size_.height() * 254 / 960;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return INT_MAX;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                // With a pixel ratio of 1, the scaled ratio is the scale factor itself.
                return int(devicePixelRatioFScale());
        }
        // Any metric not listed above reads as 0.
        return 0;
    }

private:
    class Engine : public QPaintEngine {
    public:
        // Claiming every feature keeps QPainter from emulating features in its place, so pixmaps
        // reach drawPixmap as they are.
        explicit Engine(SymbolRecorder& device) : QPaintEngine(AllFeatures), device_(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        // Records the target rectangle's size, which is the size on the page and may differ from
        // the pixmap's own; the cache key is what expectDrawn later matches against.
        void drawPixmap(const QRectF& target, const QPixmap& pixmap, const QRectF&) override {
            device_.drawn_.append({pixmap.cacheKey(), target.size()});
        }
        // Images, paths, polygons and text are ignored: only pixmaps count as symbols here.
        void drawImage(const QRectF&, const QImage&, const QRectF&,
                       Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem&) override {}
        Type type() const override { return User; }

    private:
        SymbolRecorder& device_;
    };

    QSize size_;
    // Mutable because paintEngine() is const yet must hand out a non-const engine.
    mutable Engine engine_;
    QList<Drawn> drawn_;
};

struct Symbol {
    const char* where;
    QString name;
    QColor color;
    int size;
};

class SymbolSizesTest : public MeetingTabTest {
protected:
    // Paints `widget` with its children and checks that each symbol of
    // `symbols` is among what was drawn, at its size.
    static void expectDrawn(QWidget* widget, const QList<Symbol>& symbols) {
        SymbolRecorder recorder(widget->size());
        // Paints the widget and its children into the recorder, filling drawn().
        widget->render(&recorder);
        for (const Symbol& symbol : symbols) {
            SCOPED_TRACE(std::string(symbol.where) + ": " + symbol.name.toStdString());
            // The match rests on symbolPixmap returning the same pixmap, hence the same cache key,
            // for the same name, colour and size; a null pixmap stops this symbol's check at once.
            const QPixmap wanted = symbolPixmap(symbol.name, symbol.color, symbol.size);
            ASSERT_FALSE(wanted.isNull());
            bool found = false;
            for (const SymbolRecorder::Drawn& drawn : recorder.drawn()) {
                // Every drawing with the key is checked, so a symbol drawn several times must be
                // at its size each time.
                if (drawn.key == wanted.cacheKey()) {
                    found = true;
                    EXPECT_EQ(drawn.size, QSizeF(symbol.size, symbol.size));
                }
            }
            if (found) continue;
            // What it was drawn at instead, if it was drawn at all.
            QStringList sizes;
            // For the failure message only: tries every size from 4 to 40 in the same colour; a
            // symbol drawn at 10 instead of 11 reports "drawn at: [10]", and one drawn in another
            // colour reports an empty list.
            for (int size = 4; size <= 40; ++size) {
                const qint64 key = symbolPixmap(symbol.name, symbol.color, size).cacheKey();
                for (const SymbolRecorder::Drawn& drawn : recorder.drawn()) {
                    if (drawn.key == key) sizes << QString::number(size);
                }
            }
            ADD_FAILURE() << "not drawn at " << symbol.size << "; drawn at: ["
                          << sizes.join(", ").toStdString() << "]";
        }
    }

    static PastMeeting savedWith(MeetingMode mode, bool notes, int speakers) {
        // The file name is built from the mode and the notes flag, so each combination gets its
        // own name.
        PastMeeting meeting =
            saved(QStringLiteral("%1-%2.md").arg(int(mode)).arg(notes), QStringLiteral("Sync"));
        meeting.mode = mode;
        meeting.speakerCount = speakers;
        // Notes are marked as present by holding an EnhancedMeetingNotes value, even an empty one.
        if (notes) meeting.enhancedNotes = EnhancedMeetingNotes{};
        return meeting;
    }
};

TEST_F(SymbolSizesTest, EachScreenDrawsItsSymbolsAtTheirSizes) {
    const QColor tertiary = HomePalette::textTertiary();
    const QColor secondary = HomePalette::textSecondary();
    const QColor accent = HomePalette::accent();

    // The start panel: the system-audio row off and on, recent rows with
    // each mode icon.
    setSavedMeetings({savedWith(MeetingMode::transcription, false, 1),
                      savedWith(MeetingMode::meeting, true, 3)});
    // The tab is made after the meetings are set, so the start panel lists them as recent rows.
    makeTab();
    expectDrawn(tab.get(), {
                               {"system audio off", "speaker.wave.2", secondary, 11},
                               {"recent row", "waveform", withAlpha(accent, 0.4), 10},
                               {"recent row", "sparkles", withAlpha(accent, 0.4), 10},
                               {"recent row", "chevron.right", tertiary, 9},
                           });
    controller->setCaptureSystemAudio(true);
    expectDrawn(tab.get(), {{"system audio on", "speaker.wave.2.fill", accent, 11}});
    // Turned back off so the screens below start with system audio off.
    controller->setCaptureSystemAudio(false);

    // The history.
    tab->state().setShowMeetingHistory(true);
    // Lets the switch to the history reach the widgets before they are painted.
    QCoreApplication::processEvents();
    expectDrawn(tab.get(), {
                               {"search field", "magnifyingglass", secondary, 11},
                               {"row", "waveform", withAlpha(accent, 0.5), 10},
                               {"row", "sparkles", withAlpha(accent, 0.5), 10},
                               {"row", "chevron.right", tertiary, 10},
                               {"row details", "person.2", secondary, 10},
                           });
    // The tab is rebuilt with no saved meetings to reach the empty history.
    tab.reset();
    setSavedMeetings({});
    makeTab();
    tab->state().setShowMeetingHistory(true);
    QCoreApplication::processEvents();
    expectDrawn(tab.get(), {{"no meetings", "clock", tertiary, 28}});
    tab.reset();

    // The live view: the notes heading, a row's star off and on.
    makeTab();
    delegate->startMeeting();
    controller->setSegments({segment(0, 0, "Opening", 1), segment(1, 1, "Kept", 6)});
    // Bookmarks the segment "Kept" and not "Opening", so one row shows each star.
    controller->setBookmarks({1});
    QCoreApplication::processEvents();
    expectDrawn(tab.get(), {
                               {"notes heading", "note.text", secondary, 10},
                               {"row", "star", tertiary, 10},
                               {"bookmarked row", "star.fill", MeetingLook::orange(), 10},
                           });
    delegate->stopMeeting();
    // The meeting must have fully stopped before the saved card is built.
    ASSERT_TRUE(drive([&] { return !engine.isActive(); }));

    // A saved meeting's transcript card with its bookmark.
    MeetingRecord record;
    record.date = QDateTime(QDate(2026, 3, 14), QTime(9, 30));
    record.segments = {segment(0, 0, "Kept for later", 4)};
    record.bookmarks = {0};
    const std::optional<PastMeeting> meeting =
        readPastMeeting(meetingFileName(record.date), meetingFileContent(record).toUtf8());
    ASSERT_TRUE(meeting);
    PastTranscriptList cards(*meeting);
    // Sized to the height the card asks for at 480 wide, so all of it is laid out and painted.
    cards.resize(480, cards.heightForWidth(480));
    // The saved card's star is 8, smaller than the live row's 10.
    expectDrawn(&cards, {{"saved card", "star.fill", MeetingLook::orange(), 8}});
}

}  // namespace
}  // namespace pralo::test
