// Answers of the language models (Gemini, Groq): the text they carry, the
// clean-up of the model's chatter around it, and the error descriptions of
// answers that are not a success.
#include "core/http_client.h"
#include "rewrite/smart_rewrite.h"
#include "support/fuzz_support.h"

using namespace pralo;

namespace {

void read(const Completion& completion) {
    if (completion.error) completion.error->description();
    if (!completion.text) return;
    // What was dictated decides what counts as model chatter; once with a
    // plain sentence, once with the answer itself as the dictation.
    SmartRewrite::cleanModelOutput(*completion.text,
                                   QStringLiteral("send the report to anna by friday"));
    SmartRewrite::cleanModelOutput(*completion.text, *completion.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HttpResponse response;
    response.body = fuzz::bytesOf(data, size);
    for (const int status : {200, 429, 500}) {
        response.status = status;
        read(SmartRewrite::geminiCompletion(response));
        read(SmartRewrite::groqCompletion(response));
    }
    return 0;
}
