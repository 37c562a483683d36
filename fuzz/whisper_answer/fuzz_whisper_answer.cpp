// whisper-server's /inference answer (verbose_json) and the local
// transcriber's choice of the segments it keeps.
#include "core/http_client.h"
#include "platform/whisper/whisper_server_engine.h"
#include "speech/local_transcriber.h"
#include "support/fuzz_support.h"

using namespace pralo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HttpResponse response;
    response.body = fuzz::bytesOf(data, size);
    for (const int status : {200, 500}) {
        response.status = status;
        try {
            LocalTranscriber::keptText(readInferenceAnswer(response));
        } catch (const SpeechEngineError& error) {
            error.message();
        }
    }
    return 0;
}
