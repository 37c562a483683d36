#pragma once

namespace pralo {

// ~/.pralo/.onboarded: it exists once the first-run onboarding was completed.
// Start-up reads it to skip the onboarding, and the sign-in step to recognise
// a returning user. Only its existence counts.
bool isOnboarded();

// Writes the marker: the single byte "1", mode 0600, replacing an existing one
// in one step; the data folder is created (0700) when missing. False when it
// could not be written (the onboarding then simply runs again next time).
bool markOnboarded();

}  // namespace pralo
