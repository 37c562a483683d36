// The snippets file the user maintains: matched on every dictation.
#include "core/paths.h"
#include "core/snippets.h"
#include "support/fuzz_support.h"

using namespace pralo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::writeFile(snippetsFilePath(), fuzz::bytesOf(data, size));
    // Each call reads the file afresh, as every dictation does.
    for (const char* spoken : {"sig", "Insert  addr..."}) {
        matchSnippet(QString::fromUtf8(spoken));
    }
    return 0;
}
