/*
 * Joins a count to its noun; only exactly 1 takes the singular.
 */
#include "core/counted_text.h"

namespace pralo {

QString countedNoun(qint64 count, QLatin1StringView one, QLatin1StringView many) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

}  // namespace pralo
