#pragma once

#include <vector>

#include <QString>
#include <QTextBrowser>
#include <QUrl>

namespace pralo {

// The answer text of the AI result panel: plain text in which detected links
// are clickable. Nothing in the text is ever interpreted as markup.
class LinkedTextView : public QTextBrowser {
    Q_OBJECT
public:
    // One run of the text: plain text, or a link with the URL it opens and the
    // text exactly as written.
    struct TextPart {
        enum class Kind { Plain, Link };
        Kind kind = Kind::Plain;
        QString target;  // empty for plain runs
        QString text;

        static TextPart plain(QString text) { return {Kind::Plain, {}, std::move(text)}; }
        static TextPart link(QString target, QString text) {
            return {Kind::Link, std::move(target), std::move(text)};
        }
        bool operator==(const TextPart&) const = default;
    };

    explicit LinkedTextView(const QString& text, QWidget* parent = nullptr);

    // Splits the text into runs that cover it whole, in order, with no empty runs.
    static std::vector<TextPart> parts(const QString& text);
    // Hands the target to the desktop's default application when it is an
    // http, https or mailto address; anything else is refused. True when opened.
    static bool openLink(const QString& target);
    // Height of the text laid out as this view shows it, `width` pixels wide.
    static double documentHeight(const QString& text, double width);

    const QString& text() const { return text_; }
    const std::vector<TextPart>& runs() const { return runs_; }
    // Where run `index` begins in the document (for locating it on screen).
    int documentPosition(int index) const;

private:
    void onAnchorClicked(const QUrl& url);

    QString text_;
    std::vector<TextPart> runs_;
    std::vector<int> positions_;
};

}  // namespace pralo
