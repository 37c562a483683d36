#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "core/http_client.h"
#include "core/paths.h"
#include "core/service_urls.h"
#include "support/fake_http_server.h"
#include "support/run_task.h"
#include "support/temp_home.h"

namespace pralo {
namespace {

// Sets or clears one environment variable for the scope of a test.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) saved_ = qgetenv(name);
        qunsetenv(name);
    }
    ~ScopedEnv() {
        if (saved_) {
            qputenv(name_.constData(), *saved_);
        } else {
            qunsetenv(name_.constData());
        }
    }
    void set(const QByteArray& value) { qputenv(name_.constData(), value); }

private:
    QByteArray name_;
    std::optional<QByteArray> saved_;
};

struct Default {
    Service service;
    const char* env;
    const char* base;
};
const std::vector<Default> kDefaults = {
    {Service::Backend, "PRALO_BACKEND_URL", ""},
    {Service::Groq, "PRALO_GROQ_URL", "https://api.groq.com"},
    {Service::Xai, "PRALO_XAI_URL", "https://api.x.ai"},
    {Service::Deepgram, "PRALO_DEEPGRAM_URL", "https://api.deepgram.com"},
    {Service::Gemini, "PRALO_GEMINI_URL", "https://generativelanguage.googleapis.com"},
    {Service::GoogleAuth, "PRALO_GOOGLE_AUTH_URL", "https://accounts.google.com/o/oauth2/auth"},
    {Service::GoogleToken, "PRALO_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/token"},
    {Service::GoogleUserInfo, "PRALO_GOOGLE_USERINFO_URL",
     "https://www.googleapis.com/oauth2/v2/userinfo"},
    {Service::AppleAuth, "PRALO_APPLE_AUTH_URL", "https://appleid.apple.com/auth/authorize"},
    {Service::UpdateFeed, "PRALO_UPDATE_FEED_URL", ""},
    {Service::Model, "PRALO_MODEL_URL",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main"},
};

TEST(ServiceUrlsTest, DefaultsApplyWhenNothingIsSet) {
    for (const Default& d : kDefaults) {
        ScopedEnv env(d.env);
        SCOPED_TRACE(d.env);
        EXPECT_EQ(ServiceUrls::environmentName(d.service), d.env);
        EXPECT_EQ(ServiceUrls::defaultBase(d.service), d.base);
        EXPECT_EQ(ServiceUrls::base(d.service).toString(), d.base);
        EXPECT_EQ(ServiceUrls::base(d.service).isEmpty(), QString(d.base).isEmpty());
        if (!QString(d.base).isEmpty()) {
            EXPECT_EQ(ServiceUrls::base(d.service).scheme(), "https");
        }
    }
}

TEST(ServiceUrlsTest, OverridesAcceptHttpsAnywhereAndHttpOnlyOnLoopback) {
    struct Case {
        QByteArray value;
        QString expected;  // empty: not configured
    };
    const std::vector<Case> cases = {
        {"https://groq.example.com", "https://groq.example.com"},
        {"https://groq.example.com/", "https://groq.example.com"},
        {"https://proxy.example.com/groq//", "https://proxy.example.com/groq"},
        {"  https://spaced.example.com  ", "https://spaced.example.com"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.9.8.7:1", "http://127.9.8.7:1"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"http://localhost:5000", "http://localhost:5000"},
        {"http://LOCALHOST:5000/", "http://localhost:5000"},
        {"", "https://api.groq.com"},
        {"   ", "https://api.groq.com"},
        {"http://groq.example.com", ""},
        {"http://localhost.evil.example", ""},
        {"http://127.0.0.1.nip.io", ""},
        {"http://10.0.0.1", ""},
        {"http://0.0.0.0:80", ""},
        {"http://[::2]:80", ""},
        {"ftp://127.0.0.1", ""},
        {"file:///tmp/x", ""},
        {"api.groq.com", ""},
        {"https://", ""},
        {"https://user:secret@groq.example.com", ""},
        {"https://exa mple.com", ""},
    };
    ScopedEnv env("PRALO_GROQ_URL");
    for (const Case& c : cases) {
        env.set(c.value);
        EXPECT_EQ(ServiceUrls::base(Service::Groq).toString(), c.expected) << c.value.constData();
    }
}

TEST(ServiceUrlsTest, EndpointAppendsThePathToTheBase) {
    ScopedEnv backend("PRALO_BACKEND_URL");
    EXPECT_TRUE(ServiceUrls::endpoint(Service::Backend, "/api/v1/register").isEmpty());

    backend.set("https://backend.example.com/prefix/");
    EXPECT_EQ(ServiceUrls::endpoint(Service::Backend, "/api/v1/register").toString(),
              "https://backend.example.com/prefix/api/v1/register");
    backend.set("http://127.0.0.1:4000");
    EXPECT_EQ(ServiceUrls::endpoint(Service::Backend, "/api/v1/auth/apple/status").toString(),
              "http://127.0.0.1:4000/api/v1/auth/apple/status");
    backend.set("http://backend.example.com");
    EXPECT_TRUE(ServiceUrls::endpoint(Service::Backend, "/api/v1/register").isEmpty());

    ScopedEnv deepgram("PRALO_DEEPGRAM_URL");
    EXPECT_EQ(ServiceUrls::endpoint(Service::Deepgram, "/v1/listen").toString(),
              "https://api.deepgram.com/v1/listen");
}

TEST(ServiceUrlsTest, OverriddenBaseReachesTheFakeServer) {
    test::FakeHttpServer server;
    server.on("POST", "/openai/v1/chat/completions", test::FakeReply::json(200, "{}"));
    ScopedEnv groq("PRALO_GROQ_URL");
    groq.set(server.baseUrl().toUtf8());
    HttpClient client;
    HttpRequest request =
        HttpRequest::post(ServiceUrls::endpoint(Service::Groq, "/openai/v1/chat/completions"));
    request.setJsonBody({{"model", "llama-3.3-70b-versatile"}});
    EXPECT_EQ(test::runTask(client.send(request)).status, 200);
    EXPECT_EQ(server.lastRequest().path, "/openai/v1/chat/completions");
}

TEST(ServiceUrlsTest, RejectedOverrideIsLoggedOnceWithoutQueryOrCredentials) {
    test::TempHome home;
    // What was reported lasts for the process; a value of this run's own
    // keeps the test independent of earlier runs in it.
    static int runs = 0;
    const QByteArray path = "/v" + QByteArray::number(++runs);
    ScopedEnv gemini("PRALO_GEMINI_URL");
    gemini.set("http://user:pw@evil.example.com" + path + "?key=SECRET123#frag");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ServiceUrls::base(Service::Gemini).isEmpty());
    EXPECT_TRUE(ServiceUrls::endpoint(Service::Gemini, "/v1beta/models").isEmpty());

    QString logText = QString::fromUtf8(test::readAll(Paths::logFile()));
    EXPECT_EQ(logText.count("PRALO_GEMINI_URL"), 1) << logText.toStdString();
    EXPECT_TRUE(logText.contains("evil.example.com" + path)) << logText.toStdString();
    EXPECT_FALSE(logText.contains("SECRET123"));
    EXPECT_FALSE(logText.contains("pw@"));
    EXPECT_FALSE(logText.contains("frag"));

    // Another bad value is news.
    gemini.set("http://evil.example.com" + path + "/other");
    EXPECT_TRUE(ServiceUrls::base(Service::Gemini).isEmpty());
    logText = QString::fromUtf8(test::readAll(Paths::logFile()));
    EXPECT_EQ(logText.count("PRALO_GEMINI_URL"), 2) << logText.toStdString();
    EXPECT_TRUE(logText.contains("evil.example.com" + path + "/other"));
}

TEST(ServiceUrlsTest, DeploymentSettingsComeOnlyFromTheEnvironment) {
    const std::vector<std::pair<DeploymentSetting, const char*>> settings = {
        {DeploymentSetting::XaiDefaultKey, "PRALO_XAI_DEFAULT_KEY"},
        {DeploymentSetting::GoogleClientId, "PRALO_GOOGLE_CLIENT_ID"},
        {DeploymentSetting::GoogleClientSecret, "PRALO_GOOGLE_CLIENT_SECRET"},
        {DeploymentSetting::AppleServicesId, "PRALO_APPLE_SERVICES_ID"},
        {DeploymentSetting::WebSite, "PRALO_WEBSITE"},
    };
    for (const auto& [setting, name] : settings) {
        ScopedEnv env(name);
        EXPECT_TRUE(deploymentSetting(setting).isEmpty()) << name;
        env.set(QByteArray("value-of-") + name);
        EXPECT_EQ(deploymentSetting(setting), QString("value-of-") + name);
    }
}

}  // namespace
}  // namespace pralo
