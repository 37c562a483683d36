#include <gtest/gtest.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QtMath>

#include "core/config.h"
#include "support/manual_time_service.h"
#include "surfaces/ai_result_view.h"
#include "surfaces/link_detector.h"
#include "surfaces/linked_text_view.h"
#include "surfaces/overlay_window.h"
#include "surfaces/pill_content_view.h"
#include "surfaces/style.h"
#include "surfaces_test_kit.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;
using Part = LinkedTextView::TextPart;
using test::screenshot;

// Receives every URL handed to the desktop for the schemes it is installed for.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() {
        for (const char* scheme : {"http", "https", "mailto", "javascript", "file", "ftp"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
        }
    }
    ~UrlCatcher() override {
        for (const char* scheme : {"http", "https", "mailto", "javascript", "file", "ftp"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    QStringList opened;
public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

// ---- link detection -------------------------------------------------------

struct PartsCase {
    const char* name;
    QString text;
    std::vector<Part> expected;
};

TEST(LinkedText, SplitsTextIntoPlainAndLinkRuns) {
    const std::vector<PartsCase> cases = {
        {"empty", "", {}},
        {"no links", "Just words.", {Part::plain("Just words.")}},
        {"leading link, no empty run before it",
         "https://example.com/a?b=1 is it",
         {Part::link("https://example.com/a?b=1", "https://example.com/a?b=1"),
          Part::plain(" is it")}},
        {"sentence full stop stays outside",
         "See http://example.com.",
         {Part::plain("See "), Part::link("http://example.com", "http://example.com"),
          Part::plain(".")}},
        {"www host opens as http",
         "go to www.example.org/path now",
         {Part::plain("go to "), Part::link("http://www.example.org/path", "www.example.org/path"),
          Part::plain(" now")}},
        {"e-mail opens as mailto",
         "Write to anna.b+x@mail.example.de, thanks",
         {Part::plain("Write to "),
          Part::link("mailto:anna.b+x@mail.example.de", "anna.b+x@mail.example.de"),
          Part::plain(", thanks")}},
        {"mailto address kept as written",
         "mailto:help@example.com?subject=Hi",
         {Part::link("mailto:help@example.com?subject=Hi", "mailto:help@example.com?subject=Hi")}},
        {"two adjacent links, nothing between",
         "https://a.example https://b.example",
         {Part::link("https://a.example", "https://a.example"), Part::plain(" "),
          Part::link("https://b.example", "https://b.example")}},
        {"links separated only by a line break",
         "https://a.example\nwww.b.example",
         {Part::link("https://a.example", "https://a.example"), Part::plain("\n"),
          Part::link("http://www.b.example", "www.b.example")}},
        {"brackets: closing one belongs to the link only when it opened it",
         "(see https://en.example.org/wiki/A_(b)) and (https://x.example)",
         {Part::plain("(see "),
          Part::link("https://en.example.org/wiki/A_(b)", "https://en.example.org/wiki/A_(b)"),
          Part::plain(") and ("), Part::link("https://x.example", "https://x.example"),
          Part::plain(")")}},
        {"upper-case scheme",
         "HTTPS://EXAMPLE.COM",
         {Part::link("HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM")}},
        {"non-ASCII text around a link",
         "Grüße: https://bücher.example/ä – ok",
         {Part::plain("Grüße: "),
          Part::link("https://bücher.example/ä", "https://bücher.example/ä"),
          Part::plain(" – ok")}},
    };
    for (const PartsCase& c : cases) {
        const auto parts = LinkedTextView::parts(c.text);
        EXPECT_EQ(parts.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < std::min(parts.size(), c.expected.size()); ++i) {
            EXPECT_EQ(parts[i].kind, c.expected[i].kind) << c.name << " run " << i;
            EXPECT_EQ(parts[i].text, c.expected[i].text) << c.name << " run " << i;
            EXPECT_EQ(parts[i].target, c.expected[i].target) << c.name << " run " << i;
        }
        QString joined;
        for (const Part& p : parts) {
            EXPECT_FALSE(p.text.isEmpty()) << c.name;
            joined += p.text;
        }
        EXPECT_EQ(joined, c.text) << c.name << ": runs cover the text";
    }
}

TEST(LinkedText, HostileAddressesAreNeverLinks) {
    const QStringList hostile = {
        "javascript:alert(1)",
        "JavaScript:alert(document.cookie)",
        "javascript://%0aalert(1)",
        "file:///etc/passwd",
        "data:text/html,<script>alert(1)</script>",
        "vbscript:msgbox",
        "http://",
        "https:///nohost",
        "mailto:nobody",
        "user@localhost",
        "ftp://files.example.com",
        "<a href=\"javascript:alert(1)\">click</a>",
    };
    for (const QString& text : hostile) {
        for (const DetectedLink& link : detectLinks(text)) {
            const QString target = link.target.toLower();
            EXPECT_TRUE(target.startsWith("http://") || target.startsWith("https://") ||
                        target.startsWith("mailto:"))
                << text.toStdString() << " gave " << link.target.toStdString();
            EXPECT_FALSE(target.contains("javascript")) << text.toStdString();
        }
    }
    EXPECT_TRUE(detectLinks("javascript:alert(1)").empty());
    EXPECT_TRUE(detectLinks("file:///etc/passwd").empty());
    // An address inside markup ends at the quote.
    const auto links = detectLinks("<a href=\"https://ok.example/x\">y</a>");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].target, QStringLiteral("https://ok.example/x"));
}

TEST(LinkedText, OpensOnlyWebAndMailAddresses) {
    UrlCatcher catcher;
    EXPECT_TRUE(LinkedTextView::openLink("https://example.com/a"));
    EXPECT_TRUE(LinkedTextView::openLink("http://example.com"));
    EXPECT_TRUE(LinkedTextView::openLink("mailto:a@example.com"));
    EXPECT_FALSE(LinkedTextView::openLink("javascript:alert(1)"));
    EXPECT_FALSE(LinkedTextView::openLink("file:///etc/passwd"));
    EXPECT_FALSE(LinkedTextView::openLink("ftp://example.com/x"));
    EXPECT_FALSE(LinkedTextView::openLink("https://"));
    EXPECT_EQ(catcher.opened,
              (QStringList{"https://example.com/a", "http://example.com", "mailto:a@example.com"}));
}

TEST(LinkedText, ShowsMarkupLiterallyAndColoursLinks) {
    const QString text = QStringLiteral(
        "<b>bold?</b> &amp; <a href=\"javascript:alert(1)\">x</a>\nnext line www.example.com");
    LinkedTextView view(text);
    EXPECT_EQ(view.document()->toPlainText(), text);
    // Exactly one link: the www host; the javascript anchor is plain text.
    ASSERT_EQ(view.runs().size(), 2u);
    EXPECT_EQ(view.runs()[1].target, QStringLiteral("http://www.example.com"));
    int anchors = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        EXPECT_EQ(block.blockFormat().lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
        EXPECT_EQ(block.blockFormat().lineHeight(), 3);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor()) {
                ++anchors;
                EXPECT_EQ(it.fragment().text(), QStringLiteral("www.example.com"));
                EXPECT_TRUE(format.fontUnderline());
                EXPECT_EQ(format.foreground().color(), rgba(0.55, 0.70, 1.0, 1.0));
            } else {
                EXPECT_EQ(format.foreground().color(), rgba(1, 1, 1, 0.88));
            }
            EXPECT_EQ(format.font().pixelSize(), 13);
        }
    }
    EXPECT_EQ(anchors, 1);
}

TEST(LinkedText, ClickOnALinkOpensItsAddress) {
    UrlCatcher catcher;
    LinkedTextView view(QStringLiteral("Read https://example.com/docs or mail a@example.org"));
    view.resize(356, 200);
    view.show();
    ASSERT_EQ(view.runs().size(), 4u);
    auto clickRun = [&](int index) {
        QTextCursor cursor(view.document());
        cursor.setPosition(view.documentPosition(index) + 2);
        const QPoint point = view.cursorRect(cursor).center();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
    };
    clickRun(1);
    clickRun(3);
    clickRun(0);  // plain text: nothing
    EXPECT_EQ(catcher.opened, (QStringList{"https://example.com/docs", "mailto:a@example.org"}));
}

// ---- the panel in the overlay ---------------------------------------------

class ResultPanelTest : public ::testing::Test {
protected:
    void settle() { time.runDue(); }
    QRect screen() { return QGuiApplication::primaryScreen()->geometry(); }
    AIResultView* panelView() {
        return overlay.window() ? overlay.window()->findChild<AIResultView*>() : nullptr;
    }

    test::ManualTimeService time;
    Config config;
    test::FakePointerWatcher watcher;
    OverlayWindow overlay{config, &watcher};
};

TEST_F(ResultPanelTest, ReplacesThePillAndClosesOnAClickElsewhere) {
    overlay.showRecording(false, QString());
    overlay.showProcessing();
    settle();
    ASSERT_TRUE(overlay.hasTimer());

    const QString answer = QStringLiteral(
        "Here is the summary you asked for.\n\nDetails: https://example.com/report and "
        "<script>alert(1)</script> stays text. Contact: team@example.com");
    overlay.showAIResult(answer);
    EXPECT_EQ(overlay.mode(), QStringLiteral("proc")) << "everything happens in the step";
    settle();
    EXPECT_EQ(overlay.mode(), QStringLiteral("result"));
    EXPECT_FALSE(overlay.hasTimer());
    EXPECT_EQ(overlay.contentView(), nullptr);
    ASSERT_NE(panelView(), nullptr);
    QWidget* panel = overlay.window();
    EXPECT_EQ(panel->width(), 400);
    EXPECT_EQ(panel->height(), qRound(OverlayWindow::resultPanelHeight(answer)));
    EXPECT_EQ(panel->x(), screen().x() + (screen().width() - 400) / 2);
    EXPECT_EQ(panel->y(), screen().y() + 48);
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(overlay.hasClickMonitor());
    EXPECT_EQ(watcher.monitorCount(), 1u);
    EXPECT_EQ(panelView()->textView()->document()->toPlainText(), answer);
    time.advance(300ms);
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);
    const QImage shot = screenshot(panel, QStringLiteral("ai_result_panel"));
    // The purple header dot.
    QWidget* dot = panelView()->findChild<QWidget*>(QStringLiteral("aiDot"));
    ASSERT_NE(dot, nullptr);
    const QPoint centre = dot->mapTo(panel, QPoint(4, 4));
    EXPECT_TRUE(test::near(test::pixelAt(shot, centre.x(), centre.y()), rgba(0.58, 0.40, 1.0), 6));

    watcher.press(panel->geometry().center());
    settle();
    EXPECT_EQ(overlay.mode(), QStringLiteral("result")) << "a click inside keeps it";

    watcher.press(panel->geometry().bottomRight() + QPoint(5, 5));
    settle();
    EXPECT_FALSE(overlay.mode().has_value());
    EXPECT_FALSE(overlay.hasClickMonitor());
    EXPECT_EQ(watcher.monitorCount(), 0u);
    time.advance(300ms);
    EXPECT_EQ(time.pendingTimers(), 0u);

    overlay.handleOutsideClick(QPoint(0, 0));  // late click: nothing
    settle();
    EXPECT_FALSE(overlay.mode().has_value());
}

TEST_F(ResultPanelTest, HeightFollowsTheTextBetweenLimits) {
    overlay.showAIResult(QString());
    settle();
    ASSERT_NE(panelView(), nullptr);
    EXPECT_EQ(overlay.window()->height(), 120);
    EXPECT_TRUE(panelView()->textView()->runs().empty());
    time.advance(300ms);
    screenshot(overlay.window(), QStringLiteral("ai_result_empty"));

    QString longText;
    for (int i = 0; i < 80; ++i) longText += QStringLiteral("Line %1 of a long answer.\n").arg(i);
    overlay.showAIResult(longText);
    settle();
    EXPECT_EQ(overlay.window()->height(), 480);
    EXPECT_EQ(watcher.monitorCount(), 1u) << "the old panel's monitor is gone";
    time.advance(300ms);
    screenshot(overlay.window(), QStringLiteral("ai_result_long"));
    EXPECT_GT(panelView()->textView()->verticalScrollBar()->maximum(), 0) << "the text scrolls";
    QScrollBar* indicator =
        panelView()->textView()->findChild<QScrollBar*>(QStringLiteral("overlayScrollBar"));
    ASSERT_TRUE(indicator);
    EXPECT_TRUE(indicator->isVisible());

    const double middle = OverlayWindow::resultPanelHeight(QStringLiteral("Two\nlines"));
    EXPECT_GT(middle, 120.0);
    EXPECT_LT(middle, 200.0);
}

TEST_F(ResultPanelTest, AnswersThatFitShowNoScrollBar) {
    struct Case {
        const char* name;
        QString text;
    };
    QString paragraph;
    for (int i = 0; i < 9; ++i)
        paragraph += QStringLiteral("A sentence long enough to wrap inside the card. ");
    const std::vector<Case> cases = {
        {"empty", QString()},
        {"one word", QStringLiteral("Done.")},
        {"four lines", QStringLiteral("One\nTwo\nThree\nFour")},
        {"ten lines", QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10")},
        {"wrapped paragraph", paragraph},
        {"link and wrapped text",
         QStringLiteral("See https://example.com/a/rather/long/path/to/a/page for the details "
                        "and write to team@example.com when something is missing.")},
    };
    for (const Case& c : cases) {
        overlay.showAIResult(c.text);
        settle();
        ASSERT_NE(panelView(), nullptr) << c.name;
        QWidget* panel = overlay.window();
        ASSERT_LT(panel->height(), 480) << c.name << ": short enough to fit";
        time.advance(300ms);
        QCoreApplication::sendPostedEvents();
        LinkedTextView* view = panelView()->textView();
        EXPECT_FALSE(view->verticalScrollBar()->isVisible()) << c.name;
        const auto* indicator = view->findChild<QScrollBar*>(QStringLiteral("overlayScrollBar"));
        EXPECT_FALSE(indicator && indicator->isVisible()) << c.name;
        if (!c.text.isEmpty()) {
            EXPECT_EQ(view->verticalScrollBar()->maximum(), 0) << c.name;
            EXPECT_GE(view->viewport()->height(), qCeil(view->document()->size().height()))
                << c.name << ": the whole text is in view";
        }
        screenshot(panel, QStringLiteral("ai_result_fits_") +
                              QString::fromLatin1(c.name).replace(u' ', u'_'));
    }
}

TEST_F(ResultPanelTest, CopyConfirmsForOnePointFiveSecondsFromTheFirstPress) {
    overlay.showAIResult(QStringLiteral("<b>answer</b>"));
    settle();
    AIResultView* view = panelView();
    ASSERT_NE(view, nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    EXPECT_EQ(view->copyButton()->text(), QStringLiteral("Copy"));

    view->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("<b>answer</b>"));
    EXPECT_TRUE(view->copied());
    EXPECT_EQ(view->copyButton()->text(), QStringLiteral("Copied"));
    screenshot(overlay.window(), QStringLiteral("ai_result_copied"));

    time.advance(1000ms);
    view->copyButton()->click();
    time.advance(499ms);
    EXPECT_EQ(view->copyButton()->text(), QStringLiteral("Copied"));
    time.advance(2ms);
    EXPECT_EQ(view->copyButton()->text(), QStringLiteral("Copy")) << "reset by the first press";
    EXPECT_FALSE(view->copied());
}

TEST_F(ResultPanelTest, CloseButtonHidesThePanel) {
    overlay.showAIResult(QStringLiteral("done"));
    settle();
    ASSERT_NE(panelView(), nullptr);
    panelView()->closeButton()->click();
    settle();
    EXPECT_FALSE(overlay.mode().has_value());
    EXPECT_EQ(overlay.window(), nullptr);
}

TEST_F(ResultPanelTest, MeetingDuringThePanelLeavesThePanel) {
    overlay.showAIResult(QStringLiteral("answer"));
    settle();
    QWidget* panel = overlay.window();
    overlay.showMeeting();
    settle();
    EXPECT_EQ(overlay.window(), panel);
    EXPECT_EQ(overlay.contentView(), nullptr);
    overlay.updateMeetingTime(61);  // no view: nothing, no crash
    overlay.hide();
    settle();
    EXPECT_EQ(overlay.window(), nullptr);
}

TEST_F(ResultPanelTest, APillShownLaterReplacesThePanel) {
    overlay.showAIResult(QStringLiteral("answer"));
    settle();
    overlay.showRecording(false, QString());
    settle();
    EXPECT_EQ(overlay.mode(), QStringLiteral("rec"));
    ASSERT_NE(overlay.contentView(), nullptr);
    EXPECT_FALSE(overlay.hasClickMonitor());
    EXPECT_EQ(watcher.monitorCount(), 0u);
}

}  // namespace
}  // namespace pralo

#include "test_ai_result.moc"
