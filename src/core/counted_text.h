#pragma once

#include <QLatin1StringView>
#include <QString>

namespace pralo {

// A count and its noun as a person writes them: "1 session", "0 sessions",
// "2 sessions". Decimal digits, whatever the locale.
QString countedNoun(qint64 count, QLatin1StringView one, QLatin1StringView many);

}  // namespace pralo
