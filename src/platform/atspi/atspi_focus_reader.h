#pragma once

#include <memory>

#include "platform/focus_reader.h"

namespace pralo {

// The focused element of any application through the AT-SPI accessibility
// bus. Focus is tracked from focus events; when none has been seen (or the
// element it named has lost the focus) the active window is searched. Every
// read asks the application asynchronously, over a bus connection of the
// reader's own, and ends by its deadline, the search over the applications
// included: a busy or hung application delays nothing. The connection is made
// when the reader is created, without waiting on anyone: the bus's address
// is asked for asynchronously, the connection made on a worker thread, and
// the registry asked to have the focus events sent without waiting for its
// answer (a registry that never answers holds nothing up; reads that come
// before the connection wait for it within their deadline). Text and
// selection come from the Text interface, the role from the accessible.
// Password fields are never read. While one of the program's own windows has
// the focus, that element is read in the process. Main thread.
class AtspiFocusReader : public FocusedElementReader {
public:
    AtspiFocusReader();
    ~AtspiFocusReader() override;
    AtspiFocusReader(const AtspiFocusReader&) = delete;
    AtspiFocusReader& operator=(const AtspiFocusReader&) = delete;

    // True once connected to the accessibility bus.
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
