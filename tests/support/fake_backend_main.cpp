// tandril-fake-backend: Tandril's backend on loopback, so the application can
// be tried without the real service. Prints the address to put into
// PRALO_BACKEND_URL and runs until interrupted.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <QJsonObject>
#include <QString>

#include "support/fake_backend.h"

namespace {

// The help text goes to stderr, so stdout carries only the address line.
void usage() {
    std::fputs(
        "usage: tandril-fake-backend [--groq-key KEY] [--gemini-key KEY] [--deepgram-key KEY]\n"
        "                            [--xai-key KEY] [--provider groq|deepgram]\n"
        "                            [--apple-email EMAIL] [--apple-name NAME]\n"
        "Service keys default to the GROQ_API_KEY, GEMINI_API_KEY, DEEPGRAM_API_KEY and\n"
        "XAI_API_KEY of this program's environment, else to placeholder texts.\n"
        "With --apple-email every Apple sign-in poll succeeds with that identity;\n"
        "without it the polls stay pending.\n",
        stderr);
}

// An environment variable that is set but empty counts as unset.
QString fromEnvironment(const char* name, const char* fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

}  // namespace

int main(int argc, char** argv) {
    // Environment values are read first, and the command-line options below override them one key
    // at a time.
    QJsonObject config{
        {QStringLiteral("groq_api_key"), fromEnvironment("GROQ_API_KEY", "groq-test-key")},
        {QStringLiteral("gemini_api_key"), fromEnvironment("GEMINI_API_KEY", "gemini-test-key")},
        {QStringLiteral("deepgram_api_key"),
         fromEnvironment("DEEPGRAM_API_KEY", "deepgram-test-key")},
        {QStringLiteral("xai_api_key"), fromEnvironment("XAI_API_KEY", "xai-test-key")},
        {QStringLiteral("transcription_provider"), QStringLiteral("groq")},
    };
    QString appleEmail;
    QString appleName;

    // Every option except help takes one value. A missing value or an unknown option prints the
    // usage and exits with 2, and "-h" is honoured only when reached before such an error.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            usage();
            return 0;
        }
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        // Uses up the next argument as this option's value.
        const QString value = QString::fromLocal8Bit(argv[++i]);
        if (option == "--groq-key") {
            config[QStringLiteral("groq_api_key")] = value;
        } else if (option == "--gemini-key") {
            config[QStringLiteral("gemini_api_key")] = value;
        } else if (option == "--deepgram-key") {
            config[QStringLiteral("deepgram_api_key")] = value;
        } else if (option == "--xai-key") {
            config[QStringLiteral("xai_api_key")] = value;
        } else if (option == "--provider") {
            // Passed to GET /config as given, without checking it against the names in the usage
            // text.
            config[QStringLiteral("transcription_provider")] = value;
        } else if (option == "--apple-email") {
            appleEmail = value;
        } else if (option == "--apple-name") {
            appleName = value;
        } else {
            usage();
            return 2;
        }
    }

    // Block the stop signals before the server starts its threads, so they all
    // inherit the mask and only the wait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Constructed only after the stop signals are blocked, so the server threads it starts inherit
    // the mask.
    pralo::test::FakeBackend backend;
    backend.setConfig(config);
    // The name may be empty. Without an e-mail, every poll answers "pending".
    if (!appleEmail.isEmpty()) {
        backend.setAppleStatusForAll(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                                 {QStringLiteral("email"), appleEmail},
                                                 {QStringLiteral("name"), appleName}});
    }
    backend.setTrace([](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    });

    // Printed as a shell-style assignment so a calling script can read it. The flush is needed
    // because stdout is block-buffered when piped.
    std::printf("PRALO_BACKEND_URL=%s\n", backend.baseUrl().toLocal8Bit().constData());
    std::fflush(stdout);

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives. No handler runs, because the signals are blocked and
    // taken here.
    sigwait(&stopSignals, &received);

    // After the stop, the recorded meeting e-mails are listed. Returning then destroys the
    // backend, which stops the server's threads.
    const auto emails = backend.meetingEmails();
    for (const QJsonObject& email : emails) {
        std::fprintf(stderr, "meeting e-mail to %s: %s\n",
                     email.value(QStringLiteral("email")).toString().toLocal8Bit().constData(),
                     email.value(QStringLiteral("subject")).toString().toLocal8Bit().constData());
    }
    return 0;
}
