#pragma once

#include <functional>

#include <QWidget>

#include "ui/home/home_tab_pages.h"

class QLabel;

namespace pralo {

class TextLinkButton;

// What the tray menu offers and no tab of the home window has, along the
// foot of the window while the desktop shows no tray: the version line,
// "Check for Updates..." (its outcome said in place of the version line) and
// "Quit Tandril", which quits as the tray menu's Quit does. Mouse, keyboard
// (Tab, Enter, Space) and screen readers (each is a button by its text)
// reach them alike.
class HomeTrayMenuBar : public QWidget {
    Q_OBJECT
public:
    HomeTrayMenuBar(const HomeServices& services, std::function<void()> quit,
                    QWidget* parent = nullptr);

    // The version line, or the last check's outcome.
    QString statusText() const;
    TextLinkButton* checkButton() const { return check_; }
    TextLinkButton* quitButton() const { return quit_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void checkForUpdates();

    std::function<QCoro::Task<QString>()> runCheck_;
    QLabel* status_ = nullptr;
    TextLinkButton* check_ = nullptr;
    TextLinkButton* quit_ = nullptr;
    bool checking_ = false;
};

}  // namespace pralo
