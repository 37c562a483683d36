// Google sign-in: the token endpoint's answer (exchange and refresh), the
// user-info answer, and the browser's request to the loopback listener.
#include <QStringDecoder>

#include "backend/google_auth_manager.h"
#include "core/http_client.h"
#include "core/time_service.h"
#include "support/fuzz_support.h"

using namespace pralo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    HttpResponse response;
    response.status = 200;
    response.body = bytes;
    if (const std::optional<QJsonObject> answer = response.jsonObject()) {
        if (const auto grant = GoogleAuthManager::readTokenAnswer(*answer)) {
            // The expiry that is stored: now plus the granted lifetime.
            TimeService::shared().now().addSecs(grant->lifetime).toUTC().toString(Qt::ISODate);
        }
        GoogleAuthManager::readUserInfo(*answer);
    }

    // The listener reads the request as UTF-8 and refuses anything else.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (!decoder.hasError()) GoogleAuthManager::readRedirectRequest(text);
    return 0;
}
