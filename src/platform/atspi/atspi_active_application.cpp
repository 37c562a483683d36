#include "platform/atspi/atspi_active_application.h"

namespace pralo {

AtspiActiveApplicationReader::AtspiActiveApplicationReader(
    std::function<AtspiFocusReader&()> reader)
    : reader_(std::move(reader)) {}

std::optional<ActiveApplication> AtspiActiveApplicationReader::activeApplication() {
    const auto focused = reader_().focusedApplication();
    if (!focused) return std::nullopt;
    // The toolkit's application name stands where a window's class would.
    return applications_.applicationOf(focused->name, focused->name, focused->pid);
}

}  // namespace pralo
