#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace pralo::test {

// Drives another application's user interface over the AT-SPI bus the way a
// screen reader or a person with a switch device would: find a control by
// its role and accessible name among the controls on screen, and press it.
class AtspiClient {
public:
    AtspiClient();
    ~AtspiClient();
    AtspiClient(const AtspiClient&) = delete;
    AtspiClient& operator=(const AtspiClient&) = delete;

    bool isAvailable() const { return available_; }

    // Accessible names of the push buttons (and toggle buttons) the process
    // `pid` shows right now, in tree order.
    QStringList buttonsShown(qint64 pid);
    // Presses the shown button named `name` (its first action). False when
    // no such button is on screen.
    bool press(qint64 pid, const QString& name);
    // Waits (polling the bus) until a button named `name` shows, then presses
    // it. False when it did not show within `timeoutMs`.
    bool pressWhenShown(qint64 pid, const QString& name, int timeoutMs = 15000);
    // The texts of the labels the process shows right now.
    QStringList labelsShown(qint64 pid);

private:
    bool available_ = false;
};

}  // namespace pralo::test
