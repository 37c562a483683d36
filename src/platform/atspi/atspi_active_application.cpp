/*
 * Answers which application is active from the accessibility focus reader: each read fetches the
 * reader through the stored function, takes the focused application it reports (remembered, or
 * read within a deadline), and matches that application's name and pid to a desktop entry.
 */
#include "platform/atspi/atspi_active_application.h"

namespace pralo {

AtspiActiveApplicationReader::AtspiActiveApplicationReader(
    std::function<AtspiFocusReader&()> reader)
    : reader_(std::move(reader)) {}

std::optional<ActiveApplication> AtspiActiveApplicationReader::activeApplication() {
    return applicationOf(reader_().focusedApplication());
}

QCoro::Task<std::optional<ActiveApplication>> AtspiActiveApplicationReader::readActiveApplication(
    std::chrono::milliseconds deadline) {
    // The reader is fetched anew on every call, so a replaced reader is used.
    co_return applicationOf(co_await reader_().readFocusedApplication(deadline));
}

std::optional<ActiveApplication> AtspiActiveApplicationReader::applicationOf(
    const std::optional<AtspiFocusReader::FocusedApplication>& focused) {
    // No focused application known gives none, without consulting the desktop entries.
    if (!focused) return std::nullopt;
    // The toolkit's application name stands where a window's class would.
    return applications_.applicationOf(focused->name, focused->name, focused->pid);
}

}  // namespace pralo
