// Answers of Tandril's backend: the answer each status yields, the keys the
// clients take from the remote configuration, and a statistics sync's answer
// taken in as the figures and history the windows show.
#include "backend/backend_client.h"
#include "core/http_client.h"
#include "core/stats_sync.h"
#include "support/fuzz_support.h"

using namespace pralo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QUrl requested(QStringLiteral("https://backend.invalid/api/v1/config"));
    HttpResponse response;
    response.body = fuzz::bytesOf(data, size);
    response.url = requested;
    for (const int status : {200, 401, 503}) {
        response.status = status;
        const BackendAnswer answer = backendAnswerOf(response, requested);
        const int read = backendStatus(answer);
        // Only the backend's own 200 body can hold a "_status" of its own.
        fuzz::check(!answer || status == 200 || read == status,
                    "an answer carries another status than its reply");
        for (const char* key :
             {ConfigKeys::groqApiKey, ConfigKeys::geminiApiKey, ConfigKeys::deepgramApiKey,
              ConfigKeys::xaiApiKey, ConfigKeys::transcriptionProvider}) {
            configString(answer, key);
        }
        if (status != 200 || !answer) continue;
        mergeServerStats(*answer);
        serverAllTimeStats()->timeSavedAllTime();
        serverTodayStats()->timeSavedToday();
        if (const auto history = serverHistory()) {
            for (const HistoryEntry& entry : *history) entry.relativeTime();
        }
        clearServerStats();
    }
    return 0;
}
