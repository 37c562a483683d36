// What becomes of a stopped meeting: its file, AI notes from loopback stand-ins
// of Gemini and Groq, the re-saved file, the auto-send countdown on virtual
// time and the e-mails the loopback backend receives.
#include <QJsonArray>
#include <QJsonDocument>

#include "backend/backend_client.h"
#include "core/keychain.h"
#include "meeting/meeting_folder.h"
#include "meeting_fixture.h"
#include "support/environment_guard.h"
#include "support/fake_backend.h"
#include "support/fake_http_server.h"
#include "support/memory_secret_store.h"

namespace pralo::test {
namespace {

using namespace Qt::StringLiterals;

// The level fed for speech chunks. The 0.0f chunk between two loud runs splits the recording into
// two segments.
constexpr float kLoud = 0.05f;
// The request paths the loopback servers answer on. A request to any other path gets no scripted
// reply.
const QByteArray kGeminiPath = "/v1beta/models/gemini-2.0-flash:generateContent";
const QByteArray kGroqPath = "/openai/v1/chat/completions";
const QString kUser = u"me@example.com"_s;

// Wraps the text in the smallest Gemini answer shape: candidates[0].content.parts[0].text.
FakeReply geminiText(const QString& text) {
    const QJsonObject body{
        {u"candidates"_s,
         QJsonArray{QJsonObject{
             {u"content"_s,
              QJsonObject{{u"parts"_s, QJsonArray{QJsonObject{{u"text"_s, text}}}}}}}}}};
    return FakeReply::json(200, QJsonDocument(body).toJson());
}

// Wraps the text in the smallest chat-completions answer shape: choices[0].message.content.
FakeReply groqText(const QString& text) {
    const QJsonObject body{
        {u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"content"_s, text}}}}}}};
    return FakeReply::json(200, QJsonDocument(body).toJson());
}

// A body that is not a JSON object gives an empty object, so key lookups on it return empty
// values.
QJsonObject jsonOf(const RecordedRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}

// A controller on the fake microphone that saves into the real meetings
// folder, with the language models and the backend on loopback.
class MeetingResultsTest : public MeetingTest {
protected:
    // Runs after the base fixture's setup, then points all three clients at the loopback servers
    // and gives both keys.
    void SetUp() override {
        MeetingTest::SetUp();
        env.set("PRALO_GEMINI_URL", gemini.baseUrl().toUtf8());
        env.set("PRALO_GROQ_URL", groq.baseUrl().toUtf8());
        env.set("PRALO_BACKEND_URL", backend.baseUrl().toUtf8());
        env.set("GEMINI_API_KEY", "gemini-key");
        env.set("GROQ_API_KEY", "groq-key");
        // The stored e-mail address makes the user signed in. The device is registered before any
        // test sends an e-mail.
        keychainSave(u"google_user_email"_s, kUser);
        ASSERT_TRUE(runTask(BackendClient::shared().registerDevice()));
        archive = std::make_unique<MeetingFolder>(Paths::meetingsDir());
        // The controller is given a raw pointer, so the archive has to outlive every use of it by
        // the controller.
        controller->setArchive(archive.get());
    }
    // The base teardown runs before the archive is destroyed, so the controller's pointer from
    // setArchive stays valid during that teardown.
    void TearDown() override {
        MeetingTest::TearDown();
        archive.reset();
    }

    // Records and stops a short meeting of two chunks.
    void recordMeeting(const QString& subject = u"Budget review"_s) {
        // The standup template lets the tests find its instruction in the prompt that is sent.
        controller->setSubject(subject);
        controller->setMeetingTemplate(MeetingTemplate::standup);
        startMeeting();
        feed(3, kLoud);
        feed(1, 0.0f);
        feed(2, kLoud);
        stopMeeting();
        // Two loud runs separated by silence must give exactly two segments; the later checks rely
        // on that count.
        ASSERT_EQ(controller->segments().size(), 2);
    }
    QString savedPath() const {
        // The name is derived from the meeting's saved date, so re-saves write to the same path.
        return Paths::meetingsDir() + u'/' + meetingFileName(*controller->lastSavedMeetingDate());
    }
    QString savedFile() const { return QString::fromUtf8(readAll(savedPath())); }
    // Lets `seconds` of virtual time pass one second at a time.
    void wait(int seconds) {
        // Stepping one second at a time lets each one-second tick of the countdown run in order.
        for (int i = 0; i < seconds; ++i) time.advance(1s);
    }
    bool emailArrived(size_t count) {
        // Waits up to ten real seconds, because the e-mail travels over real loopback HTTP.
        return waitUntil([&] { return size_t(backend.meetingEmails().size()) >= count; },
                         std::chrono::seconds(10));
    }

    EnvironmentGuard env;
    MemorySecretStore store;
    // Members are destroyed in reverse order, so `store` outlives the scope that routes the
    // keychain into it.
    ScopedSecretStore scopedStore{&store};
    FakeHttpServer gemini;
    FakeHttpServer groq;
    FakeBackend backend;
    std::unique_ptr<MeetingFolder> archive;
};

TEST_F(MeetingResultsTest, StoppedMeetingGetsItsFileNotesAndTheNotesEmailAfterTheCountdown) {
    Config::shared().meetingEmailRecipients = {u"ana@example.com"_s, kUser, u"bad address"_s,
                                               u"x@y"_s, u""_s};
    recordMeeting();
    const QDateTime started = *controller->lastSavedMeetingDate();

    // The file as the stop wrote it: private, in the meetings folder.
    EXPECT_EQ(modeOf(Paths::meetingsDir()), 0700);
    EXPECT_EQ(modeOf(savedPath()), 0600);
    const QString atStop = savedFile();
    // The header lines end in two spaces, which is a Markdown line break.
    EXPECT_TRUE(atStop.startsWith(u"# Budget review\n\n**Date:** "_s + meetingDateText(started) +
                                  u"  \n**Duration:** "_s + controller->formattedElapsedTime() +
                                  u"  \n**Attendees:** Speaker 1"_s))
        << atStop.toStdString();
    EXPECT_TRUE(atStop.contains(u"  \n**Template:** Standup  \n\n## Transcript\n\n**[0:0"_s));
    // Three blank lines separate the transcript from the metadata block that closes the file.
    EXPECT_TRUE(
        atStop.contains(u":** Upload number 2\n\n\n\n<!-- PRALO_META\nsubject: Budget "
                        u"review\n"_s));
    EXPECT_TRUE(atStop.endsWith(u"template: standup\nmode: meeting\nPRALO_META -->\n"_s));
    EXPECT_EQ(controller->additionalRecipients(), (QStringList{u"ana@example.com"_s, kUser}));

    gemini.on("POST", kGeminiPath,
              geminiText(u"TITLE: Budget plan\n\nSUMMARY:\nWe agreed on the budget.\n\n"
                         u"ACTION ITEMS:\n- Send the sheet\n\nRISKS:\n- Late vendor\n"_s));
    // Notes typed after the stop still reach the request and the re-saved file.
    controller->setUserNotes(u"typed after the stop"_s);
    runTask(controller->generateEnhancedNotes());

    ASSERT_TRUE(controller->enhancedNotes());
    EXPECT_EQ(controller->enhancedNotes()->title, u"Budget plan"_s);
    EXPECT_FALSE(controller->isEnhancing());
    // Groq is the fallback and is asked only when Gemini gives no usable answer.
    EXPECT_TRUE(groq.requests().empty()) << "Gemini answered";
    ASSERT_EQ(gemini.requests().size(), 1u);
    const QJsonObject request = jsonOf(gemini.requests().front());
    EXPECT_EQ(request[u"generationConfig"_s][u"maxOutputTokens"_s].toInt(), 2048);
    EXPECT_TRUE(request[u"system_instruction"_s][u"parts"_s][0][u"text"_s].toString().contains(
        templateInstruction(MeetingTemplate::standup)));
    // The user message is exactly the plain transcript plus the typed notes, built by the same
    // helper the notes tests check.
    EXPECT_EQ(request[u"contents"_s][0][u"parts"_s][0][u"text"_s].toString(),
              notesUserMessage(controller->plainTranscript(), u"typed after the stop"_s));

    // Re-saved in place with the notes, the later user notes and the same date.
    const QString resaved = savedFile();
    // The re-save replaces the heading with the notes title but keeps the meeting's original date.
    EXPECT_TRUE(resaved.startsWith(u"# Budget plan\n\n**Date:** "_s + meetingDateText(started)));
    // Action items become unchecked task boxes. Empty fixed sections are not written, the extra
    // section follows the action items, and the user's notes come right before the transcript.
    EXPECT_TRUE(
        resaved.contains(u"## Summary\n\nWe agreed on the budget.\n\n## Action Items\n\n"
                         u"- [ ] Send the sheet\n\n## Risks\n\n- Late vendor\n\n"
                         u"## My Notes\n\ntyped after the stop\n\n## Transcript"_s))
        << resaved.toStdString();
    EXPECT_EQ(modeOf(savedPath()), 0600);
    // The re-save overwrites the file written at the stop instead of adding a second file.
    EXPECT_EQ(QDir(Paths::meetingsDir()).entryList(QDir::Files).size(), 1);
    ASSERT_EQ(controller->pastMeetings().size(), 1);
    EXPECT_EQ(controller->pastMeetings().first().enhancedNotes, controller->enhancedNotes());

    // Sixty seconds later the notes go out, once.
    EXPECT_EQ(controller->autoSendCountdown(), 60);
    // After 59 seconds one second is left and nothing has been sent.
    wait(59);
    EXPECT_EQ(controller->autoSendCountdown(), 1);
    EXPECT_TRUE(backend.meetingEmails().isEmpty());
    wait(1);
    ASSERT_TRUE(emailArrived(1));
    ASSERT_TRUE(waitUntil([&] { return controller->autoSendCompleted(); }));
    // Two more minutes with nothing new show that the countdown sends exactly once.
    wait(120);
    QCoreApplication::processEvents();
    ASSERT_EQ(backend.meetingEmails().size(), 1);
    const QJsonObject email = backend.meetingEmails().first();
    EXPECT_EQ(email[u"email"_s].toString(), kUser);
    // The subject uses the recorded subject "Budget review", not the notes title "Budget plan".
    EXPECT_EQ(email[u"subject"_s].toString(), u"Meeting Notes: Budget review"_s);
    EXPECT_EQ(email[u"meeting_date"_s].toString(), meetingDateText(started));
    EXPECT_EQ(email[u"duration"_s].toString(), controller->formattedElapsedTime());
    EXPECT_EQ(email[u"user_notes"_s].toString(), u"typed after the stop"_s);
    EXPECT_EQ(email[u"additional_recipients"_s].toArray(), QJsonArray{u"ana@example.com"_s});
    EXPECT_EQ(email[u"notes"_s][u"title"_s].toString(), u"Budget plan"_s);
    EXPECT_EQ(email[u"notes"_s][u"action_items"_s].toArray(), QJsonArray{u"Send the sheet"_s});
    EXPECT_EQ(email[u"notes"_s][u"additional_sections"_s].toObject(),
              (QJsonObject{{u"Risks"_s, QJsonArray{u"Late vendor"_s}}}));
    // The notes e-mail carries no transcript.
    EXPECT_FALSE(email.contains(u"transcript"_s));
    // The log names the signed-in user first and then the additional recipient.
    EXPECT_EQ(
        logLinesStartingWith(u"[Pralo] Enhanced notes email sent to "_s),
        QStringList{u"[Pralo] Enhanced notes email sent to me@example.com, ana@example.com"_s});
}

struct ProviderCase {
    const char* name;
    // An empty reply means no route is set, so that server is not expected to be asked.
    std::optional<FakeReply> gemini;  // none: not asked
    std::optional<FakeReply> groq;
    bool groqAsked;
    QString title;  // empty: no notes
    // A failure that may pass is asked three times (1 s and 3 s apart).
    size_t geminiRequests = 1;
    size_t groqRequests = 1;
};

class MeetingNotesProvidersTest : public MeetingResultsTest,
                                  public ::testing::WithParamInterface<ProviderCase> {};

TEST_P(MeetingNotesProvidersTest, NotesComeFromTheFirstUsefulAnswer) {
    const ProviderCase& c = GetParam();
    recordMeeting();
    const QString atStop = savedFile();
    // Notes already present show whether a failed request leaves them alone.
    EnhancedMeetingNotes old;
    old.title = u"Old notes"_s;
    controller->setEnhancedNotes(old);
    if (c.gemini) gemini.on("POST", kGeminiPath, *c.gemini);
    if (c.groq) groq.on("POST", kGroqPath, *c.groq);

    // Virtual time advances in 500 ms steps, so the 1 s and 3 s waits between tries elapse without
    // real waiting.
    runTaskAdvancing(controller->generateEnhancedNotes(), time, 500ms);
    EXPECT_FALSE(controller->isEnhancing());
    EXPECT_EQ(gemini.requests().size(), c.geminiRequests);
    EXPECT_EQ(groq.requests().size(), c.groqAsked ? c.groqRequests : 0u);
    // Every Groq request, retried or not, asks for at most 2048 tokens and sends the Groq key as a
    // bearer token.
    for (const RecordedRequest& r : groq.requests()) {
        EXPECT_EQ(jsonOf(r)[u"max_tokens"_s].toInt(), 2048);
        EXPECT_EQ(r.header("Authorization"), "Bearer groq-key");
    }
    // On failure nothing changes: the old notes stay, the file is not re-saved, no countdown
    // starts, exactly one error line is logged, and nothing is sent even after 61 seconds.
    if (c.title.isEmpty()) {
        EXPECT_EQ(controller->enhancedNotes(), old) << "old notes kept";
        EXPECT_EQ(savedFile(), atStop) << "nothing re-saved";
        EXPECT_EQ(controller->autoSendCountdown(), 0);
        EXPECT_FALSE(controller->isAutoSendRunning());
        EXPECT_EQ(logLinesStartingWith(u"[Pralo] ERROR: Enhanced summarize failed"_s).size(), 1);
        wait(61);
        QCoreApplication::processEvents();
        EXPECT_TRUE(backend.meetingEmails().isEmpty());
        return;
    }
    ASSERT_TRUE(controller->enhancedNotes());
    EXPECT_EQ(controller->enhancedNotes()->title, c.title);
    EXPECT_TRUE(savedFile().startsWith(u"# "_s + c.title + u"\n"_s));
    EXPECT_TRUE(controller->isAutoSendRunning());
    EXPECT_TRUE(logLinesStartingWith(u"[Pralo] ERROR"_s).isEmpty());
}

// Built once and shared by the cases below.
const FakeReply kNotes = geminiText(u"TITLE: From Gemini\nSUMMARY:\nFine."_s);
const FakeReply kGroqNotes = groqText(u"TITLE: From Groq\nSUMMARY:\nFine."_s);

// A 500 or 429 from Gemini is tried three times before Groq, but a 403 only once. An empty text or
// a missing candidate moves on to Groq after one request.
INSTANTIATE_TEST_SUITE_P(
    Providers, MeetingNotesProvidersTest,
    ::testing::Values(ProviderCase{"GeminiAnswers", kNotes, std::nullopt, false, u"From Gemini"_s},
                      ProviderCase{"GeminiFailsGroqAnswers", FakeReply::json(500, "{}"), kGroqNotes,
                                   true, u"From Groq"_s, 3},
                      ProviderCase{"GeminiRateLimitedGroqAnswers", FakeReply::json(429, "{}"),
                                   kGroqNotes, true, u"From Groq"_s, 3},
                      ProviderCase{"GeminiEmptyGroqAnswers", geminiText(QString()), kGroqNotes,
                                   true, u"From Groq"_s},
                      ProviderCase{"GeminiWithoutTextGroqAnswers",
                                   FakeReply::json(200, R"({"candidates":[]})"), kGroqNotes, true,
                                   u"From Groq"_s},
                      ProviderCase{"BothFail", FakeReply::json(500, "{}"),
                                   FakeReply::json(503, "{}"), true, QString(), 3, 3},
                      ProviderCase{"GeminiRefusesTheKeyGroqAnswers", FakeReply::json(403, "{}"),
                                   kGroqNotes, true, u"From Groq"_s},
                      ProviderCase{"AnswerWithoutNotes", geminiText(u"I cannot help with that."_s),
                                   groqText(u"Sorry."_s), false, QString()}),
    [](const ::testing::TestParamInfo<ProviderCase>& info) { return info.param.name; });

TEST_F(MeetingResultsTest, CancelledCountdownSendsNothing) {
    recordMeeting();
    gemini.on("POST", kGeminiPath, geminiText(u"TITLE: T\nSUMMARY:\nS."_s));
    runTask(controller->generateEnhancedNotes());
    ASSERT_TRUE(controller->isAutoSendRunning());
    // 60 − 30 leaves 30.
    wait(30);
    EXPECT_EQ(controller->autoSendCountdown(), 30);
    // Cancelling zeroes the countdown and marks it cancelled, and the next 90 seconds send
    // nothing.
    controller->cancelAutoSend();
    EXPECT_TRUE(controller->autoSendCancelled());
    EXPECT_EQ(controller->autoSendCountdown(), 0);
    wait(90);
    QCoreApplication::processEvents();
    EXPECT_TRUE(backend.meetingEmails().isEmpty());
    EXPECT_FALSE(controller->autoSendCompleted());

    // A second notes request for the same stop asks nothing and starts nothing.
    runTask(controller->generateEnhancedNotes());
    EXPECT_EQ(gemini.requests().size(), 1u);
    EXPECT_FALSE(controller->isAutoSendRunning());
    EXPECT_TRUE(controller->autoSendCancelled());
    EXPECT_EQ(controller->autoSendCountdown(), 0);
}

// While a question about the meeting is open the countdown keeps its number
// (also one that starts meanwhile) and sends nothing; after the last hold it
// goes on from there, a whole second later.
TEST_F(MeetingResultsTest, AHeldCountdownWaitsAndGoesOnFromWhereItWas) {
    recordMeeting();
    gemini.on("POST", kGeminiPath, geminiText(u"TITLE: T\nSUMMARY:\nS."_s));
    runTask(controller->generateEnhancedNotes());
    ASSERT_TRUE(controller->isAutoSendRunning());
    wait(10);
    // 60 − 10 leaves 50.
    ASSERT_EQ(controller->autoSendCountdown(), 50);

    // Holds are counted: two holds need two releases before the countdown moves again.
    controller->holdAutoSend();
    controller->holdAutoSend();  // a second question
    wait(120);
    EXPECT_EQ(controller->autoSendCountdown(), 50);
    EXPECT_TRUE(controller->isAutoSendRunning()) << "waiting, not cancelled";
    EXPECT_FALSE(controller->autoSendCancelled());
    controller->releaseAutoSend();
    wait(5);
    EXPECT_EQ(controller->autoSendCountdown(), 50) << "one hold is still on";
    // A countdown started while held resets to 60 but does not tick until the last release.
    controller->startAutoSend();  // notes that arrive meanwhile
    wait(5);
    EXPECT_EQ(controller->autoSendCountdown(), 60);

    // The 400 ms that pass before the last release do not count. The next tick comes a full second
    // after the release: still 60 after 999 ms, 59 after 1000 ms.
    time.advance(400ms);
    controller->releaseAutoSend();
    time.advance(999ms);
    EXPECT_EQ(controller->autoSendCountdown(), 60) << "a whole second after the wait";
    time.advance(1ms);
    EXPECT_EQ(controller->autoSendCountdown(), 59);
    // A release without an open hold is ignored, and the count of holds does not go below zero.
    controller->releaseAutoSend();  // one release too many changes nothing
    EXPECT_FALSE(controller->isAutoSendHeld());
    QCoreApplication::processEvents();
    EXPECT_TRUE(backend.meetingEmails().isEmpty());
    // The remaining 59 seconds run the countdown out, and that sends the notes.
    wait(59);
    ASSERT_TRUE(emailArrived(1)) << "sent when the countdown ran out";
    ASSERT_TRUE(waitUntil([&] { return controller->autoSendCompleted(); }));
}

TEST_F(MeetingResultsTest, AnAutoSendThatMeetsASendInFlightWaitsForItThenSends) {
    recordMeeting();
    gemini.on("POST", kGeminiPath, geminiText(u"TITLE: T\nSUMMARY:\nS."_s));
    runTask(controller->generateEnhancedNotes());
    ASSERT_TRUE(controller->isAutoSendRunning());

    // "Email Now" of the plain e-mail, whose summary takes a while.
    gemini.on("POST", kGeminiPath, [](const RecordedRequest&) {
        FakeReply reply = geminiText(u"## Summary\nShort."_s);
        reply.delay = std::chrono::milliseconds(500);
        return reply;
    });
    std::optional<bool> manual;
    // The coroutine captures by reference, so `task` and the captured locals must live until it
    // finishes; all of them are locals of this test.
    auto sending = [&]() -> QCoro::Task<> {
        QCoro::Task<bool> send = controller->sendMeetingEmail(savedFile(), QString());
        manual = co_await std::move(send);
    };
    QCoro::Task<> task = sending();
    ASSERT_TRUE(controller->isSendingEmail());
    // The countdown reaches zero during the manual send, but the automatic send waits for that
    // send instead of being dropped or sent alongside it.
    wait(60);  // the countdown falls due meanwhile
    EXPECT_EQ(controller->autoSendCountdown(), 0);
    EXPECT_TRUE(controller->isSendingEmail());

    ASSERT_TRUE(emailArrived(2)) << "the automatic send follows the one in flight";
    ASSERT_TRUE(waitUntil([&] { return controller->autoSendCompleted(); }));
    EXPECT_TRUE(manual.value_or(false));
    // The manual send passed no subject, so its e-mail uses "Meeting Transcript".
    EXPECT_EQ(backend.meetingEmails()[0][u"subject"_s].toString(),
              u"Meeting Notes: Meeting Transcript"_s)
        << "the plain e-mail (no subject passed) went first";
    EXPECT_EQ(backend.meetingEmails()[1][u"notes"_s][u"title"_s].toString(), u"T"_s);
    EXPECT_TRUE(logLinesStartingWith(u"[Pralo] ERROR"_s).isEmpty());
}

TEST_F(MeetingResultsTest, NotesOfAnEarlierMeetingChangeNothing) {
    recordMeeting(u"First"_s);
    gemini.on("POST", kGeminiPath, [](const RecordedRequest&) {
        FakeReply reply = geminiText(u"TITLE: Late\nSUMMARY:\nS."_s);
        reply.delay = std::chrono::milliseconds(300);
        return reply;
    });
    bool done = false;
    auto generating = [&]() -> QCoro::Task<> {
        QCoro::Task<> generate = controller->generateEnhancedNotes();
        co_await std::move(generate);
        done = true;
    };
    QCoro::Task<> task = generating();
    // Clearing the segments, as starting a new meeting does, while the answer is delayed makes the
    // late notes be thrown away: no notes are set, no countdown starts, and the file is not
    // rewritten.
    controller->setSegments({});  // "New Meeting" while the notes are on their way
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(controller->enhancedNotes());
    EXPECT_FALSE(controller->isAutoSendRunning());
    EXPECT_FALSE(savedFile().contains(u"Late"_s));
}

// The controller goes while its notes request waits to be sent again: the
// request ends with it, and nothing more is sent or written on its behalf.
TEST_F(MeetingResultsTest, ANotesRequestWaitingToBeSentAgainEndsWithItsController) {
    recordMeeting();
    gemini.on("POST", kGeminiPath, FakeReply::json(503, "{}"));
    groq.on("POST", kGroqPath, groqText(u"TITLE: Too late\nSUMMARY:\nS."_s));
    bool done = false;
    // Taking pointers as parameters copies them into the coroutine frame, so the task does not
    // depend on the lambda object.
    auto generating = [](MeetingModeController* asker, bool* finished) -> QCoro::Task<> {
        QCoro::Task<> generate = asker->generateEnhancedNotes();
        co_await std::move(generate);
        *finished = true;
    };
    QCoro::Task<> task = generating(controller.get(), &done);
    // The first 503 is logged before the retry wait, so the controller is destroyed exactly during
    // that wait.
    ASSERT_TRUE(waitUntil(
        [&] { return !logLinesStartingWith(u"[Pralo] Request failed (status 503)"_s).isEmpty(); }));
    // Destroying the controller ends the pending wait, and no further request is sent to either
    // model.
    controller.reset();
    ASSERT_TRUE(waitUntil([&] { return done; })) << "the wait ends without time moving";
    wait(10);
    QCoreApplication::processEvents();
    EXPECT_EQ(gemini.requests().size(), 1u);
    EXPECT_TRUE(groq.requests().empty());
}

TEST_F(MeetingResultsTest, RefinementAndSummariesKeepToTheirMeeting) {
    recordMeeting();
    groq.on("POST", kGroqPath, groqText(u"SUMMARY:\nRefined."_s));
    gemini.on("POST", kGeminiPath, FakeReply::json(500, "{}"));
    EnhancedMeetingNotes current;
    current.title = u"Current"_s;
    current.summary = u"Long."_s;

    // The current meeting: its transcript, its subject as the fallback title.
    // Gemini's failure may pass: it is asked three times before Groq.
    const OptionalNotes refined =
        runTaskAdvancing(controller->refineEnhancedNotes(u"shorter"_s, current), time, 500ms);
    EXPECT_EQ(gemini.requests().size(), 3u);
    ASSERT_TRUE(refined);
    // The answer has no TITLE, so the fallback is the meeting's subject, not the title of the
    // notes passed in ("Current").
    EXPECT_EQ(refined->title, u"Budget review"_s);
    EXPECT_EQ(refined->summary, u"Refined."_s);
    EXPECT_FALSE(controller->isEnhancing());
    // Refinement only returns the notes; the controller's own notes stay unset.
    EXPECT_FALSE(controller->enhancedNotes()) << "the caller decides where notes go";
    const QJsonObject sent = jsonOf(groq.requests().back());
    EXPECT_EQ(sent[u"messages"_s][0][u"content"_s].toString(), refinePrompt());
    EXPECT_EQ(sent[u"messages"_s][1][u"content"_s].toString(),
              refinementUserMessage(current, controller->plainTranscript(), u"shorter"_s));
    // The log shows the instruction, an arrow and the resulting title.
    EXPECT_EQ(logLinesStartingWith(u"[Pralo] Refined meeting notes: "_s),
              QStringList{u"[Pralo] Refined meeting notes: 'shorter' \u2192 Budget review"_s});

    // A saved meeting: the file without its metadata block, its own subject.
    const QString file = savedFile();
    EnhancedMeetingNotes saved;
    saved.title = u"Saved subject"_s;
    // With a file passed in, the transcript is the file with its metadata removed, and the title
    // falls back to the passed notes' title.
    const OptionalNotes focused =
        runTaskAdvancing(controller->refineEnhancedNotes(u"risks"_s, saved, file), time, 500ms);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->title, u"Saved subject"_s);
    const QString message =
        jsonOf(groq.requests().back())[u"messages"_s][1][u"content"_s].toString();
    EXPECT_FALSE(message.contains(u"PRALO_META"_s)) << message.toStdString();
    EXPECT_TRUE(message.contains(u"## Transcript"_s));

    // With no template given, the general template instruction follows the past-meeting header,
    // and the subject passed in becomes the title.
    const OptionalNotes summary = runTaskAdvancing(
        controller->summarizePastMeeting(file, std::nullopt, u"Old meeting"_s), time, 500ms);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->title, u"Old meeting"_s);
    const QJsonObject asked = jsonOf(groq.requests().back());
    EXPECT_TRUE(asked[u"messages"_s][0][u"content"_s].toString().startsWith(
        pastMeetingPromptHeader() + templateInstruction(MeetingTemplate::general)));
    EXPECT_FALSE(asked[u"messages"_s][1][u"content"_s].toString().contains(u"PRALO_META"_s));

    // A refinement of the current meeting that returns after "New Meeting".
    groq.on("POST", kGroqPath, [](const RecordedRequest&) {
        FakeReply reply = groqText(u"SUMMARY:\nLate."_s);
        reply.delay = std::chrono::milliseconds(300);
        return reply;
    });
    // The outer optional becomes set once the task finishes; the inner one stays empty when the
    // result is thrown away.
    std::optional<OptionalNotes> late;
    auto refining = [&]() -> QCoro::Task<> {
        QCoro::Task<OptionalNotes> refine = controller->refineEnhancedNotes(u"x"_s, current);
        late = co_await std::move(refine);
    };
    QCoro::Task<> task = refining();
    // Clearing the segments while the refinement is delayed makes it return no notes.
    controller->setSegments({});
    // Spins in 500 ms steps of virtual time for up to 30 s until the task finishes.
    ASSERT_TRUE(detail::spin([&] { return late.has_value(); }, &time, 500ms, 30s));
    EXPECT_FALSE(*late);
}

TEST_F(MeetingResultsTest, PlainAndTranscriptionEmailsUseTheMeetingsDateAndLength) {
    // An empty subject makes the e-mails fall back to their default titles.
    recordMeeting(QString());
    const QDateTime started = *controller->lastSavedMeetingDate();
    // Five hours later, the markdown and both e-mails still carry the meeting's own start date.
    time.advance(std::chrono::hours(5));  // sent much later
    // Copy and export after the stop carry the meeting's own date too.
    EXPECT_TRUE(controller->formattedMarkdown().contains(u"**Date:** "_s +
                                                         meetingDateText(started) + u"  \n"_s));
    gemini.on("POST", kGeminiPath,
              geminiText(u"## Summary\nShort.\n## Key Takeaways\n- k\n## Action Items\n- a"_s));

    // One send at a time.
    std::optional<bool> first;
    auto sending = [&]() -> QCoro::Task<> {
        QCoro::Task<bool> send = controller->sendMeetingEmail(savedFile(), QString());
        first = co_await std::move(send);
    };
    QCoro::Task<> task = sending();
    EXPECT_TRUE(controller->isSendingEmail());
    // While a send is in flight, a second send is refused at once and returns false.
    EXPECT_FALSE(runTask(controller->sendTranscriptionEmail({})));
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    EXPECT_TRUE(*first);
    EXPECT_FALSE(controller->isSendingEmail());

    ASSERT_EQ(backend.meetingEmails().size(), 1);
    const QJsonObject plain = backend.meetingEmails().first();
    EXPECT_EQ(plain[u"subject"_s].toString(), u"Meeting Notes: Meeting Transcript"_s);
    EXPECT_EQ(plain[u"meeting_date"_s].toString(), meetingDateText(started));
    EXPECT_EQ(plain[u"duration"_s].toString(), controller->formattedElapsedTime());
    // The plain e-mail's notes are the parsed legacy summary under the default title.
    EXPECT_EQ(plain[u"notes"_s].toObject(), (QJsonObject{{u"title"_s, u"Meeting Transcript"_s},
                                                         {u"summary"_s, u"Short."_s},
                                                         {u"takeaways"_s, QJsonArray{u"k"_s}},
                                                         {u"action_items"_s, QJsonArray{u"a"_s}}}));
    // The transcript is the saved file after stripMetadataLines, the same text the model was
    // given.
    EXPECT_EQ(plain[u"transcript"_s].toString(), stripMetadataLines(savedFile()));
    // Without recipients passed in, the key is left out entirely rather than sent as an empty
    // array.
    EXPECT_FALSE(plain.contains(u"additional_recipients"_s));
    // The model got the stripped text.
    EXPECT_EQ(
        jsonOf(gemini.requests().back())[u"contents"_s][0][u"parts"_s][0][u"text"_s].toString(),
        stripMetadataLines(savedFile()));

    controller->setSpeakerNames({{0, u"Host"_s}});
    // Speaker 0 is renamed "Host" in the grouped transcript. The own address is filtered out of
    // the additional recipients.
    EXPECT_TRUE(runTask(controller->sendTranscriptionEmail({u"ana@example.com"_s, kUser})));
    ASSERT_EQ(backend.meetingEmails().size(), 2);
    const QJsonObject transcription = backend.meetingEmails().last();
    // With no subject, both the prefix and the default title read "Transcription".
    EXPECT_EQ(transcription[u"subject"_s].toString(), u"Transcription: Transcription"_s);
    EXPECT_EQ(transcription[u"meeting_date"_s].toString(), meetingDateText(started));
    EXPECT_EQ(transcription[u"notes"_s][u"summary"_s].toString(),
              transcriptionOverview(controller->segments(), controller->formattedElapsedTime()));
    EXPECT_TRUE(transcription[u"transcript"_s].toString().startsWith(u"**Host** (0:0"_s));
    EXPECT_EQ(transcription[u"additional_recipients"_s].toArray(),
              QJsonArray{u"ana@example.com"_s});

    // Signed out: nothing goes out.
    keychainDelete(u"google_user_email"_s);
    EXPECT_FALSE(runTask(controller->sendTranscriptionEmail({})));
    EXPECT_EQ(logLinesStartingWith(u"[Pralo] ERROR: Transcription email: no user email"_s).size(),
              1);
    EXPECT_EQ(backend.meetingEmails().size(), 2);
}

}  // namespace
}  // namespace pralo::test
