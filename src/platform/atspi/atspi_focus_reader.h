#pragma once

#include <memory>

#include "platform/focus_reader.h"

namespace pralo {

// The focused element of any application through the AT-SPI accessibility
// bus. Focus is tracked from focus events; when none has been seen (or the
// element it named has lost the focus) the active window is searched. Every
// read asks the application asynchronously, over a bus connection of the
// program's own, and ends by its deadline, the search over the applications
// included: a busy or hung application delays nothing. Text and selection
// come from the Text interface, the role from the accessible. Password fields
// are never read. While one of the program's own windows has the focus, that
// element is read in the process. Main thread (focus events arrive through
// the GLib main context that Qt's event loop runs).
class AtspiFocusReader : public FocusedElementReader {
public:
    AtspiFocusReader();
    ~AtspiFocusReader() override;
    AtspiFocusReader(const AtspiFocusReader&) = delete;
    AtspiFocusReader& operator=(const AtspiFocusReader&) = delete;

    // False when the accessibility bus could not be reached.
    bool isAvailable() const;

    QCoro::Task<std::optional<FocusedElement>> readFocusedElement(
        std::chrono::milliseconds deadline) override;

    // The application of the focused element: its name as its toolkit
    // announces it (often the program's name) and its process.
    struct FocusedApplication {
        QString name;
        qint64 pid = 0;
    };
    // As the latest focus event or read told it, without asking anyone.
    std::optional<FocusedApplication> focusedApplication() const;
    // A fresh read, ended by `deadline`.
    QCoro::Task<std::optional<FocusedApplication>> readFocusedApplication(
        std::chrono::milliseconds deadline);

    // Code points read at most from the end of a long text; enough for the
    // 2000 user-perceived characters the context keeps.
    static constexpr int textTailLimit = 32768;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pralo
