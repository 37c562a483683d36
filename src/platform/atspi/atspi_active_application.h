#pragma once

#include <functional>

#include "platform/atspi/atspi_focus_reader.h"
#include "platform/focus_reader.h"
#include "platform/linux/desktop_applications.h"

namespace pralo {

// The active application where no window system names it (a Wayland
// session): the application of the element that has the keyboard focus, as
// the accessibility bus tells it, matched to its desktop entry. Applications
// that do not take part in accessibility are not seen. Main thread.
class AtspiActiveApplicationReader : public ActiveApplicationReader {
public:
    // `reader` gives the focus reader at the time of each read.
    explicit AtspiActiveApplicationReader(std::function<AtspiFocusReader&()> reader);

    // As the latest focus event or read told it.
    std::optional<ActiveApplication> activeApplication() override;
    QCoro::Task<std::optional<ActiveApplication>> readActiveApplication(
        std::chrono::milliseconds deadline) override;

private:
    std::optional<ActiveApplication> applicationOf(
        const std::optional<AtspiFocusReader::FocusedApplication>& focused);

    std::function<AtspiFocusReader&()> reader_;
    DesktopApplications applications_;
};

}  // namespace pralo
