#pragma once

#include <vector>

#include <QString>
#include <QUrl>

namespace pralo {

// A link found in a text: its place in the text (UTF-16 units) and the URL to
// open for it.
struct DetectedLink {
    qsizetype start = 0;
    qsizetype length = 0;
    QString target;
    bool operator==(const DetectedLink&) const = default;
};

// Finds, in order and without overlap, the links a browser or mail program can
// open: "http://" and "https://" addresses, "mailto:" addresses, hosts written
// as "www.…" (opened as http) and bare e-mail addresses (opened as mailto).
// Other schemes ("javascript:", "file:", …) are never links.
std::vector<DetectedLink> detectLinks(const QString& text);

// Only web and mail addresses are ever handed to the desktop.
bool isOpenableLink(const QUrl& url);

}  // namespace pralo
