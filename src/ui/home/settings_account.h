#pragma once

#include <QString>
#include <QUrl>

#include "ui/home/settings_controls.h"
#include "ui/home/settings_tab.h"

class QLabel;

namespace pralo {

// The links of the Help & Support card; an empty URL when the value cannot
// form one.
QUrl supportMailUrl(const QString& address);
QUrl webSiteUrl(const QString& host);

// Who is signed in, and signing out. It follows the sign-in manager's
// account as it changes, so it has nothing to read again on `refresh`.
class AccountCard : public SettingsCard {
    Q_OBJECT
public:
    explicit AccountCard(QWidget* parent = nullptr);

    QLabel* nameLabel() const { return name_; }
    QLabel* emailLabel() const { return email_; }
    QAbstractButton* signOutButton() const { return signOut_; }

private:
    void showAccount();

    QLabel* name_;
    QLabel* email_;
    QAbstractButton* signOut_;
};

// Mail to support and the product web site.
class HelpCard : public SettingsCard {
    Q_OBJECT
public:
    explicit HelpCard(const SettingsServices& services, QWidget* parent = nullptr);

    QWidget* emailRow() const { return emailRow_; }
    QWidget* webRow() const { return webRow_; }
    QAbstractButton* emailButton() const { return email_; }
    QAbstractButton* openButton() const { return open_; }

private:
    QWidget* emailRow_;
    QWidget* webRow_;
    QAbstractButton* email_;
    QAbstractButton* open_;
};

}  // namespace pralo
