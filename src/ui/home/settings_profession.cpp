/*
 * Builds the Profession & Mode settings card and the profile editor dialog it opens. Fixed tables
 * give each profession its picker label, toast label, first chip section and the dictation types
 * it offers; profileSummary and professionSubtitle turn the stored keys into the text under the
 * picker. The editor copies the stored selections from Config into sets, lets ChipGrid chips add
 * and remove keys in those sets directly, and writes them back to Config only when Done is
 * pressed. The card keeps at most one editor open, opened and closed through the view model's
 * showProfileEditor flag, and redraws everything in refresh() after any profession, mode or
 * profile change.
 */
#include "ui/home/settings_profession.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/config.h"
#include "rewrite/profession_tables.h"
#include "surfaces/accessible_role.h"
#include "ui/home/home_style.h"
#include "ui/home/home_view_model.h"

namespace pralo {

// Every profession in picker order. These keys are the ones the label table and the profile tables
// below look up.
const QList<PickerEntry>& professionPickerEntries() {
    static const QList<PickerEntry> entries = {
        {QStringLiteral("Doctor / Clinician"), QStringLiteral("doctor")},
        {QStringLiteral("Lawyer"), QStringLiteral("lawyer")},
        {QStringLiteral("Developer"), QStringLiteral("developer")},
        {QStringLiteral("Product Manager"), QStringLiteral("pm")},
        {QStringLiteral("Data Scientist"), QStringLiteral("datascience")},
        {QStringLiteral("Designer"), QStringLiteral("designer")},
        {QStringLiteral("Writer / Journalist"), QStringLiteral("writer")},
        {QStringLiteral("Student / Academic"), QStringLiteral("student")},
        {QStringLiteral("Executive / Manager"), QStringLiteral("executive")},
        {QStringLiteral("Customer Support"), QStringLiteral("support")},
        {QStringLiteral("Other"), QStringLiteral("other")},
    };
    return entries;
}

// Adds "Not set" with an empty value only while no profession is stored, so the picker can show
// that state. Once a profession is chosen, the entry is gone at the next refresh.
QList<PickerEntry> professionPickerEntries(const QString& current) {
    QList<PickerEntry> entries = professionPickerEntries();
    if (current.isEmpty()) entries.append({QStringLiteral("Not set"), QString()});
    return entries;
}

// Shorter names than the picker's: "writer" gives "Writer" rather than "Writer / Journalist". A
// key not in the table is returned unchanged.
QString professionToastLabel(const QString& key) {
    static const QList<std::pair<QString, QString>> labels = {
        {QStringLiteral("doctor"), QStringLiteral("Doctor")},
        {QStringLiteral("lawyer"), QStringLiteral("Lawyer")},
        {QStringLiteral("developer"), QStringLiteral("Developer")},
        {QStringLiteral("pm"), QStringLiteral("Product Manager")},
        {QStringLiteral("datascience"), QStringLiteral("Data Scientist")},
        {QStringLiteral("designer"), QStringLiteral("Designer")},
        {QStringLiteral("writer"), QStringLiteral("Writer")},
        {QStringLiteral("student"), QStringLiteral("Student")},
        {QStringLiteral("executive"), QStringLiteral("Executive")},
        {QStringLiteral("support"), QStringLiteral("Support")},
        {QStringLiteral("other"), QStringLiteral("Other")},
    };
    for (const auto& [k, label] : labels) {
        if (k == key) return label;
    }
    return key;
}

// Specialty names are joined by commas, then dictation type names the same way, and the two groups
// by a middle dot. An empty group is left out, so one specialty and no types gives that one name
// with no dot, and both lists empty give an empty string.
QString profileSummary(const QStringList& specialties, const QStringList& dictationTypes) {
    QStringList parts;
    QStringList names;
    for (const QString& key : specialties) names << specialtyDisplayName(key);
    if (!names.isEmpty()) parts << names.join(QStringLiteral(", "));
    names.clear();
    for (const QString& key : dictationTypes) names << dictationTypeDisplayName(key);
    if (!names.isEmpty()) parts << names.join(QStringLiteral(", "));
    return parts.join(QStringLiteral(" \u00B7 "));
}

namespace {

// Upper-cases the first character of each space-separated word and lower-cases the rest, so
// "PRODUCT manager" becomes "Product Manager". Empty pieces from repeated spaces are kept, so the
// spacing is unchanged.
QString capitaliseWords(const QString& text) {
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

}  // namespace

// The capitalised profession name, then the summary after a middle dot only when the summary is
// not empty.
QString professionSubtitle(const QString& profession, const QString& summary) {
    QString text = capitaliseWords(professionDisplayName(profession));
    if (!summary.isEmpty()) text += QStringLiteral(" \u00B7 ") + summary;
    return text;
}

// ---------------------------------------------------------------------------

namespace ProfileEditorTables {

namespace {

using Options = QList<ProfileOption>;

// Per profession: its key, the first section's title and that section's chip options. A profession
// absent here, "other" for one, gets no first section in the editor.
const QList<std::tuple<QString, QString, Options>>& firstLists() {
    static const QList<std::tuple<QString, QString, Options>> lists = {
        {QStringLiteral("doctor"),
         QStringLiteral("Specialty"),
         {{"cardiology", "Cardiology"},
          {"dermatology", "Dermatology"},
          {"emergency", "Emergency Medicine"},
          {"family", "Family Medicine"},
          {"internal", "Internal Medicine"},
          {"neurology", "Neurology"},
          {"orthopedics", "Orthopedics"},
          {"pediatrics", "Pediatrics"},
          {"psychiatry", "Psychiatry"},
          {"radiology", "Radiology"},
          {"surgery", "Surgery"},
          {"other", "Other Specialty"}}},
        {QStringLiteral("lawyer"),
         QStringLiteral("Role"),
         {{"partner", "Partner"},
          {"associate", "Associate"},
          {"solo", "Solo Practitioner"},
          {"inhouse", "In-House Counsel"},
          {"paralegal", "Paralegal / Legal Asst"},
          {"government", "Government / Public"}}},
        {QStringLiteral("developer"),
         QStringLiteral("Languages"),
         {{"swift", "Swift"},
          {"python", "Python"},
          {"javascript", "JavaScript / TS"},
          {"java", "Java / Kotlin"},
          {"csharp", "C# / .NET"},
          {"go", "Go"},
          {"rust", "Rust"},
          {"cpp", "C / C++"},
          {"ruby", "Ruby"},
          {"php", "PHP"}}},
        {QStringLiteral("pm"),
         QStringLiteral("Tools"),
         {{"jira", "Jira"},
          {"linear", "Linear"},
          {"notion", "Notion"},
          {"confluence", "Confluence"},
          {"asana", "Asana"},
          {"figma", "Figma"},
          {"slack", "Slack"},
          {"sheets", "Google Sheets"}}},
        {QStringLiteral("datascience"),
         QStringLiteral("Role"),
         {{"ml", "Machine Learning"},
          {"analytics", "Analytics / BI"},
          {"nlp", "NLP"},
          {"cv", "Computer Vision"},
          {"dataeng", "Data Engineering"},
          {"stats", "Statistics / Research"}}},
        {QStringLiteral("executive"),
         QStringLiteral("Role"),
         {{"ceo", "CEO / Founder"},
          {"vp", "VP / Director"},
          {"manager", "Manager"},
          {"ops", "Operations"},
          {"sales", "Sales / BD"},
          {"hr", "HR / People"}}},
        {QStringLiteral("designer"),
         QStringLiteral("Role"),
         {{"product", "Product / UI"},
          {"ux", "UX Research"},
          {"brand", "Brand / Visual"},
          {"motion", "Motion / Video"},
          {"design_system", "Design Systems"}}},
        {QStringLiteral("writer"),
         QStringLiteral("Writing Type"),
         {{"journalism", "Journalism"},
          {"fiction", "Fiction"},
          {"nonfiction", "Non-Fiction"},
          {"copywriting", "Copywriting / Marketing"},
          {"screenplay", "Screenplays"},
          {"technical", "Technical Writing"}}},
        {QStringLiteral("student"),
         QStringLiteral("Field"),
         {{"stem", "STEM"},
          {"humanities", "Humanities"},
          {"business", "Business"},
          {"law", "Law"},
          {"medicine", "Pre-Med / Medicine"},
          {"arts", "Arts / Design"}}},
        {QStringLiteral("support"),
         QStringLiteral("Role"),
         {{"tech", "Tech Support"},
          {"customer", "Customer Success"},
          {"sales_support", "Sales Support"},
          {"internal_help", "Internal / IT Help Desk"}}},
    };
    return lists;
}

// The titles of all dictation type keys in one table, so the professions' key lists below can
// share them.
const Options& dictationTypeTitles() {
    static const Options titles = {
        {"emails", "Emails"},
        {"messages", "Messages / Chat"},
        {"notes", "Notes"},
        {"documents", "Documents / Reports"},
        {"code_comments", "Code Comments"},
        {"coding", "Writing Code"},
        {"clinical_notes", "Clinical Notes"},
        {"prescriptions", "Prescriptions"},
        {"legal_docs", "Legal Documents"},
        {"contracts", "Contracts"},
        {"tickets", "Tickets / Issues"},
        {"prds", "PRDs / Specs"},
        {"meeting_notes", "Meeting Notes"},
        {"presentations", "Presentations"},
        {"creative", "Creative Writing"},
        {"kb_articles", "Knowledge Base"},
    };
    return titles;
}

// Each listed profession has its own order of types. Any other profession, the empty one included,
// gets the general list that ends with creative writing.
QStringList dictationTypeKeys(const QString& profession) {
    static const QList<std::pair<QString, QStringList>> keys = {
        {"lawyer",
         {"legal_docs", "contracts", "emails", "notes", "documents", "messages", "meeting_notes"}},
        {"doctor", {"clinical_notes", "prescriptions", "emails", "notes", "documents", "messages"}},
        {"developer", {"coding", "code_comments", "messages", "documents", "emails", "tickets"}},
        {"pm", {"prds", "tickets", "documents", "emails", "meeting_notes", "messages"}},
        {"executive",
         {"emails", "meeting_notes", "presentations", "documents", "messages", "notes"}},
        {"support", {"tickets", "kb_articles", "emails", "messages", "notes", "documents"}},
        {"datascience", {"coding", "code_comments", "documents", "notes", "emails", "messages"}},
    };
    for (const auto& [key, list] : keys) {
        if (key == profession) return list;
    }
    return {"emails", "messages", "notes", "documents", "meeting_notes", "creative"};
}

}  // namespace

// Empty for a profession without a first list, and the editor then leaves that section out.
QList<ProfileOption> specialtyOptions(const QString& profession) {
    for (const auto& [key, title, options] : firstLists()) {
        if (key == profession) return options;
    }
    return {};
}

// "Role" is the fallback for professions with no first list. The editor shows no such section, so
// the fallback title goes unseen there.
QString specialtySectionTitle(const QString& profession) {
    for (const auto& [key, title, options] : firstLists()) {
        if (key == profession) return title;
    }
    return QStringLiteral("Role");
}

QList<ProfileOption> dictationTypeOptions(const QString& profession) {
    // Each key with the first title the table gives it; keys it lacks are left out.
    QList<ProfileOption> options;
    // The result follows the profession's key order, not the order of the titles table.
    for (const QString& key : dictationTypeKeys(profession)) {
        for (const ProfileOption& option : dictationTypeTitles()) {
            if (option.id == key) {
                options << option;
                break;
            }
        }
    }
    return options;
}

// The editor shows these as an extra first section for lawyers only.
const QList<ProfileOption>& practiceAreas() {
    static const QList<ProfileOption> areas = {
        {"litigation", "Litigation"},
        {"corporate", "Corporate / M&A"},
        {"criminal", "Criminal Defense"},
        {"ip", "IP / Patent"},
        {"family", "Family"},
        {"immigration", "Immigration"},
        {"realestate", "Real Estate"},
        {"tax", "Tax"},
        {"employment", "Employment"},
        {"bankruptcy", "Bankruptcy"},
    };
    return areas;
}

}  // namespace ProfileEditorTables

// ---------------------------------------------------------------------------

namespace {

// A checkable pill whose whole look, selected or not, comes from paintChoice and the ring drawn
// over it.
class Chip : public PaintedButton {
public:
    Chip(const QString& title, QWidget* parent) : PaintedButton(parent) {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(styleFont(FontWeight::Medium, 12));
        // Expanding across, so chips fill the equal-stretch grid columns; fixed in height.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // Text width plus 12 px each side and text height plus 7 px above and below. This is the
        // same 24 px that ChipGrid adds when it sizes its columns.
        return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 14};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel, so a 1 px edge falls on whole pixels instead of being blurred
        // across two.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(area, 8, 8);
        // The text area is inset 12 px each side, matching the padding in sizeHint.
        paintChoice(painter, path, rect().adjusted(12, 0, -12, 0), text(), isChecked());
        // Drawn last so it lies over the chip; the colour follows the checked state.
        drawFocusRing(painter, QRectF(rect()), 8,
                      isChecked() ? HomePalette::accent() : HomePalette::bgCard());
    }
};

// The room a row button keeps inside its edge for the focus ring: the
// ring's 2 px and 6 px clear of the texts, as other rings keep.
constexpr QMargins kRowRingRoom(8, 8, 8, 8);

// Lays a widget out as if it were `outset` smaller on every side: the room it
// keeps inside its edge reaches into the space around it, so its content
// lines up with the rows above and below.
class OutsetItem : public QWidgetItem {
public:
    OutsetItem(QWidget* widget, const QMargins& outset) : QWidgetItem(widget), outset_(outset) {}
    // Reports sizes smaller by the outset, so the layout makes room as if the widget had no inner
    // margin for its ring.
    QSize sizeHint() const override { return QWidgetItem::sizeHint().shrunkBy(outset_); }
    QSize minimumSize() const override { return QWidgetItem::minimumSize().shrunkBy(outset_); }
    // The widget is asked with the wider width it will really get, and the layout is told the
    // answer less the vertical outset.
    int heightForWidth(int width) const override {
        return QWidgetItem::heightForWidth(width + outset_.left() + outset_.right()) -
               outset_.top() - outset_.bottom();
    }
    // Grows the given rect by the outset before placing the widget. With an 8 px outset, a 300×40
    // slot at (0,0) puts the widget at (−8,−8), 316×56; geometry() removes the outset again, so
    // the layout reads back what it set.
    void setGeometry(const QRect& rect) override {
        QWidgetItem::setGeometry(rect.marginsAdded(outset_));
    }
    QRect geometry() const override { return QWidgetItem::geometry().marginsRemoved(outset_); }

private:
    QMargins outset_;
};

// A button that holds other widgets: they only draw, the button takes the clicks.
class RowButton : public PaintedButton {
public:
    explicit RowButton(QWidget* parent) : PaintedButton(parent) {
        setCursor(Qt::PointingHandCursor);
    }
    // The size comes from the child layout; with no layout there is no preferred size.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    // Paints only the focus ring; the child labels draw the title, subtitle and chevron.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawFocusRing(painter, QRectF(rect()), HomeMetrics::kRowRadius, HomePalette::bgCard());
    }
};

}  // namespace

// Chips write straight into `selected`: each click inserts or removes that chip's id. The caller
// must keep the set alive for as long as the grid exists.
ChipGrid::ChipGrid(const QList<ProfileOption>& items, QSet<QString>* selected, int width,
                   QWidget* parent)
    : QWidget(parent) {
    const int spacing = 8;
    // Columns at least 110 wide, and wide enough that no title is cut.
    int cell = 110;
    const QFontMetrics metrics(styleFont(FontWeight::Medium, 12));
    for (const ProfileOption& item : items) {
        cell = std::max(cell, metrics.horizontalAdvance(item.title) + 24);
    }
    // The columns that fit, counting one gap fewer than columns. Width 380 and cell 110 give
    // (380+8)/(110+8) = 3; a cell wider than the width still gives one column.
    const int columns = std::max(1, (width + spacing) / (cell + spacing));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(spacing);
    // Equal stretch, so the spare width is shared and the chips in every column are the same
    // width.
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
    for (qsizetype i = 0; i < items.size(); ++i) {
        auto* chip = new Chip(items[i].title, this);
        // The id in the object name is what chip(id) finds the chip by.
        chip->setObjectName(QStringLiteral("chip_") + items[i].id);
        chip->setChecked(selected->contains(items[i].id));
        chips_ << chip;
        // Row-major: item i goes to row i/columns, column i%columns. With 3 columns, item 4 lands
        // in row 1, column 1.
        grid->addWidget(chip, int(i / columns), int(i % columns));
        const QString id = items[i].id;
        // The id is copied into the lambda, since `items` is a reference that need not outlive the
        // chips.
        connect(chip, &QAbstractButton::clicked, this, [selected, id](bool on) {
            if (on)
                selected->insert(id);
            else
                selected->remove(id);
        });
    }
}

// Searches every descendant by object name; null when no chip has that id.
QAbstractButton* ChipGrid::chip(const QString& id) const {
    return findChild<QAbstractButton*>(QStringLiteral("chip_") + id);
}

// ---------------------------------------------------------------------------

namespace {

// Repeated keys in the stored list collapse to one.
QSet<QString> toSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

// The chosen keys: those the chips offer in their order, then any other
// stored key, sorted, so a save writes a stable list.
QStringList toList(const QSet<QString>& set, const QList<ProfileOption>& offered) {
    // Set {"rust","legacy","swift"} with offered [swift, python, rust] gives [swift, rust,
    // legacy]. Keys no longer offered are kept, not dropped.
    QStringList list;
    for (const ProfileOption& option : offered) {
        if (set.contains(option.id)) list << option.id;
    }
    QStringList rest;
    for (const QString& key : set) {
        // QStringList::contains is a linear scan; the lists here are short.
        if (!list.contains(key)) rest << key;
    }
    rest.sort();
    return list + rest;
}

}  // namespace

ProfileEditorView::ProfileEditorView(const QString& profession, std::function<void()> onSave,
                                     QWidget* parent)
    : QDialog(parent), profession_(profession), onSave_(std::move(onSave)) {
    setObjectName(QStringLiteral("profileEditor"));
    setWindowTitle(QStringLiteral("Edit Profile"));
    // A fixed 420×480; the chip grid width further down is derived from this 420.
    setFixedSize(420, 480);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, HomePalette::bg());
    setPalette(palette);

    // The editor works on copies of the stored lists. Config changes only in save(), so closing
    // without Done writes nothing.
    const Config& config = Config::shared();
    selectedSpecialties_ = toSet(config.professionSpecialties);
    selectedDictationTypes_ = toSet(config.dictationTypes);
    selectedPracticeAreas_ = toSet(config.lawyerPracticeAreas);

    auto* column = new QVBoxLayout(this);
    // Inside its edge (see paintEvent).
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 16, 20, 12);
    header->addWidget(makeSettingsLabel(QStringLiteral("Edit Profile"), FontWeight::Bold, 18,
                                        HomePalette::textPrimary(), this));
    header->addStretch(1);
    done_ = new TextLinkButton(QStringLiteral("Done"), FontWeight::DemiBold, 13,
                               HomePalette::accent(), this);
    header->addWidget(done_);
    column->addLayout(header);
    column->addWidget(new HomeDivider(Qt::Horizontal, 0, 0.15, this));

    auto* scroll = new QScrollArea(this);
    // The chips take the focus (and bring themselves into view), not the area.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // No scroll bars, but the area still scrolls its content.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll);
    auto* sections = new QVBoxLayout(body);
    sections->setContentsMargins(20, 20, 20, 20);
    sections->setSpacing(20);
    // The dialog width less the sections' 20 px margins on both sides.
    const int gridWidth = 420 - 40;
    // Adds a title and its grid, and records the pair in sections_ for sectionTitles() and grid().
    // The lambda captures by reference and runs only inside this constructor.
    auto addSection = [&](const QString& title, const QList<ProfileOption>& items,
                          QSet<QString>* selected) {
        auto* section = new QVBoxLayout();
        section->setSpacing(8);
        section->addWidget(
            makeSettingsLabel(title, FontWeight::DemiBold, 14, HomePalette::textPrimary(), body));
        auto* grid = new ChipGrid(items, selected, gridWidth, body);
        section->addWidget(grid);
        sections->addLayout(section);
        sections_.append({title, grid});
    };
    // Lawyers get Practice Areas as the first section, ahead of their Role chips.
    if (profession == QLatin1String("lawyer")) {
        addSection(QStringLiteral("Practice Areas"), ProfileEditorTables::practiceAreas(),
                   &selectedPracticeAreas_);
    }
    // The profession's first section, skipped when the table has none for it.
    const QList<ProfileOption> specialties = ProfileEditorTables::specialtyOptions(profession);
    if (!specialties.isEmpty()) {
        addSection(ProfileEditorTables::specialtySectionTitle(profession), specialties,
                   &selectedSpecialties_);
    }
    // Every profession gets this section, since dictationTypeOptions always returns a list.
    addSection(QStringLiteral("What do you dictate?"),
               ProfileEditorTables::dictationTypeOptions(profession), &selectedDictationTypes_);
    sections->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    // Save runs before accept, so the selections are written even though accept closes the dialog.
    connect(done_, &QAbstractButton::clicked, this, [this] {
        save();
        accept();
    });
}

void ProfileEditorView::paintEvent(QPaintEvent* event) {
    // The base paint fills the background first; the edge line then goes over it.
    QDialog::paintEvent(event);
    // The sheet has the page's colour: a line round it keeps it apart from
    // the page it lies over, 3:1 against it.
    QPainter painter(this);
    painter.setPen(QPen(withAlpha(HomePalette::textPrimary(), 0.55), 1));
    painter.setBrush(Qt::NoBrush);
    // Half-pixel inset, so the 1 px line falls on whole pixels within the 1 px margin kept by the
    // layout.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

QStringList ProfileEditorView::sectionTitles() const {
    QStringList titles;
    // Titles in the order the sections were built.
    for (const auto& [title, grid] : sections_) titles << title;
    return titles;
}

ChipGrid* ProfileEditorView::grid(const QString& sectionTitle) const {
    // The first section with that exact title; null when none has it.
    for (const auto& [title, grid] : sections_) {
        if (title == sectionTitle) return grid;
    }
    return nullptr;
}

// Each list is ordered by toList against the options of the editor's profession. Practice areas
// are written only for lawyers, and are left unchanged otherwise. onSave_ runs after the Config
// save.
void ProfileEditorView::save() {
    Config& config = Config::shared();
    config.professionSpecialties =
        toList(selectedSpecialties_, ProfileEditorTables::specialtyOptions(profession_));
    config.dictationTypes =
        toList(selectedDictationTypes_, ProfileEditorTables::dictationTypeOptions(profession_));
    if (profession_ == QLatin1String("lawyer")) {
        config.lawyerPracticeAreas =
            toList(selectedPracticeAreas_, ProfileEditorTables::practiceAreas());
    }
    config.save();
    if (onSave_) onSave_();
}

// ---------------------------------------------------------------------------

ProfessionModeCard::ProfessionModeCard(HomeViewModel& vm, const SettingsServices& services,
                                       const SettingsToast& toast, QWidget* parent)
    : SettingsCard(QStringLiteral("Profession & Mode"), parent),
      vm_(vm),
      model_(&vm),
      services_(services) {
    // The entries depend on the stored profession, which adds "Not set" while it is empty.
    profession_ = new PickerRow(QStringLiteral("Profession"), QString(),
                                professionPickerEntries(vm.profession()), this);
    // The picker's own explanation label is kept and used as the profession subtitle.
    professionSubtitle_ = profession_->explanationLabel();
    // Up to two lines here; a longer summary (a doctor with eleven
    // specialties) ends in an ellipsis and shows whole on hover, as it does
    // under "Edit profile details".
    profession_->setExplanationLines(2);
    contentLayout()->addWidget(profession_);
    // Re-choosing the current profession does nothing. Otherwise the new profession is set, the
    // old details are cleared and saved, and only then do the sync, the toast and the redraw
    // follow.
    connect(profession_, &PickerRow::chosen, this, [this, toast](const QString key) {
        if (key == vm_.profession()) return;
        vm_.setProfession(key);  // saves
        // The details belong to the old profession.
        Config& config = Config::shared();
        config.professionSpecialties.clear();
        config.professionRole.clear();
        config.dictationTypes.clear();
        // Practice areas are cleared only when the new profession is lawyer.
        if (key == QLatin1String("lawyer")) config.lawyerPracticeAreas.clear();
        config.save();
        startProfileSync();
        toast(QStringLiteral("Profession: ") + professionToastLabel(key));
        refresh();
    });

    // Dividers and rows added to detailRows_ are all shown or hidden together by refresh().
    detailRows_ << addDivider();
    modeRow_ = new QWidget(this);
    modeRow_->setObjectName(QStringLiteral("rowMode"));
    auto* modeLayout = new QHBoxLayout(modeRow_);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    auto* modeLabels = new QVBoxLayout();
    modeLabels->setSpacing(2);
    modeLabels->addWidget(makeSettingsLabel(QStringLiteral("Mode"), FontWeight::DemiBold, 13,
                                            HomePalette::textPrimary(), modeRow_));
    modeSubtitle_ = makeSettingsLabel(QString(), FontWeight::Regular, 11,
                                      HomePalette::textSecondary(), modeRow_);
    modeSubtitle_->setWordWrap(true);
    modeLabels->addWidget(modeSubtitle_);
    modeLayout->addLayout(modeLabels, 1);
    // The two segments store "work" and "personal", the values refresh() and the toast test
    // against.
    mode_ = new SegmentedPicker({{QStringLiteral("Professional"), QStringLiteral("work")},
                                 {QStringLiteral("Personal"), QStringLiteral("personal")}},
                                HomeMetrics::kPickerWidth, modeRow_);
    markGroup(mode_, QStringLiteral("Mode"));
    modeLayout->addWidget(mode_, 0, Qt::AlignVCenter);
    contentLayout()->addWidget(modeRow_);
    detailRows_ << modeRow_;
    // The choice only goes to the model; the redraw and the toast come from dictationModeChanged.
    connect(mode_, &SegmentedPicker::chosen, this,
            [this](const QString& mode) { vm_.setDictationMode(mode); });
    connect(&vm, &HomeViewModel::dictationModeChanged, this, [this, toast](const QString& mode) {
        refresh();
        toast(mode == QLatin1String("work") ? QStringLiteral("Professional mode")
                                            : QStringLiteral("Personal mode"));
    });

    detailRows_ << addDivider();
    edit_ = new RowButton(this);
    edit_->setObjectName(QStringLiteral("editProfile"));
    edit_->setAccessibleName(QStringLiteral("Edit profile details"));
    auto* editLayout = new QHBoxLayout(edit_);
    // Room for the focus ring around the row.
    editLayout->setContentsMargins(kRowRingRoom);
    auto* editLabels = new QVBoxLayout();
    editLabels->setSpacing(2);
    QLabel* editTitle = makeSettingsLabel(QStringLiteral("Edit profile details"),
                                          FontWeight::DemiBold, 13, HomePalette::accent(), edit_);
    editSubtitle_ =
        makeSettingsLabel(QString(), FontWeight::Regular, 11, HomePalette::textSecondary(), edit_);
    editSubtitle_->setWordWrap(true);
    editLabels->addWidget(editTitle);
    editLabels->addWidget(editSubtitle_);
    editLayout->addLayout(editLabels, 1);
    auto* chevron = new QLabel(edit_);
    chevron->setPixmap(
        homeSymbol(QStringLiteral("chevron.right"), HomePalette::textTertiary(), 11, this));
    editLayout->addWidget(chevron, 0, Qt::AlignVCenter);
    // The children let mouse events pass through, so every click lands on the button itself.
    for (QWidget* child : edit_->findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Its title starts where the other rows' titles do, its ring round them.
    contentLayout()->addItem(new OutsetItem(edit_, kRowRingRoom));
    detailRows_ << edit_;
    // A click only sets the model flag. Opening happens in the flag's change handler, so the model
    // can also open or close the editor.
    connect(edit_, &QAbstractButton::clicked, this, [this] { vm_.setShowProfileEditor(true); });
    connect(&vm, &HomeViewModel::showProfileEditorChanged, this, [this](bool show) {
        if (show) {
            openEditor();
        } else if (editor_) {
            // Rejecting writes nothing; the dialog's `finished` then resets the flag.
            editor_->reject();
        }
    });

    // Profession changes made outside this card redraw it too.
    connect(&vm, &HomeViewModel::professionChanged, this, [this] { refresh(); });
    refresh();
}

// The order matters. The model is disconnected first, so the closing setShowProfileEditor(false)
// cannot call back into this card while it is being destroyed. The editor is disconnected before
// reject(), so its `finished` does not reach the card either.
ProfessionModeCard::~ProfessionModeCard() {
    // A page built again (the tray's meeting entry does that) would otherwise
    // leave an editor whose Done reaches nobody, and a flag that keeps the
    // new page's "Edit profile details" from opening one.
    if (model_) model_->disconnect(this);
    if (editor_) {
        editor_->disconnect(this);
        editor_->reject();  // closing writes nothing
    }
    if (model_) model_->setShowProfileEditor(false);
}

void ProfessionModeCard::openEditor() {
    // At most one editor per card; a second request while it is open does nothing.
    if (editor_) return;
    // The save callback is a std::function held by the editor, not a connection, so disconnecting
    // does not stop it. The guard makes it do nothing once the card is gone.
    QPointer<ProfessionModeCard> self(this);
    editor_ = new ProfileEditorView(
        vm_.profession(),
        [self] {
            if (!self) return;
            self->refresh();
            self->startProfileSync();
        },
        window());
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal; open() returns at once instead of running a nested event loop.
    editor_->setWindowModality(Qt::WindowModal);
    // `finished` follows Done and every other close alike, so the flag drops back whichever way
    // the editor ends.
    connect(editor_, &QDialog::finished, this, [this] { vm_.setShowProfileEditor(false); });
    editor_->open();
}

void ProfessionModeCard::startProfileSync() {
    // With no sync service, profile changes are only saved locally.
    if (!services_.syncProfile) return;
    // Nobody waits for it; its outcome is not shown.
    [](std::function<QCoro::Task<>()> sync) -> QCoro::Task<> {
        QCoro::Task<> running = sync();
        co_await std::move(running);
    }(services_.syncProfile);
}

// Redraws everything from the model and Config. It can be called any number of times: every
// handler above ends with it.
void ProfessionModeCard::refresh() {
    const QString& profession = vm_.profession();
    const Config& config = Config::shared();
    const QString summary = profileSummary(config.professionSpecialties, config.dictationTypes);
    // The entries are rebuilt before setValue, so "Not set" exists when the profession is empty.
    profession_->setEntries(professionPickerEntries(profession));
    profession_->setValue(profession);
    professionSubtitle_->setText(professionSubtitle(profession, summary));
    profession_->showExplanationIfAny();

    // An empty profession and "other" hide the mode row, the edit row and their dividers.
    const bool details = !profession.isEmpty() && profession != QLatin1String("other");
    for (QWidget* row : detailRows_) row->setVisible(details);
    mode_->setValue(vm_.dictationMode());
    modeSubtitle_->setText(
        vm_.dictationMode() == QLatin1String("work")
            ? QStringLiteral("Professional context active \u2014 vocabulary and formatting "
                             "tailored to your role")
            : QStringLiteral("Personal mode \u2014 regular Tandril, no profession-specific "
                             "processing"));
    // A prompt while no specialties and no dictation types are stored, otherwise the same summary
    // the picker's subtitle shows.
    editSubtitle_->setText(
        config.professionSpecialties.isEmpty() && config.dictationTypes.isEmpty()
            ? QStringLiteral("Add your role, specialties, and what you dictate for better accuracy")
            : summary);
}

}  // namespace pralo
