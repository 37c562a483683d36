#pragma once

#include <exception>

#include <QByteArray>
#include <QString>

#include "core/http_client.h"

namespace pralo {

// Errors of speech-to-text. Callers catch `SpeechError` and log `description()`.
class SpeechError : public std::exception {
public:
    // The textual form callers write into their log lines.
    virtual QString description() const = 0;
    const char* what() const noexcept override;

private:
    mutable QByteArray what_;
};

// The transcriber's own failures.
class TranscriberError : public SpeechError {
public:
    enum class Kind { NetworkError, NoAPIKey, InvalidResponse };

    // `status`: the HTTP status the service answered with, when it answered.
    static TranscriberError networkError(QString message, int status = 0) {
        return TranscriberError(Kind::NetworkError, std::move(message), status);
    }
    static TranscriberError noAPIKey() { return TranscriberError(Kind::NoAPIKey, {}); }
    static TranscriberError invalidResponse() {
        return TranscriberError(Kind::InvalidResponse, {});
    }

    Kind kind() const { return kind_; }
    const QString& message() const { return message_; }
    int status() const { return status_; }
    // The case name; for a network error followed by its message as a quoted,
    // escaped literal in parentheses: networkError("Groq API error 500: ...").
    QString description() const override;

private:
    TranscriberError(Kind kind, QString message, int status = 0)
        : kind_(kind), message_(std::move(message)), status_(status) {}
    Kind kind_;
    QString message_;
    int status_ = 0;
};

// No usable HTTP answer arrived (refused, timed out, closed, TLS, ...).
class TransportError : public SpeechError {
public:
    explicit TransportError(HttpError error) : error_(error) {}
    HttpError error() const { return error_; }
    QString description() const override { return httpErrorText(error_); }

private:
    HttpError error_;
};

// An audio file could not be read.
class AudioFileError : public SpeechError {
public:
    AudioFileError(QString path, QString reason)
        : path_(std::move(path)), reason_(std::move(reason)) {}
    const QString& path() const { return path_; }
    QString description() const override;

private:
    QString path_;
    QString reason_;
};

}  // namespace pralo
