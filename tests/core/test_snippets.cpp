/*
 * Checks matchSnippet, which looks up a spoken utterance among the trigger and text entries of
 * .pralo/snippets.json in a temporary home. Each test writes the file through the fixture's
 * helpers before calling matchSnippet. The cases cover the accepted utterance forms, entry order,
 * malformed files, a missing file and a very large one.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/snippets.h"
#include "support/temp_home.h"

using namespace pralo;
using pralo::test::writeAll;

namespace {

// Two lines ending in a line feed, so an exact comparison shows the text comes back untrimmed.
const QString kSignature = QStringLiteral("Best regards,\nAda Lovelace\n");

class SnippetsTest : public pralo::test::TempHomeTest {
protected:
    void writeSnippets(const QByteArray& bytes) {
        // Overwrites the whole file, so each case starts from only what it writes.
        writeAll(home.file(".pralo/snippets.json"), bytes);
    }
    void writeSnippets(const QJsonArray& snippets) {
        writeSnippets(QJsonDocument(snippets).toJson());
    }
    static QJsonObject snippet(const QString& trigger, const QString& text) {
        return QJsonObject{{"trigger", trigger}, {"text", text}};
    }
};

}  // namespace

TEST_F(SnippetsTest, UtteranceNamesTheTriggerInThreeForms) {
    writeSnippets(QJsonArray{snippet("sig", kSignature)});
    // With trigger 'sig', a match needs the bare trigger or the trigger after 'insert' or 'type'.
    // Letter case does not matter, and spaces, tabs and dots are trimmed at the ends. Extra words,
    // a doubled inner space, other punctuation or a longer word do not match.
    const struct {
        const char* utterance;
        bool matches;
    } cases[] = {
        {"sig", true},
        {"Sig.", true},
        {"insert sig", true},
        {"Type sig.", true},
        {" \tSIG...\t ", true},
        {"..sig..", true},
        {"please insert sig", false},
        {"sig please", false},
        {"insert  sig", false},  // two spaces
        {"insert sig!", false},
        {"signature", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utterance);
        const std::optional<QString> text = matchSnippet(QString::fromUtf8(c.utterance));
        if (c.matches) {
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, kSignature);
        } else {
            EXPECT_FALSE(text);
        }
    }
}

TEST_F(SnippetsTest, FileOrderAndIncompleteSnippets) {
    // Entries lacking text or trigger are skipped rather than failing the file, and of two
    // complete 'sig' entries the first in file order wins.
    writeSnippets(QJsonArray{
        snippet("Sig", "upper-case trigger never matches"),
        QJsonObject{{"trigger", "sig"}, {"note", "no text, skipped"}},
        QJsonObject{{"text", "no trigger"}},
        snippet("sig", "first complete"),
        snippet("sig", "second complete"),
        snippet("addr", "1 Main Street"),
    });
    EXPECT_EQ(matchSnippet("sig"), "first complete");
    EXPECT_EQ(matchSnippet("type addr"), "1 Main Street");
}

TEST_F(SnippetsTest, AnythingOffShapeMeansNoSnippetsAtAll) {
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"a number member", R"([{"trigger": "sig", "text": "x"}, {"trigger": "n", "text": 5}])"},
        {"an extra non-text member", R"([{"trigger": "sig", "text": "x", "n": null}])"},
        {"an element that is not an object", R"([{"trigger": "sig", "text": "x"}, "sig"])"},
        {"an object at the top", R"({"trigger": "sig", "text": "x"})"},
        {"truncated", R"([{"trigger": "sig", "text": "x"})"},
        {"not UTF-8", "[{\"trigger\": \"sig\", \"text\": \"caf\xe9\"}]"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A single off-shape detail must empty the whole set, even when a valid 'sig' entry comes
        // before it.
        writeSnippets(c.bytes);
        EXPECT_FALSE(matchSnippet("sig"));
    }
}

TEST_F(SnippetsTest, MissingFileIsNotCreatedAndEditsApplyAtOnce) {
    EXPECT_FALSE(matchSnippet("sig"));
    // A lookup with no file creates neither the file nor the .pralo folder.
    EXPECT_FALSE(QFileInfo::exists(home.file(".pralo/snippets.json")));
    EXPECT_FALSE(QFileInfo::exists(home.file(".pralo")));

    writeSnippets(QJsonArray{snippet("sig", "one")});
    EXPECT_EQ(matchSnippet("sig"), "one");
    writeSnippets(QJsonArray{snippet("sig", "two")});
    EXPECT_EQ(matchSnippet("sig"), "two");
}

TEST_F(SnippetsTest, LargeFileIsReadWhole) {
    QJsonArray snippets;
    const QString filler(500, 'f');
    for (int i = 0; i < 100000; ++i) snippets.append(snippet(QString::number(i), filler));
    snippets.append(snippet("sig", kSignature));
    const QByteArray bytes = QJsonDocument(snippets).toJson(QJsonDocument::Compact);
    // 100000 entries of 500 characters come to over 50 MB, and 'sig' comes last, so it matches
    // only if the file is read to its end.
    ASSERT_GT(bytes.size(), 50 * 1000 * 1000);
    writeSnippets(bytes);
    EXPECT_EQ(matchSnippet("insert sig"), kSignature);
}
