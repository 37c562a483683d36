#include "surfaces/linked_text_view.h"

#include <QDesktopServices>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

#include "surfaces/link_detector.h"
#include "surfaces/overlay_scroll_bar.h"
#include "surfaces/style.h"

namespace pralo {

std::vector<LinkedTextView::TextPart> LinkedTextView::parts(const QString& text) {
    std::vector<TextPart> out;
    qsizetype cursor = 0;
    for (const DetectedLink& link : detectLinks(text)) {
        if (link.start < cursor) continue;  // never overlap an earlier run
        if (cursor < link.start)
            out.push_back(TextPart::plain(text.mid(cursor, link.start - cursor)));
        out.push_back(TextPart::link(link.target, text.mid(link.start, link.length)));
        cursor = link.start + link.length;
    }
    if (cursor < text.size()) out.push_back(TextPart::plain(text.mid(cursor)));
    return out;
}

bool LinkedTextView::openLink(const QString& target) {
    const QUrl url(target);
    if (!isOpenableLink(url)) return false;
    return QDesktopServices::openUrl(url);
}

namespace {

// Puts the runs into an empty document with the view's fonts, colours and line
// spacing; where each run begins goes to `positions`.
void writeRuns(QTextDocument* document, const std::vector<LinkedTextView::TextPart>& runs,
               std::vector<int>* positions) {
    using TextPart = LinkedTextView::TextPart;
    document->setDocumentMargin(0);
    const QFont font = styleFont(FontWeight::Regular, 13);
    document->setDefaultFont(font);

    QTextCharFormat plainFormat;
    plainFormat.setFont(font);
    plainFormat.setForeground(rgba(1, 1, 1, 0.88));

    QTextCursor cursor(document);
    QTextBlockFormat block;
    block.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);

    // Built run by run through the document API: the text goes in as text, so
    // markup in it stays visible as written. A link's anchor is the run's index,
    // never the address itself, so nothing from the text reaches the opener
    // except through openLink's checks.
    for (size_t i = 0; i < runs.size(); ++i) {
        const TextPart& run = runs[i];
        if (positions) positions->push_back(cursor.position());
        if (run.kind == TextPart::Kind::Plain) {
            cursor.insertText(run.text, plainFormat);
        } else {
            QTextCharFormat linkFormat = plainFormat;
            linkFormat.setForeground(rgba(0.55, 0.70, 1.0, 1.0));
            linkFormat.setFontUnderline(true);
            linkFormat.setAnchor(true);
            linkFormat.setAnchorHref(QString::number(i));
            cursor.insertText(run.text, linkFormat);
        }
    }
}

}  // namespace

double LinkedTextView::documentHeight(const QString& text, double width) {
    QTextDocument document;
    // Wrapped as the view wraps it: inside a word only when it alone is wider.
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    writeRuns(&document, parts(text), nullptr);
    document.setTextWidth(width);
    return document.size().height();
}

LinkedTextView::LinkedTextView(const QString& text, QWidget* parent)
    : QTextBrowser(parent), text_(text), runs_(parts(text)) {
    setObjectName(QStringLiteral("linkedText"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    if (runs_.empty()) {
        // An empty answer still has one empty line, taller than the little
        // room the smallest card leaves; there is nothing to scroll to.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
    } else {
        // A slim light scroll indicator that suits the dark card.
        makeSteadyTextBox(this, {QColor(255, 255, 255, 64), QColor(255, 255, 255, 110), 6});
    }
    writeRuns(document(), runs_, &positions_);
    moveCursor(QTextCursor::Start);

    connect(this, &QTextBrowser::anchorClicked, this, &LinkedTextView::onAnchorClicked);
}

int LinkedTextView::documentPosition(int index) const {
    if (index < 0 || size_t(index) >= positions_.size()) return -1;
    return positions_[size_t(index)];
}

void LinkedTextView::onAnchorClicked(const QUrl& url) {
    bool ok = false;
    const int index = url.toString().toInt(&ok);
    if (!ok || index < 0 || size_t(index) >= runs_.size()) return;
    const TextPart& run = runs_[size_t(index)];
    if (run.kind == TextPart::Kind::Link) openLink(run.target);
}

}  // namespace pralo
