// The voice profile file: a profile that reads is saved and read back as the
// same profile, and the file reader agrees with the text reader.
#include "core/paths.h"
#include "speech/voice_profile.h"
#include "support/fuzz_support.h"

using namespace pralo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    const std::optional<VoiceProfileData> profile = VoiceProfileData::fromJson(input);

    fuzz::writeFile(VoiceProfileData::profilePath(), input);
    fuzz::check(VoiceProfileData::loadProfile() == profile, "the file reader disagrees");

    if (!profile) return 0;
    const std::optional<QByteArray> json = profile->toJson();
    fuzz::check(json.has_value(), "a profile that was read cannot be written");
    fuzz::check(VoiceProfileData::fromJson(*json) == profile, "a saved profile reads differently");
    return 0;
}
