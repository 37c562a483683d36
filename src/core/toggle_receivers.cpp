/*
 * Keeps one process-wide list of receivers in the order they started listening, each with its own
 * id; deliver calls only the latest, stop removes by id, and listening reports whether the list is
 * non-empty.
 */
#include "core/toggle_receivers.h"

#include <utility>
#include <vector>

namespace pralo {

namespace {

struct Listening {
    quint64 id;
    ToggleReceivers::Receiver receiver;
};

std::vector<Listening>& receivers() {
    static std::vector<Listening> listening;
    return listening;
}

}  // namespace

quint64 ToggleReceivers::listen(Receiver receiver) {
    // Ids start at 1 and are never reused, so 0 is never handed out.
    static quint64 next = 0;
    receivers().push_back({++next, std::move(receiver)});
    return next;
}

void ToggleReceivers::stop(quint64 id) {
    std::erase_if(receivers(), [id](const Listening& l) { return l.id == id; });
}

bool ToggleReceivers::listening() {
    return !receivers().empty();
}

bool ToggleReceivers::deliver() {
    if (receivers().empty()) return false;
    // A copy: the receiver may stop listening while it runs.
    const Receiver receiver = receivers().back().receiver;
    receiver();
    return true;
}

}  // namespace pralo
