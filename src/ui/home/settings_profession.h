#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "ui/home/settings_controls.h"
#include "ui/home/settings_tab.h"

class QLabel;

namespace pralo {

class ProfileEditorView;

// The professions the picker offers, in order ("Not set" is added while the
// profession is empty).
const QList<PickerEntry>& professionPickerEntries();
QList<PickerEntry> professionPickerEntries(const QString& current);
// The profession's label in the change toast, or the key itself.
QString professionToastLabel(const QString& key);
// Specialties, then dictation types, as their display names: "A, B · C".
QString profileSummary(const QStringList& specialties, const QStringList& dictationTypes);
// The profession row's subtitle for `profession` and the stored details.
QString professionSubtitle(const QString& profession, const QString& summary);

// An option of the profile editor's chip grids: stored key and chip title.
struct ProfileOption {
    QString id;
    QString title;
};

namespace ProfileEditorTables {
// The first list of a profession and its section title ("Role" and no
// options for a profession without one).
QList<ProfileOption> specialtyOptions(const QString& profession);
QString specialtySectionTitle(const QString& profession);
// The dictation types a profession offers, in its order.
QList<ProfileOption> dictationTypeOptions(const QString& profession);
const QList<ProfileOption>& practiceAreas();
}  // namespace ProfileEditorTables

// A grid of toggling chips bound to a set of keys; its columns follow the
// width (each at least 110 wide).
class ChipGrid : public QWidget {
    Q_OBJECT
public:
    ChipGrid(const QList<ProfileOption>& items, QSet<QString>* selected, int width,
             QWidget* parent = nullptr);
    QAbstractButton* chip(const QString& id) const;
    int chipCount() const { return chips_.size(); }

private:
    QList<QAbstractButton*> chips_;
};

// The "Edit Profile" sheet: specialties, dictation types and, for lawyers,
// practice areas. "Done" writes them into Config, saves and calls `onSave`;
// closing it any other way writes nothing.
class ProfileEditorView : public QDialog {
    Q_OBJECT
public:
    ProfileEditorView(const QString& profession, std::function<void()> onSave,
                      QWidget* parent = nullptr);

    // Section titles top to bottom.
    QStringList sectionTitles() const;
    ChipGrid* grid(const QString& sectionTitle) const;
    QAbstractButton* doneButton() const { return done_; }
    void save();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString profession_;
    std::function<void()> onSave_;
    QSet<QString> selectedSpecialties_;
    QSet<QString> selectedDictationTypes_;
    QSet<QString> selectedPracticeAreas_;
    QList<std::pair<QString, ChipGrid*>> sections_;
    QAbstractButton* done_;
};

// The profession, the dictation mode and the way into the profile editor.
class ProfessionModeCard : public SettingsCard {
    Q_OBJECT
public:
    ProfessionModeCard(HomeViewModel& vm, const SettingsServices& services,
                       const SettingsToast& toast, QWidget* parent = nullptr);
    // Closes the editor it opened: the editor belongs to this page.
    ~ProfessionModeCard() override;

    void refresh() override;

    PickerRow* professionRow() const { return profession_; }
    QLabel* professionSubtitleLabel() const { return professionSubtitle_; }
    QWidget* modeRow() const { return modeRow_; }
    SegmentedPicker* modePicker() const { return mode_; }
    QLabel* modeSubtitle() const { return modeSubtitle_; }
    QAbstractButton* editProfileButton() const { return edit_; }
    QLabel* editProfileSubtitle() const { return editSubtitle_; }
    ProfileEditorView* editor() const { return editor_; }

private:
    void startProfileSync();
    void openEditor();

    HomeViewModel& vm_;
    // The same view model, for the destructor: the page may outlive it.
    QPointer<HomeViewModel> model_;
    SettingsServices services_;
    PickerRow* profession_;
    QLabel* professionSubtitle_;
    QList<QWidget*> detailRows_;
    QWidget* modeRow_;
    SegmentedPicker* mode_;
    QLabel* modeSubtitle_;
    QAbstractButton* edit_;
    QLabel* editSubtitle_;
    QPointer<ProfileEditorView> editor_;
};

}  // namespace pralo
