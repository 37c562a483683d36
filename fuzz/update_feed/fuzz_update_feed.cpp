// The update feed: the newest version and its download page, compared with
// the running version. Only an acceptable web page is ever offered.
#include "backend/auto_updater.h"
#include "core/http_client.h"
#include "core/service_urls.h"
#include "support/fuzz_support.h"

using namespace pralo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HttpResponse response;
    response.status = 200;
    response.body = fuzz::bytesOf(data, size);
    const std::optional<QJsonObject> feed = response.jsonObject();
    if (!feed) return 0;
    for (const char* running : {"1.0.0", "2.10", "0"}) {
        AutoUpdater updater{QString::fromLatin1(running)};
        QString failure;
        const AutoUpdater::CheckResult result = updater.readFeed(*feed, &failure);
        result.message();
        using Kind = AutoUpdater::CheckResult::Kind;
        fuzz::check((result.kind == Kind::failed) == !failure.isEmpty(),
                    "a failed feed without a reason, or a reason without failure");
        fuzz::check(result.kind != Kind::updateAvailable ||
                        ServiceUrls::isAcceptableBase(result.downloadPage),
                    "an update offers a page that is not an acceptable web address");
    }
    return 0;
}
