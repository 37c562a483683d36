/*
 * Builds the Voice Isolation card and the text that sums up a stored voice profile. The card's
 * state follows whether the profile file exists on disk. refresh tests for the file again, enables
 * or dims the switch, loads the profile for the summary row and shows the set-up button only when
 * there is no file. The switch writes to the view model, and only the view model's change signal
 * moves the switch and shows the toast. The Re-record link and the set-up button both emit the
 * same request for the voice-profile steps.
 */
#include "ui/home/settings_voice.h"

#include <cmath>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "speech/voice_profile.h"
#include "ui/home/home_style.h"
#include "ui/home/home_view_model.h"

namespace pralo {

namespace {

// The first character of each run of non-blank characters is upper-cased and the rest lower-cased,
// and blanks are kept as they are: "fEMALE voice" becomes "Female Voice".
QString capitalisedWords(const QString& text) {
    QString result = text;
    bool startOfWord = true;
    for (QChar& c : result) {
        if (c.isSpace()) {
            startOfWord = true;
        } else if (startOfWord) {
            c = c.toUpper();
            startOfWord = false;
        } else {
            c = c.toLower();
        }
    }
    return result;
}

// Only existence is tested here. Whether the file loads is left to refresh, which shows the
// summary only when loadProfile returns a value.
bool profileFileExists() {
    return QFileInfo::exists(VoiceProfileData::profilePath());
}

// The summary row's tinted surface.
class SummaryRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Corners have an 8-pixel radius, and the fill is the success colour at 8% opacity;
        // antialiasing smooths the curved edges.
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, withAlpha(HomePalette::success(), 0.08));
    }
};

}  // namespace

QString voiceProfileSummary(const VoiceProfileData& profile) {
    // The pitch as a whole number, its fraction dropped; a value no whole
    // number holds is left out rather than shown wrong.
    const double pitch = std::trunc(profile.pitchMedian);
    // Below 9.0e15 a double still holds every whole number and the value fits in qint64, so the
    // cast is exact. A pitch of 118.7 gives "118", while NaN or an infinity gives an em dash.
    const QString hertz = std::isfinite(pitch) && std::fabs(pitch) < 9.0e15
                              ? QString::number(static_cast<qint64>(pitch))
                              : QStringLiteral("\u2014");
    // A gender of "male" with a pitch of 118.7 yields "Profile: Male · 118Hz"; an empty gender
    // leaves only the separator and the pitch after "Profile: ".
    return QStringLiteral("Profile: ") + capitalisedWords(profile.gender) +
           QStringLiteral(" \u00B7 ") + hertz + QStringLiteral("Hz");
}

VoiceIsolationCard::VoiceIsolationCard(HomeViewModel& vm, const SettingsToast& toast,
                                       QWidget* parent)
    : SettingsCard(QStringLiteral("Voice Isolation"), parent), vm_(vm) {
    row_ = new SettingRow(QStringLiteral("Filter Background Voices"), QString(), this);
    contentLayout()->addWidget(row_);
    row_->setOn(vm.voiceIsolation());
    // A turn-on refused for a missing file puts the switch back to the view model's value and
    // redraws the card so that it shows the set-up state. Turning the switch off is always passed
    // on.
    connect(row_, &SettingRow::toggledByUser, this, [this](bool on) {
        // The file is tested again: it may have gone since the card was drawn.
        if (on && !profileFileExists()) {
            row_->setOn(vm_.voiceIsolation());
            refresh();
            return;
        }
        vm_.setVoiceIsolation(on);  // saves
    });
    // The toast comes from the view model's signal, so a refused click shows none.
    connect(&vm, &HomeViewModel::voiceIsolationChanged, this, [this, toast](bool on) {
        row_->setOn(on);
        toast(on ? QStringLiteral("Voice Isolation on") : QStringLiteral("Voice Isolation off"));
    });

    summary_ = new SummaryRow(this);
    summary_->setObjectName(QStringLiteral("voiceProfileSummary"));
    auto* summaryLayout = new QHBoxLayout(summary_);
    summaryLayout->setContentsMargins(10, 10, 10, 10);
    summaryLayout->setSpacing(10);
    auto* check = new QLabel(summary_);
    check->setPixmap(
        homeSymbol(QStringLiteral("checkmark.circle.fill"), HomePalette::success(), 14, this));
    summaryLayout->addWidget(check, 0, Qt::AlignVCenter);
    summaryText_ = makeSettingsLabel(QString(), FontWeight::Medium, 11,
                                     HomePalette::textSecondary(), summary_);
    summaryLayout->addWidget(summaryText_, 1, Qt::AlignVCenter);
    rerecord_ = new TextLinkButton(QStringLiteral("Re-record"), FontWeight::DemiBold, 11,
                                   HomePalette::accent(), summary_);
    summaryLayout->addWidget(rerecord_, 0, Qt::AlignVCenter);
    contentLayout()->addWidget(summary_);

    setUp_ = new AccentBarButton(QStringLiteral("mic.badge.plus"),
                                 QStringLiteral("Set Up Voice Profile"), 10, 10, this);
    contentLayout()->addWidget(setUp_);

    connect(rerecord_, &QAbstractButton::clicked, this,
            &VoiceIsolationCard::voiceProfileRerunRequested);
    connect(setUp_, &QAbstractButton::clicked, this,
            &VoiceIsolationCard::voiceProfileRerunRequested);
    // The card is filled once at construction so that it matches the disk from the start; later
    // calls come from the tab.
    refresh();
}

void VoiceIsolationCard::refresh() {
    const bool exists = profileFileExists();
    row_->setSubtitle(exists ? QStringLiteral("Keep only your voice in recordings")
                             : QStringLiteral("Set up voice profile first"));
    row_->setAvailable(exists);
    // Besides being unavailable, the row is drawn at 60% opacity while no profile file exists.
    setDrawnOpacity(row_, exists ? 1.0 : 0.6);
    row_->setOn(vm_.voiceIsolation());
    std::optional<VoiceProfileData> profile;
    // The load is tried only when the file exists. An empty optional leaves the summary hidden, so
    // a file that exists but fails to load shows neither the summary nor the set-up button.
    if (exists) profile = VoiceProfileData::loadProfile();
    summary_->setVisible(profile.has_value());
    if (profile) summaryText_->setText(voiceProfileSummary(*profile));
    // The set-up button depends only on the file test, not on the load result.
    setUp_->setVisible(!exists);
}

}  // namespace pralo
