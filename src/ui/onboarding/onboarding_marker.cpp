/*
 * Records first-run onboarding as done by the presence of a marker file, written atomically after
 * making sure the data folder exists.
 */
#include "ui/onboarding/onboarding_marker.h"

#include <QFileInfo>

#include "core/atomic_file.h"
#include "core/paths.h"

namespace pralo {

bool isOnboarded() {
    return QFileInfo::exists(Paths::onboardedMarker());
}

bool markOnboarded() {
    if (!Paths::ensureDataDir()) return false;
    return writeFileAtomically(Paths::onboardedMarker(), QByteArrayLiteral("1"), 0600);
}

}  // namespace pralo
