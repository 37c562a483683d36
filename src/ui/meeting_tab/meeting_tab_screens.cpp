#include "ui/meeting_tab/meeting_tab_screens.h"

namespace pralo {

MeetingTabScreens MeetingTabScreens::standard() {
    MeetingTabScreens screens;
    return screens;
}

}  // namespace pralo
