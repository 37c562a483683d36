#include "platform/linux/desktop_url_opener.h"

#include <QDesktopServices>

namespace pralo {

bool DesktopUrlOpener::open(const QUrl& url) {
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace pralo
