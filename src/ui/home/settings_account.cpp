/*
 * Builds two cards of the settings page: the account card, which shows the signed-in user's name
 * and email from the shared sign-in manager next to a Sign Out button, and the Help & Support
 * card, whose mail and web rows come from the address and host that the services supply. The two
 * URL helpers turn those raw values into a mailto or https link, or into an empty URL when the
 * value cannot form one. The help card hides each row whose link is empty, hides the divider
 * unless both rows show, and hides itself when neither does. The account card reads the manager
 * again each time it reports that the account changed.
 */
#include "ui/home/settings_account.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "backend/google_auth_manager.h"
#include "core/notification_center.h"
#include "ui/home/home_style.h"

namespace pralo {

// Trims the address and gives a mailto link only for a single plain address. A value that is
// empty, holds a comma or a question mark, or has no @ gives the empty URL.
QUrl supportMailUrl(const QString& address) {
    const QString trimmed = address.trimmed();
    // One plain address: nothing that would add recipients, headers or a body.
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('?')) ||
        trimmed.contains(QLatin1Char(',')) || !trimmed.contains(QLatin1Char('@'))) {
        return {};
    }
    // Strict parsing turns characters that QUrl refuses into an invalid URL, and the empty URL is
    // returned instead, so callers only have to test isValid.
    const QUrl url(QStringLiteral("mailto:") + trimmed, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

// Builds an https URL whose host is the trimmed value. It has no path, so a value that already
// carries a scheme or a path is not a bare host name.
QUrl webSiteUrl(const QString& host) {
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(trimmed, QUrl::StrictMode);
    // A host that strict parsing rejects leaves the URL invalid or without a host. Either way the
    // empty URL comes back.
    return url.isValid() && !url.host().isEmpty() ? url : QUrl();
}

// ---------------------------------------------------------------------------

AccountCard::AccountCard(QWidget* parent) : SettingsCard(QStringLiteral("Account"), parent) {
    // The label column gets stretch 1, so Sign Out keeps its own size at the right edge.
    auto* row = new QHBoxLayout();
    auto* labels = new QVBoxLayout();
    labels->setSpacing(2);
    // Name and email start empty; the showAccount call at the end of the constructor fills them.
    name_ =
        makeSettingsLabel(QString(), FontWeight::DemiBold, 13, HomePalette::textPrimary(), this);
    name_->setObjectName(QStringLiteral("accountName"));
    email_ =
        makeSettingsLabel(QString(), FontWeight::Regular, 11, HomePalette::textSecondary(), this);
    email_->setObjectName(QStringLiteral("accountEmail"));
    labels->addWidget(name_);
    labels->addWidget(email_);
    row->addLayout(labels, 1);
    // Sign Out is drawn in red at 70% opacity.
    signOut_ = new TextLinkButton(QStringLiteral("Sign Out"), FontWeight::DemiBold, 11,
                                  withAlpha(QColor(255, 59, 48), 0.7), this);
    row->addWidget(signOut_, 0, Qt::AlignVCenter);
    contentLayout()->addLayout(row);
    // The manager signs out before the notification is posted.
    connect(signOut_, &QAbstractButton::clicked, this, [] {
        GoogleAuthManager::shared().signOut();
        // The application takes it from here: the listener stops, the server
        // figures of this account are dropped and the sign-in opens again.
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::UserDidSignOut));
    });
    // Connected before the first showAccount, so every later change of account reaches the labels.
    connect(&GoogleAuthManager::shared(), &GoogleAuthManager::accountChanged, this,
            &AccountCard::showAccount);
    showAccount();
}

void AccountCard::showAccount() {
    const GoogleAuthManager& auth = GoogleAuthManager::shared();
    // With no user name the first line reads "Signed in"; with no email the second line is empty.
    name_->setText(auth.userName().value_or(QStringLiteral("Signed in")));
    email_->setText(auth.userEmail().value_or(QString()));
}

// ---------------------------------------------------------------------------

namespace {

QLabel* symbolLabel(const QString& symbol, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(homeSymbol(symbol, HomePalette::accent(), 14, parent));
    label->setFixedSize(16, 16);
    return label;
}

}  // namespace

HelpCard::HelpCard(const SettingsServices& services, QWidget* parent)
    : SettingsCard(QStringLiteral("Help & Support"), parent) {
    // Either service callback may be unset. An unset one counts as an empty value, which gives an
    // empty URL and therefore a hidden row.
    const QString address = services.supportEmail ? services.supportEmail() : QString();
    const QString host = services.webSiteHost ? services.webSiteHost() : QString();
    const QUrl mail = supportMailUrl(address);
    const QUrl site = webSiteUrl(host);
    // The open callback is copied into both button lambdas; if it is unset, clicks do nothing.
    const auto open = services.openUrl;

    emailRow_ = new QWidget(this);
    emailRow_->setObjectName(QStringLiteral("rowEmail"));
    auto* emailLayout = new QHBoxLayout(emailRow_);
    emailLayout->setContentsMargins(0, 0, 0, 0);
    emailLayout->setSpacing(12);
    emailLayout->addWidget(symbolLabel(QStringLiteral("envelope.fill"), emailRow_), 0,
                           Qt::AlignVCenter);
    auto* emailLabels = new QVBoxLayout();
    emailLabels->setSpacing(2);
    emailLabels->addWidget(makeSettingsLabel(address.trimmed(), FontWeight::DemiBold, 13,
                                             HomePalette::textPrimary(), emailRow_));
    emailLabels->addWidget(makeSettingsLabel(QStringLiteral("Bug reports, feedback, or questions"),
                                             FontWeight::Regular, 11, HomePalette::textSecondary(),
                                             emailRow_));
    emailLayout->addLayout(emailLabels, 1);
    email_ = new TextLinkButton(QStringLiteral("Email"), FontWeight::DemiBold, 11,
                                HomePalette::accent(), emailRow_);
    emailLayout->addWidget(email_, 0, Qt::AlignVCenter);
    contentLayout()->addWidget(emailRow_);
    // The link is captured by value when the card is built, so later changes in what the services
    // return are not picked up.
    connect(email_, &QAbstractButton::clicked, this, [open, mail] {
        if (open && mail.isValid()) open(mail);
    });

    HomeDivider* divider = addDivider();

    webRow_ = new QWidget(this);
    webRow_->setObjectName(QStringLiteral("rowWeb"));
    auto* webLayout = new QHBoxLayout(webRow_);
    webLayout->setContentsMargins(0, 0, 0, 0);
    webLayout->setSpacing(12);
    webLayout->addWidget(symbolLabel(QStringLiteral("globe"), webRow_), 0, Qt::AlignVCenter);
    // A valid site shows the host as QUrl parsed it, which can differ from the raw value (hosts
    // are lowercased). Otherwise the raw value shows, but the row is then hidden.
    webLayout->addWidget(
        makeSettingsLabel(site.isValid() ? site.host() : host, FontWeight::DemiBold, 13,
                          HomePalette::textPrimary(), webRow_),
        1);
    open_ = new TextLinkButton(QStringLiteral("Open"), FontWeight::DemiBold, 11,
                               HomePalette::accent(), webRow_);
    webLayout->addWidget(open_, 0, Qt::AlignVCenter);
    contentLayout()->addWidget(webRow_);
    connect(open_, &QAbstractButton::clicked, this, [open, site] {
        if (open && site.isValid()) open(site);
    });

    // A contact the build does not name has no row (never an empty mail link).
    emailRow_->setVisible(mail.isValid());
    webRow_->setVisible(site.isValid());
    // The divider separates two rows, so it shows only when both are visible.
    divider->setVisible(mail.isValid() && site.isValid());
    setVisible(mail.isValid() || site.isValid());
}

}  // namespace pralo
