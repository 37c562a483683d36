#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

namespace pralo::Pkce {

// Fills `size` bytes at `data` from a secure source; false when it failed.
using RandomSource = std::function<bool(void* data, std::size_t size)>;

// The kernel's generator (getrandom), checked: a short or failed read is a
// failure, never a buffer of zeros.
bool systemRandom(void* data, std::size_t size);
// Replaces the source (tests); an empty function goes back to systemRandom.
void setRandomSource(RandomSource source);

// `size` secure random bytes, or nothing when the source failed.
std::optional<QByteArray> randomBytes(std::size_t size);

// Base64 with "+" -> "-", "/" -> "_" and no "=" padding.
QString base64Url(const QByteArray& bytes);

// A verifier from 32 random bytes: 43 base64url characters. Nothing when the
// random source failed.
std::optional<QString> makeCodeVerifier();
// The S256 challenge of a verifier: base64url of SHA-256 of its UTF-8 bytes.
QString codeChallenge(const QString& verifier);

}  // namespace pralo::Pkce
