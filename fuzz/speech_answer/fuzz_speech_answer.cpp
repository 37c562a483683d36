// Answers of the speech services (Groq verbose_json, xAI, Deepgram), read as
// the transcriber reads them, and the text filters their transcript then goes
// through. Error bodies are read as error text.
#include "core/http_client.h"
#include "speech/transcript_filters.h"
#include "speech/transcription_requests.h"
#include "support/fuzz_support.h"

using namespace pralo;

namespace {

void filter(const QString& transcript) {
    isHallucination(transcript, 0.3f);
    removeRepeats(transcript);
    cleanTranscript(transcript, false, true);
    cleanTranscript(transcript, true, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HttpResponse response;
    response.status = 200;
    response.body = fuzz::bytesOf(data, size);
    errorBodyText(response.body);

    const std::optional<QJsonObject> answer = response.jsonObject();
    if (!answer) return 0;
    // Clips under 3 s are judged more leniently.
    for (const double duration : {1.5, 12.0}) {
        if (const std::optional<GroqAnswer> groq = readGroqAnswer(*answer, duration)) {
            filter(groq->text);
        }
    }
    if (const std::optional<QString> xai = readXaiAnswer(*answer)) filter(*xai);
    if (const std::optional<DeepgramAnswer> deepgram = parseDeepgramAnswer(*answer)) {
        filter(deepgram->transcript);
    }
    return 0;
}
