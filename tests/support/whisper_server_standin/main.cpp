// A stand-in for whisper.cpp's whisper-server: the same command line and HTTP
// API (/health, /inference with multipart fields), with scripted answers, so
// the engine adapter can be tested without a model or a real recogniser.
//
// Scripted through the environment:
//   STANDIN_JOURNAL    file that gets one JSON line per start and per request
//   STANDIN_MODE       "exit": fail at once; "unhealthy": /health never says ok
//   STANDIN_READY_AFTER_MS  /health answers 503 until this long after start
//   STANDIN_RESPONSES  JSON array of answers for /inference, used in order across
//                      restarts (the last one repeats): {"status", "body" (any
//                      JSON) or "raw" (text), "delay_ms", "crash": true}

#include <httplib.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void journal(const QJsonObject& entry) {
    const std::string path = env("STANDIN_JOURNAL");
    if (path.empty()) return;
    std::ofstream out(path, std::ios::app);
    out << QJsonDocument(entry).toJson(QJsonDocument::Compact).toStdString() << "\n";
}

int inferenceCountSoFar() {
    const std::string path = env("STANDIN_JOURNAL");
    if (path.empty()) return 0;
    std::ifstream in(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.find("\"event\":\"inference\"") != std::string::npos) ++count;
    }
    return count;
}

QJsonObject scriptedAnswer(int index) {
    const std::string path = env("STANDIN_RESPONSES");
    QJsonObject fallback{
        {"status", 200},
        {"body", QJsonObject{{"text", " ok"},
                             {"segments",
                              QJsonArray{QJsonObject{{"text", " ok"}, {"avg_logprob", -0.1}}}}}}};
    if (path.empty()) return fallback;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return fallback;
    const QJsonArray answers = QJsonDocument::fromJson(file.readAll()).array();
    if (answers.isEmpty()) return fallback;
    return answers.at(std::min<qsizetype>(index, answers.size() - 1)).toObject();
}

}  // namespace

int main(int argc, char** argv) {
    std::string model;
    std::string host = "127.0.0.1";
    int port = 8080;
    QJsonArray args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        args.append(QString::fromStdString(arg));
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "error: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            args.append(QString::fromUtf8(argv[i + 1]));
            return argv[++i];
        };
        if (arg == "-m" || arg == "--model") {
            model = value();
        } else if (arg == "--host") {
            host = value();
        } else if (arg == "--port") {
            port = std::stoi(value());
        } else if (arg == "-nth" || arg == "--no-speech-thold" || arg == "-lpt" ||
                   arg == "--logprob-thold" || arg == "-et" || arg == "--entropy-thold" ||
                   arg == "-l" || arg == "--language") {
            value();
        } else {
            std::fprintf(stderr, "error: unknown argument: %s\n", arg.c_str());
            return 2;
        }
    }
    journal({{"event", "start"}, {"args", args}, {"pid", static_cast<qint64>(::getpid())}});

    if (env("STANDIN_MODE") == "exit" || !QFile::exists(QString::fromStdString(model))) {
        std::fprintf(stderr, "error: failed to initialize whisper context\n");
        return 3;
    }

    const auto started = std::chrono::steady_clock::now();
    const std::string readyAfter = env("STANDIN_READY_AFTER_MS");
    const auto readyDelay =
        std::chrono::milliseconds(readyAfter.empty() ? 0 : std::stoi(readyAfter));
    const bool neverHealthy = env("STANDIN_MODE") == "unhealthy";

    std::atomic<int> active{0};
    httplib::Server server;
    server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
        const bool ready =
            !neverHealthy && std::chrono::steady_clock::now() - started >= readyDelay;
        res.status = ready ? 200 : 503;
        res.set_content(ready ? R"({"status":"ok"})" : R"({"status":"loading model"})",
                        "application/json");
    });
    server.Post("/inference", [&](const httplib::Request& req, httplib::Response& res) {
        const int concurrent = ++active;
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { --count; }
        } leave{active};
        const int index = inferenceCountSoFar();
        QJsonObject fields;
        for (const auto& [name, part] : req.files) {
            if (name == "file") continue;
            fields.insert(QString::fromStdString(name), QString::fromStdString(part.content));
        }
        QJsonObject file;
        if (req.has_file("file")) {
            const auto part = req.get_file_value("file");
            file = {{"filename", QString::fromStdString(part.filename)},
                    {"content_type", QString::fromStdString(part.content_type)},
                    {"size", static_cast<qint64>(part.content.size())}};
        }
        journal({{"event", "inference"},
                 {"fields", fields},
                 {"file", file},
                 {"concurrent", concurrent}});

        const QJsonObject answer = scriptedAnswer(index);
        if (answer.value("delay_ms").toInt() > 0) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(answer.value("delay_ms").toInt()));
        }
        if (answer.value("crash").toBool()) std::_Exit(134);
        res.status = answer.value("status").toInt(200);
        if (answer.contains("raw")) {
            res.set_content(answer.value("raw").toString().toStdString(), "text/plain");
        } else {
            const QJsonValue body = answer.value("body");
            const QByteArray bytes =
                body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
            res.set_content(bytes.toStdString(), "application/json");
        }
    });
    std::printf("whisper stand-in listening on %s:%d\n", host.c_str(), port);
    std::fflush(stdout);
    if (!server.listen(host.c_str(), port)) {
        std::fprintf(stderr, "error: cannot listen on %s:%d\n", host.c_str(), port);
        return 4;
    }
    return 0;
}
