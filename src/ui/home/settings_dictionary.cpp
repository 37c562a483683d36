/*
 * Turns glossary files into vocabulary terms and builds two vocabulary cards of the Settings tab.
 * The free functions parse .json, .csv or plain-text files into terms, split them as the
 * dictionary box splits its text, drop terms already present regardless of case, and word the
 * import result. PersonalDictionaryCard binds two editors to view-model texts in both directions
 * and shows the auto-learned block only while its text is non-empty. LegalGlossaryCard asks for a
 * file through the services, reads it on a worker thread, appends the new terms to the
 * configuration, saves it and reports the counts in an alert.
 */
#include "ui/home/settings_dictionary.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "core/atomic_file.h"
#include "core/config.h"
#include "core/counted_text.h"
#include "core/text_units.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/home/home_view_model.h"

namespace pralo {

using namespace Qt::StringLiterals;

namespace {

// Beside the ASCII breaks, the Unicode line and paragraph separators and next-line count as
// breaks.
bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x2028) ||
           c == QChar(0x2029) || c == QChar(0x85);
}

// Splits at each break character and once more at the end, so "a\nb" gives ["a","b"], "a\n" gives
// ["a",""] and "" gives [""]; each character of "\r\n" splits on its own, leaving an empty piece
// between.
QStringList lines(const QString& text) {
    QStringList result;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i])) continue;
        result << text.mid(start, i - start);
        start = i + 1;
    }
    return result;
}

// JSON must be an object whose "terms" is an array of strings; any other shape, or a single
// non-string entry, yields no terms at all. JSON strings are kept as they are, while CSV and other
// text lines are trimmed and dropped when blank.
QStringList rawTerms(const QString& text, const QString& extension) {
    QStringList terms;
    if (extension == QLatin1String("json")) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
        const QJsonValue list = document.object().value(QStringLiteral("terms"));
        if (!list.isArray()) return {};
        for (const QJsonValue& term : list.toArray()) {
            if (!term.isString()) return {};
            terms << term.toString();
        }
        return terms;
    }
    const bool csv = extension == QLatin1String("csv");
    for (const QString& line : lines(text)) {
        // A CSV line keeps only its first field, e.g. "Pimbex, a product" gives "Pimbex"; a line
        // without a comma is kept whole.
        const QString field = csv ? line.section(QLatin1Char(','), 0, 0) : line;
        const QString term = text::trimmedHorizontal(field);
        if (!term.isEmpty()) terms << term;
    }
    return terms;
}

}  // namespace

QStringList glossaryTerms(const QString& text, const QString& extension) {
    QStringList terms;
    // Stored as the dictionary box stores its text, so the next save keeps
    // exactly what was imported.
    for (const QString& term : rawTerms(text, extension.toLower())) {
        terms << splitVocabularyText(term);
    }
    return terms;
}

std::optional<QStringList> readGlossaryFile(const QString& path) {
    // Regular files only, opened without waiting: a FIFO or a device chosen
    // in the panel would otherwise hold the reading thread for good.
    const std::optional<QByteArray> bytes = readFileLimited(path, kGlossaryFileLimit);
    if (!bytes) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(*bytes);
    // Bytes that are not valid UTF-8 make the whole file yield nullopt, so nothing is imported
    // rather than terms with replacement characters.
    if (decoder.hasError()) return std::nullopt;
    // The suffix picks the parser; a file with no suffix, or any other suffix, is read as plain
    // lines.
    return glossaryTerms(text, QFileInfo(path).suffix());
}

// The set must already hold lower-cased terms, since each term is compared lower-cased. Repeats
// within `terms` itself are not removed: a new term listed twice is kept twice.
QStringList filterNewTerms(const QStringList& terms, const QSet<QString>& existingLowerCased) {
    QStringList fresh;
    for (const QString& term : terms) {
        if (!existingLowerCased.contains(term.toLower())) fresh << term;
    }
    return fresh;
}

QString glossaryImportMessage(qsizetype added, qsizetype skipped) {
    return QStringLiteral("Added %1 (%2 skipped).")
        .arg(countedNoun(added, "new term"_L1, "new terms"_L1),
             countedNoun(skipped, "duplicate"_L1, "duplicates"_L1));
}

// Counts terms the same way the box's text is split, so the count matches what a save would store.
qsizetype vocabularyTermCount(const QString& text) {
    return splitVocabularyText(text).size();
}

// ---------------------------------------------------------------------------

namespace {

// The rounded, outlined field a vocabulary editor sits in.
class VocabularyField : public QWidget {
public:
    explicit VocabularyField(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The outline is drawn on a rectangle inset by half a pixel so the 1-pixel stroke falls on
        // whole pixels instead of being blurred across two.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, HomePalette::bg());
        painter.setPen(QPen(HomePalette::cardBorder(), 1));
        painter.drawPath(path);
        // The focus ring is drawn while focus is anywhere inside the field, which includes the
        // editor it holds.
        if (focusIsWithin(this)) paintFocusRing(painter, QRectF(rect()), 8, HomePalette::bg());
    }
};

// An editor 72 high, inset 8 in its field (which is what the card adds).
QPlainTextEdit* makeVocabularyEditor(const QString& name, QWidget* parent, QWidget** field) {
    auto* frame = new VocabularyField(parent);
    frame->setFixedHeight(72);
    auto* layout = new QVBoxLayout(frame);
    // With the 8-pixel margins on each side, the editor inside the 72-high field gets 56 pixels of
    // height.
    layout->setContentsMargins(8, 8, 8, 8);
    auto* editor = new QPlainTextEdit(frame);
    editor->setObjectName(name);
    editor->setAccessibleName(name);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setFont(styleFont(FontWeight::Regular, 12));
    // Tab moves focus to the next control instead of typing a tab into the vocabulary.
    editor->setTabChangesFocus(true);
    // The editor and its viewport stay unfilled, and Base is transparent below, so the field's
    // painted background and rounded outline show through.
    editor->viewport()->setAutoFillBackground(false);
    editor->setAutoFillBackground(false);
    editor->document()->setDocumentMargin(0);
    // The box is 72 high whatever it holds: its scroll bar must not take width
    // from the text, or the text's height would follow the bar.
    makeSteadyTextBox(editor, homeScrollBarLook());
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, HomePalette::textPrimary());
    editor->setPalette(palette);
    layout->addWidget(editor);
    *field = frame;
    return editor;
}

// Keeps an editor and a text of the view model in step: typing writes the
// model, and a change made elsewhere replaces the box's text.
void bindEditor(QPlainTextEdit* editor, HomeViewModel& vm,
                const QString& (HomeViewModel::*get)() const,
                void (HomeViewModel::*set)(const QString&),
                void (HomeViewModel::*changed)(const QString&)) {
    // The text is set before the connections exist, so this first fill does not write back to the
    // model.
    editor->setPlainText((vm.*get)());
    HomeViewModel* model = &vm;
    QObject::connect(editor, &QPlainTextEdit::textChanged, editor, [editor, model, get, set] {
        const QString text = editor->toPlainText();
        // Only a differing text is written, so the model's echo of a change made here does not
        // bounce back as another write.
        if (text != (model->*get)()) (model->*set)(text);
    });
    QObject::connect(&vm, changed, editor, [editor](const QString& text) {
        // Replacing identical text is skipped, which keeps the cursor and undo history while the
        // model echoes what was just typed.
        if (editor->toPlainText() != text) editor->setPlainText(text);
    });
}

}  // namespace

PersonalDictionaryCard::PersonalDictionaryCard(HomeViewModel& vm, QWidget* parent)
    : SettingsCard(QStringLiteral("Personal Dictionary"), parent), vm_(vm) {
    using M = HomeViewModel;
    auto* intro =
        makeSettingsLabel(QStringLiteral("Names, jargon, and terms Tandril should recognize"),
                          FontWeight::Regular, 11, HomePalette::textSecondary(), this);
    intro->setWordWrap(true);
    contentLayout()->addWidget(intro);
    // The same out-parameter is reused for both editors' fields, each added to its layout before
    // being overwritten.
    QWidget* field = nullptr;
    custom_ = makeVocabularyEditor(QStringLiteral("Personal dictionary"), this, &field);
    bindEditor(custom_, vm, &M::customVocabularyText, &M::setCustomVocabularyText,
               &M::customVocabularyTextChanged);
    contentLayout()->addWidget(field);
    contentLayout()->addWidget(makeSettingsLabel(
        QStringLiteral("Comma or newline separated \u2014 e.g. Kubernetes, Pimbex, camelCase"),
        FontWeight::Regular, 10, HomePalette::textTertiary(), this));

    learnedBlock_ = new QWidget(this);
    learnedBlock_->setObjectName(QStringLiteral("autoLearned"));
    auto* block = new QVBoxLayout(learnedBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(10);
    block->addWidget(new HomeDivider(Qt::Horizontal, 0, 0.15, learnedBlock_));
    auto* header = new QHBoxLayout();
    header->addWidget(makeSettingsLabel(QStringLiteral("Auto-learned"), FontWeight::DemiBold, 12,
                                        HomePalette::textPrimary(), learnedBlock_));
    header->addStretch(1);
    count_ = makeSettingsLabel(QString(), FontWeight::Regular, 11, HomePalette::textTertiary(),
                               learnedBlock_);
    header->addWidget(count_);
    block->addLayout(header);
    auto* explanation = makeSettingsLabel(
        QStringLiteral("Terms Tandril learned from your dictations and profession. Edit or remove "
                       "as needed."),
        FontWeight::Regular, 11, HomePalette::textSecondary(), learnedBlock_);
    explanation->setWordWrap(true);
    block->addWidget(explanation);
    learned_ = makeVocabularyEditor(QStringLiteral("Auto-learned terms"), learnedBlock_, &field);
    bindEditor(learned_, vm, &M::professionVocabularyText, &M::setProfessionVocabularyText,
               &M::professionVocabularyTextChanged);
    block->addWidget(field);
    contentLayout()->addWidget(learnedBlock_);
    // Connected besides the editor binding so that each change of the learned text also updates
    // the block's visibility and count; the call below sets the initial state.
    connect(&vm, &M::professionVocabularyTextChanged, this, [this] { showLearned(); });
    showLearned();
}

void PersonalDictionaryCard::showLearned() {
    const QString& text = vm_.professionVocabularyText();
    // Clearing every learned term hides the whole block, editor included, until the model gains
    // learned terms again.
    learnedBlock_->setVisible(!text.isEmpty());
    count_->setText(countedNoun(vocabularyTermCount(text), "term"_L1, "terms"_L1));
}

// ---------------------------------------------------------------------------

LegalGlossaryCard::LegalGlossaryCard(const SettingsServices& services, QWidget* parent)
    : SettingsCard(QStringLiteral("Legal Glossary"), parent), services_(services) {
    contentLayout()->addWidget(makeSettingsLabel(
        QStringLiteral("Import a list of terms from a file (.txt, .csv, or .json)"),
        FontWeight::Regular, 11, HomePalette::textSecondary(), this));
    import_ = new TextLinkButton(QStringLiteral("Import Glossary"), FontWeight::DemiBold, 12,
                                 HomePalette::accent(), this, QStringLiteral("doc.badge.plus"));
    import_->setObjectName(QStringLiteral("importGlossary"));
    contentLayout()->addWidget(import_);
    connect(import_, &QAbstractButton::clicked, this, [this] { importGlossary(); });
}

QCoro::Task<> LegalGlossaryCard::importGlossary() {
    // A second click while a file is being chosen or read returns at once.
    if (importing_) co_return;
    importing_ = true;
    // The card may be destroyed while the coroutine waits; the pointer is checked after resuming
    // before any member is touched.
    QPointer<LegalGlossaryCard> self(this);
    const QString path =
        services_.chooseGlossaryFile ? services_.chooseGlossaryFile(window()) : QString();
    std::optional<QStringList> terms;
    if (!path.isEmpty()) {
        QFuture<std::optional<QStringList>> reading =
            QtConcurrent::run([path] { return readGlossaryFile(path); });
        terms = co_await reading;
    }
    // If the card is gone, nothing else runs, including resetting importing_ and emitting
    // importFinished.
    if (!self) co_return;
    importing_ = false;
    // A refused, unreadable or empty file changes nothing and shows nothing.
    if (terms && !terms->isEmpty()) {
        Config& config = Config::shared();
        QSet<QString> existing;
        // Existing terms are lower-cased, so importing "tort" is skipped when "Tort" is already in
        // the vocabulary.
        for (const QString& term : config.customVocabulary) existing.insert(term.toLower());
        const QStringList fresh = filterNewTerms(*terms, existing);
        config.customVocabulary += fresh;
        config.save();

        alert_ = new QMessageBox(QMessageBox::Information, QStringLiteral("Glossary Imported"),
                                 glossaryImportMessage(fresh.size(), terms->size() - fresh.size()),
                                 QMessageBox::Ok, window());
        alert_->setObjectName(QStringLiteral("glossaryAlert"));
        // The alert deletes itself when closed, and open shows it without blocking, so the
        // coroutine finishes right away.
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        alert_->setWindowModality(Qt::ApplicationModal);
        alert_->open();
    }
    // Emitted after every import that resumed with the card alive, whether a file was chosen, read
    // or imported.
    emit importFinished();
}

}  // namespace pralo
