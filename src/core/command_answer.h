#pragma once

// The answer travels through the running copy's door, which is the
// platform's: the type lives there.
#include "platform/command_answer.h"
