/*
 * Checks the PKCE code verifier and its S256 challenge that GoogleAuthManager builds from Pkce's
 * random source in three cases: fixed octets, the real source over many draws, and a source that
 * fails. ScopedRandomSource swaps in a source for one test and resets it to an empty one when the
 * test ends, so no later test draws from it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include <QRegularExpression>

#include "backend/google_auth_manager.h"
#include "backend/pkce.h"

using namespace pralo;

namespace {

struct ScopedRandomSource {
    explicit ScopedRandomSource(Pkce::RandomSource source) {
        Pkce::setRandomSource(std::move(source));
    }
    ~ScopedRandomSource() { Pkce::setRandomSource({}); }
};

}  // namespace

// The worked example of RFC 7636, Appendix B: these 32 octets give this
// verifier, and this verifier this S256 challenge.
TEST(Pkce, MatchesTheRfc7636Example) {
    const unsigned char octets[32] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                      125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                      191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    ScopedRandomSource fixed([&](void* data, std::size_t size) {
        // Refuses any size but the 32 octets given, so a verifier drawn from another number of
        // bytes comes back empty and fails the assertion below.
        if (size != sizeof octets) return false;
        std::memcpy(data, octets, size);
        return true;
    });
    const auto verifier = GoogleAuthManager::generateCodeVerifier();
    ASSERT_TRUE(verifier.has_value());
    EXPECT_EQ(*verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(GoogleAuthManager::codeChallenge(*verifier),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifiersAreFreshBase64UrlWithoutPadding) {
    // 32 random bytes in unpadded base64url make 43 characters (32 × 4 / 3 rounds up to 43). The
    // SHA-256 challenge is also 32 bytes, so it has the same shape.
    const QRegularExpression shape("^[A-Za-z0-9_-]{43}$");
    std::set<QString> seen;
    bool sawUrlSafeMark = false;
    for (int i = 0; i < 200; ++i) {
        const auto verifier = GoogleAuthManager::generateCodeVerifier();
        ASSERT_TRUE(verifier.has_value());
        EXPECT_TRUE(shape.match(*verifier).hasMatch()) << verifier->toStdString();
        EXPECT_TRUE(shape.match(GoogleAuthManager::codeChallenge(*verifier)).hasMatch());
        sawUrlSafeMark |= verifier->contains('-') || verifier->contains('_');
        seen.insert(*verifier);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_TRUE(sawUrlSafeMark);  // "+" and "/" were replaced, not avoided
}

TEST(Pkce, AFailingRandomSourceGivesNoVerifier) {
    ScopedRandomSource failing([](void*, std::size_t) { return false; });
    EXPECT_EQ(GoogleAuthManager::generateCodeVerifier(), std::nullopt);
    // The failure also reaches randomBytes itself, not only the verifier built on it.
    EXPECT_EQ(Pkce::randomBytes(16), std::nullopt);
}
