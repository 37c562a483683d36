// The running program's Meeting tab and History from the keyboard alone, read
// through the accessibility bus as a screen reader reads it (see
// home_window_kit.h): every Tab stop of a live meeting, both ways, with one
// element focused and a ring on the screen round it; the rows of the
// transcripts and of the History walked with the arrows, copied with Enter
// or Ctrl+C; the focus after an action on the control met next; and what a
// screen reader is told of the pill, the transcript's disclosure, the tray
// menu and the Export dialog.
#include <iostream>

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>

#include "integration/end_to_end_fixture.h"
#include "integration/home_window_kit.h"

using namespace pralo;
using namespace pralo::test;

static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The windows' accent, which rings are drawn in, and white, which they are
// drawn in on a dark fill.
const QColor kAccent(41, 51, 133);

bool ringColoured(const QColor& c) {
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 40 && std::abs(a.green() - b.green()) <= 40 &&
               std::abs(a.blue() - b.blue()) <= 40;
    };
    const bool white = c.red() >= 250 && c.green() >= 250 && c.blue() >= 250;
    return white || near(c, kAccent);
}

// Whether a ring runs round `area` of the screen: along most of each side, a
// band from a few pixels outside the edge (a field's ring is on its frame) to
// a few inside holds the ring's colour.
bool ringAround(const QRect& area) {
    if (area.width() < 12 || area.height() < 8) return false;
    constexpr int kOut = 6, kIn = 6;
    const QRect grabbed = area.adjusted(-kOut, -kOut, kOut, kOut);
    const QImage shot = grabScreen(grabbed);
    if (shot.isNull()) return false;
    const auto ringAt = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < shot.width() && y < shot.height() &&
               ringColoured(shot.pixelColor(x, y));
    };
    const int w = area.width(), h = area.height();
    // Top, bottom, left, right: the share of positions along the side with
    // ring colour somewhere across the band.
    const auto side = [&](bool horizontal, bool far) {
        const int length = horizontal ? w : h;
        // Rounded corners left out.
        const int corner = std::min(8, length / 4);
        int hits = 0, positions = 0;
        for (int along = corner; along < length - corner; ++along, ++positions) {
            for (int depth = 0; depth < kOut + kIn; ++depth) {
                const int across = far ? (horizontal ? h : w) + 2 * kOut - 1 - depth : depth;
                const int x = horizontal ? along + kOut : across;
                const int y = horizontal ? across : along + kOut;
                if (ringAt(x, y)) {
                    ++hits;
                    break;
                }
            }
        }
        return positions > 0 ? double(hits) / positions : 0.0;
    };
    return side(true, false) >= 0.8 && side(true, true) >= 0.8 && side(false, false) >= 0.8 &&
           side(false, true) >= 0.8;
}

// Whether a ring comes round `node` (or round it grown by `margin`) once the
// window has painted it where the node now stands: a press moves the focus
// before the repaint, and a list scrolls its row into view after that.
bool ringShown(const AccessibleNode& node, int margin = 0) {
    return spinUntil(
        [&] {
            const QRect at = node.extents();
            return ringAround(at) ||
                   (margin > 0 && ringAround(at.adjusted(-margin, -margin, margin, margin)));
        },
        3000);
}

QString describe(const AccessibleNode& node) {
    return node.roleName() + QStringLiteral(": ") + node.name();
}

class KeyboardOnly : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        lockDisplay();  // the keyboard, the pointer and the screen are this test's
        // Every chunk of a meeting is a segment of its own, long enough to
        // wrap over several lines.
        groq.on("POST", "/openai/v1/audio/transcriptions", [this](const RecordedRequest&) {
            // Once the test has rows enough, the meeting goes quiet.
            if (quiet) return FakeReply::json(200, R"({"text": ""})");
            const int n = ++chunks;
            const QString text =
                QStringLiteral(
                    "Part %1 of the talk: we walked through the launch plan, the budget for the "
                    "second quarter and who writes the notes for the customers this week.")
                    .arg(n);
            return FakeReply::json(200, QJsonDocument(QJsonObject{{"text", text}}).toJson());
        });
    }

    // Starts the program and an editor (whose clipboard reads tell what was
    // copied), then opens the home window on `tab` and gives it the keyboard.
    void openTab(const QString& tab) {
        ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
        window = openHomeTab(tray, app.processId(), tab);
        ASSERT_TRUE(window.has_value());
        const QStringList ids = visibleWindows(app.processId(), "^Tandril$");
        ASSERT_FALSE(ids.isEmpty()) << describeAppWindows().toStdString();
        homeId = ids.first();
        ASSERT_EQ(run("xdotool", {"windowfocus", "--sync", homeId}), 0);
        spin(300);
    }

    // The first node of the window that `match` accepts within 10 s, asked afresh.
    std::optional<AccessibleNode> settled(const std::function<bool(const AccessibleNode&)>& match,
                                          int timeoutMs = 10000) {
        return waitForNode(
            *window,
            [&](const AccessibleNode& node) {
                node.clearCache();
                return match(node);
            },
            timeoutMs);
    }

    // The elements of the program that report the keyboard focus, on show.
    // (Also out of sight: a control the page scrolled away from keeps the
    // focus, and no longer reads as showing.)
    std::vector<AccessibleNode> focusedNodes() {
        std::vector<AccessibleNode> nodes;
        for (const AccessibleNode& node : accessibleNodes(app.processId(), false)) {
            if (node.isFocused()) nodes.push_back(node);
        }
        return nodes;
    }

    // The element a screen reader reads as focused: the innermost one that
    // says so (a list says it too while one of its rows has the focus).
    // Fails the test when that is no named element of its own.
    std::optional<AccessibleNode> focused() {
        std::vector<AccessibleNode> nodes;
        spinUntil(
            [&] {
                nodes = focusedNodes();
                return !nodes.empty();
            },
            3000);
        if (nodes.empty()) {
            ADD_FAILURE() << "nothing has the focus";
            return std::nullopt;
        }
        const AccessibleNode& innermost = nodes.back();
        QStringList all;
        for (const AccessibleNode& node : nodes) all << describe(node);
        EXPECT_FALSE(innermost.name().isEmpty() || innermost.roleName() == "filler")
            << "the focus is on an element without a name of its own: "
            << all.join(" > ").toStdString();
        return innermost;
    }

    // Presses `key` (an xdotool key name) and lets the window follow.
    void press(const QString& key) {
        ASSERT_EQ(run("xdotool", {"key", key}), 0);
        spin(250);
    }

    // The element focused once `match` accepts it, or the one focused when
    // 10 s have passed: the focus moves once the window has taken the key.
    std::optional<AccessibleNode> focusedOnce(
        const std::function<bool(const AccessibleNode&)>& match) {
        std::optional<AccessibleNode> now;
        spinUntil(
            [&] {
                const std::vector<AccessibleNode> nodes = focusedNodes();
                now = nodes.empty() ? std::nullopt : std::optional(nodes.back());
                return now && match(*now);
            },
            10000);
        return now;
    }

    // What a screen reader hears come into focus at one press of `key`, in
    // order ("list item: ..."): all that the program told once it has told a
    // row (the last place a press into or within a list reaches) and then
    // answered a question of the bus, which comes after what it told before.
    QStringList focusHeardAt(const QString& key) {
        HeardEvents heard(app.processId(), {QStringLiteral("object:state-changed:focused")});
        spin(200);  // the listener is on the bus
        press(key);
        const auto told = [&] {
            QStringList focused;
            for (const HeardEvents::Event& event : heard.events())
                if (event.detail == 1) focused << event.role + QStringLiteral(": ") + event.name;
            return focused;
        };
        spinUntil([&] { return !told().filter(QRegularExpression("^list item: ")).isEmpty(); },
                  10000);
        if (window) window->answers();
        QCoreApplication::processEvents();
        return told();
    }

    // Presses `key` until the focus is on an element `match` accepts.
    std::optional<AccessibleNode> keyTo(const QString& key,
                                        const std::function<bool(const AccessibleNode&)>& match,
                                        int presses = 40) {
        for (int i = 0; i < presses; ++i) {
            press(key);
            const std::optional<AccessibleNode> now = focused();
            if (now && match(*now)) return now;
        }
        return std::nullopt;
    }
    static std::function<bool(const AccessibleNode&)> is(const QString& role, const QString& name) {
        return [role, name](const AccessibleNode& n) {
            return n.roleName() == role && n.name() == name;
        };
    }
    static std::function<bool(const AccessibleNode&)> isRow() {
        return [](const AccessibleNode& n) { return n.roleName() == "list item"; };
    }

    // Keeps a picture of the home window for people to look at.
    void shoot(const QString& name) {
        spin(200);
        saveShot(grabScreen(windowGeometry(homeId)), QStringLiteral("keyboard"), name);
    }

    // The rows of the list named `name`, as shown now.
    std::vector<AccessibleNode> rowsOf(const QString& name) {
        std::vector<AccessibleNode> rows;
        const auto list = settled(is("list", name), 2000);
        if (!list) return rows;
        for (const AccessibleNode& row : list->children()) rows.push_back(row);
        return rows;
    }
    // Where row `node` stands in its list; -1 when it is not in it.
    int rowIndex(const QString& list, const AccessibleNode& node) {
        const std::vector<AccessibleNode> rows = rowsOf(list);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].name() == node.name() && rows[i].extents() == node.extents()) return int(i);
        }
        return -1;
    }

    // The stops `key` goes through from `start` (the element focused now)
    // until it is back there: each named, the one element focused, wearing a
    // ring, none twice; with a picture of each when `shots` names them.
    QStringList roundFrom(const QString& start, const QString& key, const QString& shots = {}) {
        QStringList stops;
        for (int stop = 1; stop < 30; ++stop) {
            press(key);
            const std::optional<AccessibleNode> now = focused();
            if (!now) {
                ADD_FAILURE() << "nothing focused after " << stops.join(" > ").toStdString();
                return stops;
            }
            const QString name = describe(*now);
            if (name == start) return stops;
            EXPECT_FALSE(stops.contains(name))
                << name.toStdString() << " twice in one round: " << stops.join(" > ").toStdString();
            stops << name;
            EXPECT_TRUE(ringShown(*now)) << "no ring round " << name.toStdString();
            if (!shots.isEmpty())
                shoot(shots + QStringLiteral("_%1").arg(stop, 2, 10, QLatin1Char('0')));
        }
        ADD_FAILURE() << key.toStdString() << " never came back to " << start.toStdString() << ": "
                      << stops.join(" > ").toStdString();
        return stops;
    }

    // Starts a meeting from the start panel by the keyboard and waits for
    // `segments` segments of it.
    void startMeetingByKeys(int segments) {
        const auto start = keyTo("Tab", is("push button", "Start Meeting"));
        ASSERT_TRUE(start.has_value()) << "Tab never reached Start Meeting";
        press("Return");
        ASSERT_TRUE(settled(is("push button", "Stop Meeting")).has_value())
            << "no meeting started\n"
            << appLog.toStdString();
        ASSERT_TRUE(spinUntil([&] { return int(rowsOf("Transcript").size()) >= segments; }, 60000))
            << "the transcript has " << rowsOf("Transcript").size() << " rows\n"
            << appLog.toStdString();
    }

    // What a screen reader hears at one press of Space of the changes of an
    // element that opens and closes: "expanded", and anything told as
    // "checked" or as a new description instead. Waits for the first event,
    // then a moment for a second one; each is printed under `what`.
    std::vector<HeardEvents::Event> heardAtSpace(const char* what) {
        HeardEvents told(app.processId(),
                         {QStringLiteral("object:state-changed:expanded"),
                          QStringLiteral("object:state-changed:checked"),
                          QStringLiteral("object:property-change:accessible-description")});
        press("space");
        EXPECT_TRUE(spinUntil([&] { return !told.events().empty(); }, 3000))
            << "the change is not told";
        spin(500);  // a second event would come meanwhile
        QStringList heard;
        for (const HeardEvents::Event& event : told.events()) heard << event.describe();
        std::cout << "   " << what << ": " << heard.join(" | ").toStdString() << "\n";
        return told.events();
    }
    // The name of what a press of Space opened (or closed), heard once as
    // the state "expanded" of an element of `role`; empty where it was not.
    QString expansionHeardAtSpace(const char* what, const char* role, bool opens) {
        const std::vector<HeardEvents::Event> told = heardAtSpace(what);
        EXPECT_EQ(told.size(), 1u);
        if (told.size() != 1) return {};
        const HeardEvents::Event& event = told.front();
        EXPECT_EQ(event.kind, "object:state-changed:expanded");
        EXPECT_EQ(event.role, role);
        EXPECT_EQ(event.detail, opens ? 1 : 0);
        return event.name;
    }

    std::optional<AccessibleNode> window;
    QString homeId;
    std::atomic<int> chunks{0};
    std::atomic<bool> quiet{false};
};

// A live meeting from the keyboard: Enter on Start Meeting leaves the focus on
// the live view's heading, "Recording", which a screen reader says; the next
// stops lead to Stop Meeting, with its ring; Tab goes round every stop of the view and back
// to Stop Meeting, Shift+Tab the same way back, and at each stop exactly one
// named element has the focus and wears a ring. The transcript is one stop
// whose rows the arrows walk (the star is reached with Right), the Notes field
// is left with Tab, and the pill says what it shows.
TEST_F(KeyboardOnly, ALiveMeetingGoesRoundByTabBothWaysWithARingOnEveryStop) {
    ASSERT_NO_FATAL_FAILURE(openTab("Meeting"));
    const auto start = keyTo("Tab", is("push button", "Start Meeting"));
    ASSERT_TRUE(start.has_value()) << "Tab never reached Start Meeting";
    press("Return");
    std::optional<AccessibleNode> now = focused();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(describe(*now), "heading: Recording")
        << "after the start the focus lands on what says where the user is";
    shoot("live_after_start");
    now = keyTo("Tab", is("push button", "Stop Meeting"));
    ASSERT_TRUE(now.has_value()) << "Tab never reached Stop Meeting";
    EXPECT_TRUE(ringShown(*now)) << "no ring round " << describe(*now).toStdString();

    // The pill tells a screen reader what it shows.
    const auto pill = waitForNode(
        *applicationNode(app.processId()),
        [](const AccessibleNode& n) {
            n.clearCache();
            return QRegularExpression(QStringLiteral("^Meeting · \\d+:\\d\\d$"))
                .match(n.name())
                .hasMatch();
        },
        10000);
    EXPECT_TRUE(pill.has_value()) << "no element reads like the meeting's pill";

    ASSERT_TRUE(spinUntil([&] { return rowsOf("Transcript").size() >= 3; }, 60000))
        << appLog.toStdString();
    // No more rows from here on: the rows read are the rows there are.
    quiet = true;
    spin(4000);

    // Round the view with Tab, from Stop Meeting back to it.
    now = focused();
    ASSERT_TRUE(now && describe(*now) == "push button: Stop Meeting")
        << (now ? describe(*now).toStdString() : "nothing");
    const QStringList round = roundFrom("push button: Stop Meeting", "Tab", "live_tab");
    EXPECT_TRUE(round.contains("push button: Copy All")) << round.join(" > ").toStdString();
    EXPECT_TRUE(round.contains("text: Notes")) << round.join(" > ").toStdString();
    EXPECT_TRUE(round.contains("page tab: Meeting")) << round.join(" > ").toStdString();
    EXPECT_EQ(round.filter(QRegularExpression(QStringLiteral("^list item: "))).size(), 1)
        << "the transcript is one stop: " << round.join(" > ").toStdString();

    // And back with Shift+Tab, the same stops the other way round.
    QStringList back = roundFrom("push button: Stop Meeting", "shift+Tab");
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, round);

    // The transcript's rows with the arrows. Tab into it says the list,
    // then its row, once each.
    now = keyTo("Tab", isRow());
    ASSERT_TRUE(now.has_value());
    press("shift+Tab");
    QStringList heard = focusHeardAt("Tab");
    ASSERT_EQ(heard.size(), 2) << heard.join(" > ").toStdString();
    EXPECT_EQ(heard[0], "list: Transcript");
    EXPECT_TRUE(heard[1].startsWith("list item: ")) << heard.join(" > ").toStdString();
    now = focused();
    ASSERT_TRUE(now && now->roleName() == "list item");
    const int first = rowIndex("Transcript", *now);
    ASSERT_GE(first, 0);
    press("Home");
    now = focused();
    ASSERT_TRUE(now && now->roleName() == "list item");
    EXPECT_EQ(rowIndex("Transcript", *now), 0);
    // One Down, one row said.
    heard = focusHeardAt("Down");
    EXPECT_EQ(heard.size(), 1) << heard.join(" > ").toStdString();
    now = focused();
    ASSERT_TRUE(now && now->roleName() == "list item") << "Down lost the row";
    EXPECT_EQ(rowIndex("Transcript", *now), 1);
    EXPECT_TRUE(ringShown(*now));
    shoot("live_transcript_second_row");
    // Enter copies the row's text.
    const QString rowName = now->name();
    press("Return");
    EXPECT_TRUE(spinUntil(
        [&] {
            const std::optional<QByteArray> copied = editor.clipboard("text/plain", 500);
            return copied && rowName.endsWith(QString::fromUtf8(*copied)) && !copied->isEmpty();
        },
        5000))
        << "clipboard: " << editor.clipboard("text/plain").value_or("<none>").toStdString();
    // Right reaches the row's star; Space sets the bookmark.
    press("Right");
    now = focused();
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(now->isButton() && now->name() == "Bookmark") << describe(*now).toStdString();
    EXPECT_FALSE(now->isChecked());
    press("space");
    EXPECT_TRUE(spinUntil([&] {
        const auto star = focused();
        return star && star->name() == "Bookmark" && star->isChecked();
    }));
    shoot("live_transcript_star");
    press("Left");
    now = focused();
    ASSERT_TRUE(now && now->roleName() == "list item");
    EXPECT_EQ(rowIndex("Transcript", *now), 1);

    // The Notes field takes what is typed and lets Tab through.
    now = keyTo("Tab", is("text", "Notes"));
    ASSERT_TRUE(now.has_value());
    ASSERT_EQ(run("xdotool", {"type", "--delay", "30", "Ask Ann"}), 0);
    press("Tab");
    now = focused();
    ASSERT_TRUE(now.has_value());
    EXPECT_NE(describe(*now), "text: Notes") << "Tab stayed in the Notes field";
    const auto notes = settled(is("text", "Notes"));
    ASSERT_TRUE(notes.has_value());
    EXPECT_EQ(notes->text(), "Ask Ann");
}

// The review's Full Transcript from the keyboard: the disclosure is a button
// that says whether it is expanded, Page Down on it scrolls the page without
// taking the focus away, and once open the transcript is the next Tab stop,
// whose rows the arrows, Page Down and End walk to the last one, each in
// view with its ring. Enter on Stop Meeting puts the focus in the review.
TEST_F(KeyboardOnly, TheReviewsFullTranscriptIsReadRowByRowFromTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(openTab("Meeting"));
    ASSERT_NO_FATAL_FAILURE(startMeetingByKeys(12));
    const auto stop = keyTo("Tab", is("push button", "Stop Meeting"));
    ASSERT_TRUE(stop.has_value());
    press("Return");
    ASSERT_TRUE(settled(is("push button", "New Meeting"), 60000).has_value())
        << appLog.toStdString();
    std::optional<AccessibleNode> now = focused();
    ASSERT_TRUE(now.has_value()) << "the stop left nothing focused";
    // On the review's heading, which says how the meeting ended.
    EXPECT_EQ(now->roleName(), "heading") << describe(*now).toStdString();
    EXPECT_TRUE(now->name().startsWith("Meeting ended \u2014 ")) << describe(*now).toStdString();
    shoot("review_after_stop");

    const auto disclosure = keyTo(
        "Tab", [](const AccessibleNode& n) { return n.name().startsWith("Full Transcript"); });
    ASSERT_TRUE(disclosure.has_value());
    EXPECT_EQ(disclosure->roleName(), "push button");
    EXPECT_FALSE(disclosure->isChecked()) << "a disclosure is no check box";
    EXPECT_TRUE(disclosure->isExpandable());
    EXPECT_TRUE(disclosure->isCollapsed());
    EXPECT_FALSE(disclosure->isExpanded());
    // Opened, closed and opened again by Space: each change is heard once,
    // as the state a screen reader reads, from the button the keyboard is on
    // (nothing checked, no description that changes).
    for (const bool opens : {true, false, true}) {
        SCOPED_TRACE(opens ? "opened" : "closed");
        const QString name = expansionHeardAtSpace(
            opens ? "Full Transcript opened" : "Full Transcript closed", "push button", opens);
        EXPECT_TRUE(name.startsWith("Full Transcript")) << name.toStdString();
        now = focused();
        ASSERT_TRUE(now.has_value());
        EXPECT_TRUE(now->name().startsWith("Full Transcript")) << describe(*now).toStdString();
        EXPECT_EQ(now->isExpanded(), opens);
        EXPECT_EQ(now->isCollapsed(), !opens);
        EXPECT_EQ(now->description(), QString());
    }
    shoot("review_transcript_open");
    // Page Down scrolls the page; the focus stays where it was.
    press("Next");
    now = focused();
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(now->name().startsWith("Full Transcript")) << describe(*now).toStdString();

    // Into the rows: the list, then its row, once each.
    const QStringList heard = focusHeardAt("Tab");
    ASSERT_EQ(heard.size(), 2) << heard.join(" > ").toStdString();
    EXPECT_EQ(heard[0], "list: Full Transcript");
    EXPECT_TRUE(heard[1].startsWith("list item: ")) << heard.join(" > ").toStdString();
    now = focused();
    ASSERT_TRUE(now && now->roleName() == "list item")
        << "the open transcript is the next stop, not "
        << (now ? describe(*now).toStdString() : "");
    const std::vector<AccessibleNode> rows = rowsOf("Full Transcript");
    ASSERT_GE(rows.size(), 12u);
    const QRect page = windowGeometry(homeId);
    // The keyboard comes to the first row the page shows, and goes on down.
    const int first = rowIndex("Full Transcript", *now);
    ASSERT_GE(first, 0);
    for (int row = first; row < first + 4; ++row) {
        EXPECT_EQ(rowIndex("Full Transcript", *now), row);
        EXPECT_TRUE(ringShown(*now)) << "no ring round row " << row;
        EXPECT_TRUE(page.contains(now->extents())) << "row " << row << " is out of view";
        press("Down");
        // The focus goes on to the next row once the window has taken the key.
        ASSERT_TRUE(spinUntil([&] {
            now = focused();
            return now && now->roleName() == "list item" &&
                   rowIndex("Full Transcript", *now) == row + 1;
        })) << "Down did not go on from row "
            << row;
    }
    shoot("review_transcript_scrolled_by_keys");
    press("Next");
    now = focusedOnce([&](const AccessibleNode& n) {
        return n.roleName() == "list item" && rowIndex("Full Transcript", n) > first + 5;
    });
    ASSERT_TRUE(now && now->roleName() == "list item");
    EXPECT_GT(rowIndex("Full Transcript", *now), first + 5) << "Page Down went a page";
    EXPECT_TRUE(page.contains(now->extents()));
    press("End");
    // The last row, whatever rows the meeting's last chunks added meanwhile.
    now = focusedOnce([&](const AccessibleNode& n) {
        return n.roleName() == "list item" &&
               rowIndex("Full Transcript", n) == int(rowsOf("Full Transcript").size()) - 1;
    });
    ASSERT_TRUE(now && now->roleName() == "list item");
    EXPECT_EQ(rowIndex("Full Transcript", *now), int(rowsOf("Full Transcript").size()) - 1);
    EXPECT_TRUE(page.contains(now->extents())) << "the last row is out of view";
    EXPECT_TRUE(ringShown(*now));
    shoot("review_transcript_last_row");
    // Its star, and on out of the list.
    press("Right");
    now = focusedOnce([](const AccessibleNode& n) { return n.name() == "Bookmark"; });
    ASSERT_TRUE(now && now->name() == "Bookmark") << (now ? describe(*now).toStdString() : "");
    EXPECT_TRUE(ringShown(*now, 4));
    press("Tab");
    now = focusedOnce([](const AccessibleNode& n) {
        return n.roleName() != "list item" && n.name() != "Bookmark";
    });
    ASSERT_TRUE(now.has_value());
    EXPECT_NE(now->roleName(), "list item") << "Tab leaves the transcript";
}

// The History from the keyboard: the list is one stop whose rows the arrows
// walk, each with its ring and its Copy button on show; Enter copies a row's
// whole text and so does Ctrl+C; "Show more..." is reached with Right and
// opens the row with Enter.
TEST_F(KeyboardOnly, HistoryRowsAreWalkedAndCopiedFromTheKeyboard) {
    const QString longText = QStringLiteral(
        "Please move the design review to Thursday morning so that the whole team can join us "
        "before the launch of the new onboarding flow");
    const QStringList texts = {QStringLiteral("Call the bank about the transfer"), longText,
                               QStringLiteral("Buy milk and bread on the way home")};
    QJsonArray records;
    // The file keeps the oldest first; the list shows the newest first.
    int minute = 0;
    for (auto text = texts.crbegin(); text != texts.crend(); ++text) {
        records.append(QJsonObject{
            {"ts", QStringLiteral("2026-03-14T09:%1:00Z").arg(minute++, 2, 10, QLatin1Char('0'))},
            {"text_preview", text->left(80)},
            {"full_text", *text},
            {"words", 8},
            {"wpm", 120.0},
            {"duration", 4.0}});
    }
    QFile file(home.filePath(".pralo/stats.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"history", records}}).toJson());
    file.close();
    ASSERT_NO_FATAL_FAILURE(openTab("History"));
    ASSERT_TRUE(settled(isRow()).has_value());

    std::optional<AccessibleNode> now = keyTo("Tab", isRow());
    ASSERT_TRUE(now.has_value()) << "Tab never reached a History row";
    EXPECT_EQ(rowIndex("History", *now), 0);
    EXPECT_EQ(now->name(), texts[0]);
    EXPECT_TRUE(ringShown(*now));
    EXPECT_TRUE(settled([](const AccessibleNode& n) {
                    return n.name() == "Copy" && n.isShowing();
                }).has_value());
    shoot("history_row_ring");

    // Enter copies the whole text of the row.
    press("Return");
    EXPECT_TRUE(
        spinUntil([&] { return editor.clipboard("text/plain", 500) == texts[0].toUtf8(); }, 5000))
        << "clipboard: " << editor.clipboard("text/plain").value_or("<none>").toStdString();

    // Down to the long one.
    press("Down");
    now = focused();
    ASSERT_TRUE(now && now->roleName() == "list item");
    EXPECT_EQ(rowIndex("History", *now), 1);
    EXPECT_TRUE(ringShown(*now));
    shoot("history_second_row_ring");
    // Space opens the row and closes it again: each change is heard once,
    // from the row, as a screen reader reads a state that changed.
    EXPECT_TRUE(rowsOf("History")[1].isExpandable());
    EXPECT_TRUE(rowsOf("History")[1].isCollapsed());
    EXPECT_FALSE(rowsOf("History")[0].isExpandable()) << "a short text opens nothing";
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "opened" : "closed");
        EXPECT_EQ(expansionHeardAtSpace(opens ? "History row opened" : "History row closed",
                                        "list item", opens),
                  longText);
        const std::vector<AccessibleNode> rows = rowsOf("History");
        ASSERT_GT(rows.size(), 1u);
        EXPECT_EQ(rows[1].isExpanded(), opens);
        EXPECT_EQ(rows[1].isCollapsed(), !opens);
        if (opens) shoot("history_row_opened_by_space");
    }
    shoot("history_row_closed_by_space");

    // Ctrl+C copies all of it, not the preview.
    press("ctrl+c");
    EXPECT_TRUE(
        spinUntil([&] { return editor.clipboard("text/plain", 500) == longText.toUtf8(); }, 5000))
        << "clipboard: " << editor.clipboard("text/plain").value_or("<none>").toStdString();

    // "Show more..." with Right, opened with Enter.
    press("Right");
    now = focused();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(describe(*now), "push button: Show more...");
    EXPECT_TRUE(ringShown(*now));
    shoot("history_show_more_ring");
    press("Return");
    EXPECT_TRUE(spinUntil([&] {
        const auto rows = rowsOf("History");
        return rows.size() > 1 && rows[1].isExpanded();
    })) << "the row did not open";
    // The keyboard is on the button that stays, the row's copy button: it
    // says "Copied" for a while after the Ctrl+C, "Copy" again after that.
    now = focused();
    ASSERT_TRUE(now.has_value()) << "the focus went with Show more";
    const QString copyButton = describe(*now);
    EXPECT_TRUE(copyButton == "push button: Copied" || copyButton == "push button: Copy")
        << copyButton.toStdString();
    shoot("history_row_opened");
    press("Left");

    // Tab leaves the list for the next control; Shift+Tab comes back to the row.
    press("Tab");
    now = focused();
    ASSERT_TRUE(now.has_value());
    EXPECT_NE(now->roleName(), "list item");
    press("shift+Tab");
    now = focused();
    ASSERT_TRUE(now && now->roleName() == "list item");
    EXPECT_EQ(rowIndex("History", *now), 1);
}

// The tray menu, while open, is part of the program's tree, with its entries,
// as any of its windows is.
TEST_F(KeyboardOnly, TheOpenTrayMenuIsInTheTree) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const std::optional<QString> item = tray.waitForItem(10000);
    ASSERT_TRUE(item.has_value());
    ASSERT_TRUE(tray.activate(*item, 1200, 12));
    const auto application = applicationNode(app.processId(), 10000);
    ASSERT_TRUE(application.has_value());
    const auto entry = waitForNode(
        *application,
        [](const AccessibleNode& n) {
            n.clearCache();
            return n.roleName() == "menu item" && n.name() == "Open Tandril" && n.isShowing();
        },
        10000);
    EXPECT_TRUE(entry.has_value()) << "the open menu is not in the tree";
    const QStringList ids = visibleWindows(app.processId());
    if (!ids.isEmpty()) {
        saveShot(grabScreen(windowGeometry(ids.last())), QStringLiteral("keyboard"),
                 QStringLiteral("tray_menu"));
    }
    press("Escape");
}

}  // namespace
