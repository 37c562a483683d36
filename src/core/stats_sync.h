#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include "core/stats_store.h"

namespace pralo {

// History records the backend has not received yet, oldest first. Records
// without a text `entry_id` get a new one here, saved to the file.
QList<QJsonObject> unsyncedEntries();
// Marks the records with these `entry_id`s as delivered.
void markSynced(const QSet<QString>& entryIds);

// Takes in the backend's answer to a statistics sync: the figures below are
// replaced for the rest of the run (until sign-out). Never writes the file.
void mergeServerStats(const QJsonObject& answer);
std::optional<AllTimeStats> serverAllTimeStats();
std::optional<TodayStats> serverTodayStats();
std::optional<QList<HistoryEntry>> serverHistory();
// Forgets the server figures; runs on its own when the user signs out.
void clearServerStats();

// The user's recent dictations as a text for recalling something said before,
// limited to the span the command names ("today", "last week", ...) and to
// `limit` entries. No value when nothing qualifies.
std::optional<QString> memoryContext(const QString& command, int limit);

}  // namespace pralo
