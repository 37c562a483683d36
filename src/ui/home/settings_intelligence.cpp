/*
 * Builds the Intelligence and Hotkey settings cards. Each row is bound to a HomeViewModel getter,
 * setter and change signal: a user's choice goes to the model, and the model's change signal comes
 * back to redraw the row and raise a toast. The free functions hold the fixed choice tables and
 * turn them into picker entries and toast names. The whole Offline Mode area is redrawn by
 * showOfflineState, which the four offline signals all call, so the switch, spinner, progress
 * block and failure text are derived from the model each time rather than kept in step one by one.
 * HotkeyCard offers the key picker, or in a Wayland session hands its content to the desktop's own
 * shortcut section.
 */
#include "ui/home/settings_intelligence.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/notification_center.h"
#include "surfaces/hotkey_display_names.h"
#include "ui/home/home_style.h"
#include "ui/home/home_view_model.h"
#include "ui/home/settings_desktop_keys.h"

namespace pralo {

// A function-local static, built once on first call and returned by reference, so callers may hold
// the reference for the rest of the program. Each entry is stored value, picker label, toast name;
// only Minimal's toast name differs from its label.
const QList<NamedChoice>& rewriteStyleChoices() {
    static const QList<NamedChoice> choices = {
        {QStringLiteral("full"), QStringLiteral("Full"), QStringLiteral("Full polish")},
        {QStringLiteral("minimal"), QStringLiteral("Minimal"),
         QStringLiteral("Minimal (errors only)")},
    };
    return choices;
}

// The model stores "auto", "gemini" or "groq"; the labels here double as toast names.
const QList<NamedChoice>& rewriteModelChoices() {
    static const QList<NamedChoice> choices = {
        {QStringLiteral("auto"), QStringLiteral("Auto"), QStringLiteral("Auto")},
        {QStringLiteral("gemini"), QStringLiteral("Gemini Flash"), QStringLiteral("Gemini Flash")},
        {QStringLiteral("groq"), QStringLiteral("Llama 3.3"), QStringLiteral("Llama 3.3")},
    };
    return choices;
}

// A linear search by stored value. A value the list lacks comes back unchanged:
// toastName(rewriteStyleChoices(), "terse") gives "terse".
QString toastName(const QList<NamedChoice>& choices, const QString& value) {
    for (const NamedChoice& choice : choices) {
        if (choice.value == value) return choice.toastName;
    }
    return value;
}

// Keeps the order of hotkeyDisplayNames(). Fn is dropped only when the key source lacks it and it
// is not the current key. With functionKeyAvailable false and current "fn", Fn stays so the picker
// can still show the stored value; with any other current key it is left out.
QList<PickerEntry> triggerKeyEntries(bool functionKeyAvailable, const QString& current) {
    QList<PickerEntry> entries;
    for (const HotkeyDisplayName& key : hotkeyDisplayNames()) {
        const bool isFn = key.key == QLatin1String("fn");
        if (isFn && !functionKeyAvailable && current != key.key) continue;
        entries.append({key.name, key.key});
    }
    return entries;
}

namespace {

// The picker shows each label and reports each value; toast names are not needed here.
QList<PickerEntry> pickerEntries(const QList<NamedChoice>& choices) {
    QList<PickerEntry> entries;
    for (const NamedChoice& choice : choices) entries.append({choice.label, choice.value});
    return entries;
}

// A picker row bound to a text of the view model, toasting `prefix` and the
// new value's name on every change.
template <typename Changed, typename Get, typename Set>
PickerRow* addTextPicker(SettingsCard* card, HomeViewModel& vm, PickerRow* row, Get get, Set set,
                         Changed changed, const SettingsToast& toast,
                         std::function<QString(const QString&)> toastText) {
    // The row is seeded from the getter before either connection exists, so this first value
    // raises no toast.
    card->contentLayout()->addWidget(row);
    row->setValue((vm.*get)());
    HomeViewModel* model = &vm;
    // A choice goes only to the model setter, and the row is updated back through `changed`. The
    // row is the context object, so both connections end when the row is destroyed.
    QObject::connect(row, &PickerRow::chosen, row,
                     [model, set](const QString& value) { (model->*set)(value); });
    // Fires on every change of that model value, including changes made outside this row, and each
    // one toasts.
    QObject::connect(&vm, changed, row, [row, toast, toastText](const QString& value) {
        row->setValue(value);
        toast(toastText(value));
    });
    return row;
}

}  // namespace

IntelligenceCard::IntelligenceCard(HomeViewModel& vm, const SettingsServices& services,
                                   const SettingsToast& toast, QWidget* parent)
    : SettingsCard(QStringLiteral("Intelligence"), parent), vm_(vm) {
    using M = HomeViewModel;
    // Rows go down in display order with a divider before each row after the first. Each
    // addFlagRow ties a switch to a bool getter, setter and change signal, with its on and off
    // toasts.
    addFlagRow(this, vm,
               {QStringLiteral("Smart Rewrite"),
                QStringLiteral("Polish text based on app context and tone"), &M::smartRewrite,
                &M::setSmartRewrite, &M::smartRewriteChanged, QStringLiteral("Smart Rewrite on"),
                QStringLiteral("Smart Rewrite off")},
               toast);
    addDivider();
    addFlagRow(this, vm,
               {QStringLiteral("Auto-Capitalize"),
                QStringLiteral("Capitalize first letter \u2014 turn off for mid-sentence edits"),
                &M::autoCapitalize, &M::setAutoCapitalize, &M::autoCapitalizeChanged,
                QStringLiteral("Auto-capitalize on"), QStringLiteral("Auto-capitalize off")},
               toast);
    // Every two rows have a line between them; this one goes with the row
    // below it.
    HomeDivider* styleDivider = addDivider();

    // The style row only applies while Smart Rewrite is on, so the row and the divider above it
    // are shown and hidden together below.
    style_ = addTextPicker(
        this, vm,
        new PickerRow(QStringLiteral("Rewrite Style"),
                      QStringLiteral("Full polishes tone & grammar; Minimal only fixes misheard "
                                     "words"),
                      pickerEntries(rewriteStyleChoices()), this),
        &M::smartRewriteStyle, &M::setSmartRewriteStyle, &M::smartRewriteStyleChanged, toast,
        [](const QString& value) {
            return QStringLiteral("Rewrite style: ") + toastName(rewriteStyleChoices(), value);
        });
    // Its explanation is longer than the room beside the picker in the home
    // window: it takes a second line there rather than losing its end.
    style_->explanationLabel()->setWordWrap(true);
    // Initial visibility comes from the model, then smartRewriteChanged keeps it in step. The
    // divider is a local, so the lambda captures it.
    style_->setVisible(vm.smartRewrite());
    styleDivider->setVisible(vm.smartRewrite());
    connect(&vm, &M::smartRewriteChanged, style_, [this, styleDivider](bool on) {
        style_->setVisible(on);
        styleDivider->setVisible(on);
    });
    addDivider();

    // Its entries are written inline rather than taken from a NamedChoice table. The toast maps
    // "stt81" to Algo 8.1 and every other value, unknown ones included, to Algo 8.0.
    algo_ = addTextPicker(this, vm,
                          new PickerRow(QStringLiteral("Algo"),
                                        QStringLiteral("Which transcription algorithm to use"),
                                        {{QStringLiteral("Algo 8.0"), QStringLiteral("stt80")},
                                         {QStringLiteral("Algo 8.1"), QStringLiteral("stt81")}},
                                        this),
                          &M::sttEngine, &M::setSttEngine, &M::sttEngineChanged, toast,
                          [](const QString& value) {
                              return QStringLiteral("Algo: ") + (value == QLatin1String("stt81")
                                                                     ? QStringLiteral("Algo 8.1")
                                                                     : QStringLiteral("Algo 8.0"));
                          });

    // An unset developerMode callback and one that returns false both leave model_ null, and
    // rewriteModelRow() then returns null.
    if (services.developerMode && services.developerMode()) {
        addDivider();
        model_ = addTextPicker(this, vm,
                               new PickerRow(QStringLiteral("Rewrite Model"),
                                             QStringLiteral("AI model for Smart Rewrite"),
                                             pickerEntries(rewriteModelChoices()), this),
                               &M::smartRewriteModel, &M::setSmartRewriteModel,
                               &M::smartRewriteModelChanged, toast, [](const QString& value) {
                                   return QStringLiteral("Rewrite model: ") +
                                          toastName(rewriteModelChoices(), value);
                               });
    }
    addDivider();
    addFlagRow(
        this, vm,
        {QStringLiteral("Show App in Pill"), QStringLiteral("Display active app name in overlay"),
         &M::showAppInPill, &M::setShowAppInPill, &M::showAppInPillChanged,
         QStringLiteral("App in Pill on"), QStringLiteral("App in Pill off")},
        toast);
    addDivider();

    // Offline Mode: a switch that starts the on-device set-up, which shows
    // its progress below until it ends.
    offlineRow_ = new QWidget(this);
    offlineRow_->setObjectName(QStringLiteral("rowOffline Mode"));
    auto* row = new QHBoxLayout(offlineRow_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* labels = new QVBoxLayout();
    labels->setSpacing(2);
    labels->addWidget(makeSettingsLabel(QStringLiteral("Offline Mode"), FontWeight::DemiBold, 13,
                                        HomePalette::textPrimary(), offlineRow_));
    offlineExplanation_ = makeSettingsLabel(QString(), FontWeight::Regular, 11,
                                            HomePalette::textSecondary(), offlineRow_);
    offlineExplanation_->setWordWrap(true);
    labels->addWidget(offlineExplanation_);
    row->addLayout(labels, 1);
    // The spinner and the switch share the row's trailing slot; showOfflineState shows exactly one
    // of them, depending on whether set-up is running.
    spinner_ = new SettingsSpinner(14, offlineRow_);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    offlineSwitch_ = new SettingsSwitch(offlineRow_);
    offlineSwitch_->setAccessibleName(QStringLiteral("Offline Mode"));
    row->addWidget(offlineSwitch_, 0, Qt::AlignVCenter);
    contentLayout()->addWidget(offlineRow_);
    // `clicked` fires only on user action and carries the state the switch has just toggled to.
    connect(offlineSwitch_, &QAbstractButton::clicked, this, [this, toast](bool on) {
        if (!on) {
            // Turning it off takes effect and is saved at once, with no engine check.
            vm_.setOfflineMode(false);
            vm_.save();
            toast(QStringLiteral("Offline Mode off"));
        } else {
            // The set-up turns Offline Mode on itself once the engine is ready.
            offlineSwitch_->setChecked(vm_.offlineMode());
            vm_.setupOffline();
            toast(QStringLiteral("Setting up Offline Mode..."));
        }
        // Redraws straight away in both branches rather than waiting for a model signal.
        showOfflineState();
    });

    // The progress bar, a centred status text and Cancel, shown only while set-up runs.
    progressBlock_ = new QWidget(this);
    progressBlock_->setObjectName(QStringLiteral("offlineProgress"));
    auto* block = new QVBoxLayout(progressBlock_);
    block->setContentsMargins(0, 4, 0, 0);
    block->setSpacing(6);
    progress_ = new SettingsProgressBar(progressBlock_);
    block->addWidget(progress_);
    auto* statusRow = new QHBoxLayout();
    status_ = makeSettingsLabel(QString(), FontWeight::Regular, 11, HomePalette::textSecondary(),
                                progressBlock_);
    status_->setAlignment(Qt::AlignCenter);
    statusRow->addStretch(1);
    statusRow->addWidget(status_);
    statusRow->addStretch(1);
    cancel_ = new TextLinkButton(QStringLiteral("Cancel"), FontWeight::DemiBold, 11,
                                 HomePalette::accent(), progressBlock_);
    statusRow->addWidget(cancel_);
    block->addLayout(statusRow);
    contentLayout()->addWidget(progressBlock_);
    // Cancel only asks the model to stop; the redraw comes from the model's own signals.
    connect(cancel_, &QAbstractButton::clicked, this, [this] { vm_.cancelOfflineSetup(); });

    // Holds the status and the error of a set-up that ended without completing; showOfflineState
    // decides when it is shown.
    failure_ = new QWidget(this);
    failure_->setObjectName(QStringLiteral("offlineFailure"));
    auto* failureLayout = new QHBoxLayout(failure_);
    failureLayout->setContentsMargins(0, 0, 0, 0);
    failureLayout->setSpacing(6);
    auto* warning = new QLabel(failure_);
    warning->setPixmap(homeSymbol(QStringLiteral("exclamationmark.triangle"),
                                  withAlpha(QColor(255, 59, 48), 0.8), 12, this));
    failureLayout->addWidget(warning, 0, Qt::AlignTop);
    failureText_ = makeSettingsLabel(QString(), FontWeight::Regular, 11,
                                     withAlpha(QColor(255, 59, 48), 0.8), failure_);
    failureText_->setWordWrap(true);
    failureLayout->addWidget(failureText_, 1);
    contentLayout()->addWidget(failure_);

    // Both signals take the same handler; the progress and status signals are connected the same
    // way below. Each one redraws the whole area.
    for (auto signal : {&M::offlineModeChanged, &M::isSettingUpOfflineChanged}) {
        connect(&vm, signal, this, [this] { showOfflineState(); });
    }
    connect(&vm, &M::offlineSetupProgressChanged, this, [this] { showOfflineState(); });
    connect(&vm, &M::offlineSetupStatusChanged, this, [this] { showOfflineState(); });
    // Draws the starting state before any signal arrives.
    showOfflineState();
}

// Rebuilds every part of the Offline Mode area from the model on each call, so the order in which
// the model signals arrive does not matter.
void IntelligenceCard::showOfflineState() {
    // Capability comes from the model's isAppleSilicon. An incapable computer gets the row dimmed
    // to 60% and a red reason in place of the usual explanation.
    const bool capable = vm_.isAppleSilicon();
    const bool settingUp = vm_.isSettingUpOffline();
    setDrawnOpacity(offlineRow_, capable ? 1.0 : 0.6);
    if (!capable) {
        offlineExplanation_->setText(
            QStringLiteral("Not supported on this computer \u2014 requires whisper.cpp's "
                           "whisper-server"));
        setLabelColor(offlineExplanation_, withAlpha(QColor(255, 59, 48), 0.7));
    } else {
        offlineExplanation_->setText(vm_.offlineMode()
                                         ? QStringLiteral("Using on-device transcription")
                                         : QStringLiteral("Requires internet for first-time "
                                                          "setup only"));
        setLabelColor(offlineExplanation_, HomePalette::textSecondary());
    }
    // Read with the switch, as the other switches' explanations are: where
    // it cannot be turned on, it says why.
    offlineSwitch_->setAccessibleDescription(offlineExplanation_->text());
    // While set-up runs, the spinner stands where the switch was, so no second set-up can be
    // started from here.
    spinner_->setVisible(settingUp);
    offlineSwitch_->setVisible(!settingUp);
    // Turning it off needs no engine: a setting stored on a computer whose
    // engine has since gone must not stay stuck on. One that cannot be
    // turned on stays where the keyboard and a screen reader meet it, saying why.
    offlineSwitch_->setInert(!capable && !vm_.offlineMode(), offlineExplanation_->text());
    offlineSwitch_->update();
    // The checked state always follows the model, which also undoes any visual toggle from a click
    // the model has not taken.
    offlineSwitch_->setChecked(vm_.offlineMode());
    progressBlock_->setVisible(settingUp);
    progress_->setFraction(vm_.offlineSetupProgress());
    status_->setText(vm_.offlineSetupStatus());
    // After a failed set-up its status stays; the reason follows it.
    const bool failed = !settingUp && !vm_.offlineSetupStatus().isEmpty();
    failure_->setVisible(failed);
    if (failed) {
        QString text = vm_.offlineSetupStatus();
        // The model's error detail, when there is one, goes on its own line under the status.
        if (!vm_.offlineSetupError().isEmpty()) text += QLatin1Char('\n') + vm_.offlineSetupError();
        failureText_->setText(text);
    }
}

// ---------------------------------------------------------------------------

HotkeyCard::HotkeyCard(HomeViewModel& vm, const SettingsServices& services,
                       const SettingsToast& toast, QWidget* parent)
    : SettingsCard(QStringLiteral("Hotkey"), parent) {
    // On Wayland only the desktop section is built, and the return comes before the picker,
    // leaving picker_ null.
    if (services.sessionKeys && services.sessionKeys().isWayland()) {
        showDesktopShortcut(services);
        return;
    }
    // Read once here; every later rebuild of the entries uses this same value.
    const bool fnAvailable = services.functionKeyAvailable && services.functionKeyAvailable();
    picker_ =
        new PickerRow(QStringLiteral("Trigger Key"), QStringLiteral("Press to start dictation"),
                      triggerKeyEntries(fnAvailable, vm.hotkey()), this);
    contentLayout()->addWidget(picker_);
    picker_->setValue(vm.hotkey());
    HomeViewModel* model = &vm;
    // The card is the context object and the model is captured by pointer. Re-choosing the current
    // key returns before any save or announcement.
    connect(picker_, &PickerRow::chosen, this, [model, toast](const QString& key) {
        // Choosing the key already in use changes nothing, so tells nothing.
        if (key == model->hotkey()) return;
        model->setHotkey(key);
        // Saved first, so whoever follows the announcement reads the new key.
        model->save();
        // Posts the HotkeyChanged notification with the new key string as its payload, after the
        // save above.
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::HotkeyChanged), key);
        toast(QStringLiteral("Hotkey: ") + hotkeyDisplayName(key));
    });
    // The entries are rebuilt because Fn's presence depends on the current key. Moving off a
    // stored Fn where the key source lacks it drops Fn from the list.
    connect(&vm, &HomeViewModel::hotkeyChanged, this,
            [this, model, fnAvailable](const QString& key) {
                picker_->setEntries(triggerKeyEntries(fnAvailable, model->hotkey()));
                picker_->setValue(key);
            });
}

void HotkeyCard::showDesktopShortcut(const SettingsServices& services) {
    // desktopRow_ is taken from the section, so desktopShortcutRow() and desktopKeys() are both
    // non-null only on this path.
    desktopKeys_ = new DesktopKeysSection(services.sessionKeys, this);
    desktopRow_ = desktopKeys_->triggerRow();
    contentLayout()->addWidget(desktopKeys_);
    // The desktop may not announce a change made in its own settings.
    if (services.refreshSessionKeys) services.refreshSessionKeys();
}

}  // namespace pralo
