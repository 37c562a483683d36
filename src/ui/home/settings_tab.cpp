/*
 * Builds the Settings tab, a scrolling column of settings cards that all share one view model, and
 * fills in the services those cards call. SettingsServices::standard sets each hook to a backend,
 * deployment, desktop or key-source call. addFlagRow binds one switch to a view model flag in both
 * directions. The tab constructor makes every card, keeps them in cards_ and lets any toast or
 * window activation refresh all of them. The glossary card's visibility follows the stored
 * profession, through the view model's professionChanged and every ConfigSaved notification.
 */
#include "ui/home/settings_tab.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QScrollArea>
#include <QVBoxLayout>

#include "backend/backend_client.h"
#include "core/config.h"
#include "core/notification_center.h"
#include "core/service_urls.h"
#include "platform/key_event_source.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/home/home_view_model.h"
#include "ui/home/settings_account.h"
#include "ui/home/settings_controls.h"
#include "ui/home/settings_dictionary.h"
#include "ui/home/settings_intelligence.h"
#include "ui/home/settings_profession.h"
#include "ui/home/settings_recording.h"
#include "ui/home/settings_voice.h"

namespace pralo {

SettingsServices SettingsServices::standard() {
    SettingsServices services;
    // The coroutine only awaits the shared backend client's sync task and hands no result back, so
    // the caller can await it or drop it.
    services.syncProfile = []() -> QCoro::Task<> {
        QCoro::Task<> sync = BackendClient::shared().syncProfile();
        co_await std::move(sync);
    };
    // Both hosts are read from the deployment settings when called, not when the services are
    // built, so each call sees the current value.
    services.supportEmail = [] { return deploymentSetting(DeploymentSetting::SupportEmail); };
    services.webSiteHost = [] { return deploymentSetting(DeploymentSetting::WebSite); };
    services.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    services.chooseGlossaryFile = [](QWidget* parent) {
        // The desktop's own chooser where the platform offers one.
        return QFileDialog::getOpenFileName(
            parent, QStringLiteral("Select a glossary file (.txt, .csv, or .json)"), QString(),
            QStringLiteral("Glossary files (*.txt *.csv *.json);;Plain text (*.txt);;"
                           "Comma-separated text (*.csv);;JSON (*.json)"));
    };
    // Developer mode is on only when the variable is exactly "1"; an unset variable or any other
    // text, such as "true", gives false.
    services.developerMode = [] { return qEnvironmentVariable("PRALO_DEVELOPER") == "1"; };
    services.sessionKeys = currentSessionKeys;
    // The qualifier is needed: inside this static member function, a plain `refreshSessionKeys`
    // would name the struct's own data member of that name.
    services.refreshSessionKeys = [] { pralo::refreshSessionKeys(); };
    // A null shared key source gives false, the same as one that does not report the Fn key.
    services.functionKeyAvailable = [] {
        KeyEventSource* source = KeyEventSource::shared();
        return source && source->reportsFunctionKey();
    };
    return services;
}

// The switch starts from the getter and user clicks go through the setter. The switch is then
// moved and the toast shown only by the view model's changed signal, not by the click itself.
SettingRow* addFlagRow(SettingsCard* card, HomeViewModel& vm, const FlagSetting& setting,
                       const SettingsToast& toast) {
    auto* row = new SettingRow(setting.title, setting.subtitle, card);
    card->contentLayout()->addWidget(row);
    row->setOn((vm.*setting.get)());
    // The model pointer and the member pointer are captured by value because the lambdas outlive
    // this call, while `setting` is only a reference.
    HomeViewModel* model = &vm;
    const auto set = setting.set;
    // The row is the context object, so both connections end when the row is deleted.
    QObject::connect(row, &SettingRow::toggledByUser, row,
                     [model, set](bool on) { (model->*set)(on); });
    QObject::connect(&vm, setting.changed, row,
                     [row, toast, on = setting.onToast, off = setting.offToast](bool value) {
                         row->setOn(value);
                         toast(value ? on : off);
                     });
    return row;
}

// ---------------------------------------------------------------------------

SettingsTab::SettingsTab(std::shared_ptr<HomeViewModel> viewModel, SettingsServices services,
                         QWidget* parent)
    : QWidget(parent), vm_(std::move(viewModel)), services_(std::move(services)) {
    setObjectName(QStringLiteral("settingsTab"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // makeScrollingColumn returns the scroll area and sets column_ through its out-parameter; the
    // cards are then parented to the scroll area's widget.
    scroll_ = makeScrollingColumn(this, &column_);
    outer->addWidget(scroll_);

    QWidget* body = scroll_->widget();
    body->setObjectName(QStringLiteral("settingsBody"));
    const int inset = HomeMetrics::kPageInset;
    // Cards keep the page inset on both sides and leave 24 pixels free below the last one.
    column_->setContentsMargins(inset, 0, inset, 24);
    column_->setSpacing(HomeMetrics::kCardSpacing);

    // Cards get a callable that routes through SettingsTab::toast, so every confirmation a card
    // shows also refreshes every card.
    const SettingsToast toast = [this](const QString& message) { this->toast(message); };
    HomeViewModel& vm = *vm_;
    // Made in the order they show, top to bottom: the Tab key and screen
    // readers go through a window in the order its controls were made.
    cards_ << new MicrophoneCard(body) << new RecordingCard(vm, toast, services_.sessionKeys, body)
           << new TranscriptionCard(vm, toast, body);
    // The voice card is kept in a local so that its re-run request can be forwarded as this tab's
    // signal of the same name.
    auto* voice = new VoiceIsolationCard(vm, toast, body);
    connect(voice, &VoiceIsolationCard::voiceProfileRerunRequested, this,
            &SettingsTab::voiceProfileRerunRequested);
    cards_ << voice << new IntelligenceCard(vm, services_, toast, body)
           << new HotkeyCard(vm, services_, toast, body)
           << new ProfessionModeCard(vm, services_, toast, body)
           << new PersonalDictionaryCard(vm, body);
    // The card is also remembered in glossary_ so that updateGlossaryCard can show or hide it
    // later.
    auto* glossary = new LegalGlossaryCard(services_, body);
    connect(glossary, &LegalGlossaryCard::importFinished, this,
            &SettingsTab::glossaryImportFinished);
    glossary_ = glossary;
    cards_ << glossary << new AccountCard(body) << new HelpCard(services_, body);
    // Cards enter the layout in cards_ order, which is the same order card() and shownCardTitles
    // walk.
    for (SettingsCard* card : cards_) column_->addWidget(card);
    // The trailing stretch takes any extra height, so the cards stay packed at the top when the
    // column is shorter than the viewport.
    column_->addSpacing(8);
    column_->addStretch(1);

    // The first call sets the glossary card's visibility before any signal arrives. Later calls
    // come after a profession change and after every config save.
    updateGlossaryCard();
    connect(vm_.get(), &HomeViewModel::professionChanged, this, [this] { updateGlossaryCard(); });
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::ConfigSaved), this,
                                         [this](const QVariant&) { updateGlossaryCard(); });

    // Made after the scroll area, so as the later child of the tab it is drawn above the cards.
    toast_ = new HomeToast(this);
}

SettingsTab::~SettingsTab() = default;

void SettingsTab::toast(const QString& message) {
    toast_->toast(message);
    // What the cards read from outside the view model may have changed too.
    refreshCards();
}

// refresh is called on every card, whether shown or hidden, and each card re-reads its own
// sources.
void SettingsTab::refreshCards() {
    for (SettingsCard* card : cards_) card->refresh();
}

bool SettingsTab::event(QEvent* event) {
    // A profile recorded in another window shows when the user comes back
    // (the account card follows sign-ins by itself).
    if (event->type() == QEvent::WindowActivate) refreshCards();
    // The event always goes on to QWidget, so the default handling is kept for activation and for
    // every other event.
    return QWidget::event(event);
}

void SettingsTab::updateGlossaryCard() {
    // The stored profession decides, which the view model saves at once.
    glossary_->setVisible(Config::shared().profession == QLatin1String("lawyer"));
}

// A linear search in display order; when two cards share a title, the first one is returned.
SettingsCard* SettingsTab::card(const QString& title) const {
    for (SettingsCard* card : cards_) {
        if (card->title() == title) return card;
    }
    return nullptr;
}

// isHidden reads each card's own hide flag rather than whether the tab is on screen, so titles
// such as the hidden glossary card's drop out even while the tab itself is not shown.
QStringList SettingsTab::shownCardTitles() const {
    QStringList titles;
    for (SettingsCard* card : cards_) {
        if (!card->isHidden()) titles << card->title();
    }
    return titles;
}

}  // namespace pralo
