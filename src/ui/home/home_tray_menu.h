#pragma once

#include <functional>

#include <QLabel>
#include <QWidget>

#include "ui/home/home_tab_pages.h"

namespace pralo {

class TextLinkButton;

// What the tray menu offers and no tab of the home window has, along the
// foot of the window while the desktop shows no tray: the version line,
// "Check for Updates..." (its outcome said in place of the version line, a
// notification that screen readers read out as it comes, wherever the
// keyboard is; the button stays where the keyboard is while it checks, titled
// "Checking…"; a build without an update feed says that it checks for none
// instead) and "Quit Tandril", which quits as the tray menu's Quit does.
// Mouse, keyboard (Tab, Enter, Space) and screen readers (each is a button by
// its text) reach them alike.
class HomeTrayMenuBar : public QWidget {
    Q_OBJECT
public:
    HomeTrayMenuBar(const HomeServices& services, std::function<void()> quit,
                    QWidget* parent = nullptr);

    // The version line, or the last check's outcome.
    QString statusText() const;
    // Null where the build checks for no updates.
    TextLinkButton* checkButton() const { return check_; }
    bool isChecking() const { return checking_; }
    TextLinkButton* quitButton() const { return quit_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void checkForUpdates();
    void setCheckTitle(const QString& title);

    std::function<QCoro::Task<QString>()> runCheck_;
    QLabel* status_ = nullptr;
    QLabel* outcome_ = nullptr;
    TextLinkButton* check_ = nullptr;
    QLabel* noChecks_ = nullptr;
    TextLinkButton* quit_ = nullptr;
    bool checking_ = false;
};

}  // namespace pralo
