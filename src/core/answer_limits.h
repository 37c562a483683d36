#pragma once

#include <QtGlobal>

namespace pralo {

// The largest answer body accepted from each peer (HttpRequest::answerLimit):
// what it legitimately sends, with a wide margin. A larger answer fails its
// request instead of filling memory, the screen or the log.
namespace answer_limits {

inline constexpr qint64 kKiB = 1024;
inline constexpr qint64 kMiB = 1024 * kKiB;

// A transcript of one upload from Groq, xAI or Deepgram. The longest upload
// (about 13 minutes) gives some 200 segments or 2,000 timed words: a few
// hundred KB of JSON.
inline constexpr qint64 kSpeechService = 4 * kMiB;
// The local whisper-server's verbose transcript, which also lists every token.
inline constexpr qint64 kWhisperServer = 8 * kMiB;
// A chat completion or Gemini answer: at most 4096 output tokens (some 16 KB
// of text) in a small JSON envelope.
inline constexpr qint64 kLanguageModel = 1 * kMiB;
// The backend's answers: tokens, the remote configuration, event replies.
inline constexpr qint64 kBackend = 1 * kMiB;
// The statistics sync answer, which may carry the whole dictation history with
// full texts.
inline constexpr qint64 kBackendStatsSync = 32 * kMiB;
// Google's token and user-info answers (a few KB).
inline constexpr qint64 kGoogle = 64 * kKiB;
// The update feed: a version, a page address and perhaps release notes.
inline constexpr qint64 kUpdateFeed = 256 * kKiB;

}  // namespace answer_limits
}  // namespace pralo
