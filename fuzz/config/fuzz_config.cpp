// The settings file: whatever ~/.pralo/config.json holds, reading it never
// fails, what cannot be used is kept beside it, and the settings it yields
// are written back as a file that reads back to the same settings.
#include <QDir>
#include <QJsonDocument>

#include "core/config.h"
#include "core/paths.h"
#include "support/fuzz_support.h"

using namespace pralo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    fuzz::clearDataDir();
    const QString path = Paths::configFile();
    fuzz::writeFile(path, input);

    QJsonParseError error{};
    const bool usable = QJsonDocument::fromJson(input, &error).isObject();

    Config first;
    first.load();
    if (!usable) {
        // The user's file is moved aside whole before the defaults replace it.
        const QStringList aside =
            QDir(Paths::dataDir()).entryList({QStringLiteral("config.json.bad-*")}, QDir::Files);
        fuzz::check(aside.size() == 1, "an unusable settings file was not moved aside");
        fuzz::check(fuzz::readFile(Paths::dataDir() + QLatin1Char('/') + aside.first()) == input,
                    "the moved-aside settings file differs from the original");
    }
    first.save();
    const QByteArray written = fuzz::readFile(path);
    fuzz::check(QJsonDocument::fromJson(written).isObject(),
                "saved settings are not a JSON object");

    Config second;
    second.load();
    second.save();
    fuzz::check(fuzz::readFile(path) == written, "saved settings read back differently");
    return 0;
}
