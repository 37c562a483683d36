// The parts of the desktop's startup notification that are worked out apart
// from the X server.
#include <gtest/gtest.h>

#include "platform/x11/x11_launch_feedback.h"

namespace pralo {
namespace {

TEST(X11LaunchFeedback, TheLaunchTimeIsReadFromTheEndOfItsId) {
    const std::vector<std::pair<QByteArray, std::optional<quint32>>> cases = {
        {"gnome-shell-1234-host-tandril-5_TIME987654", 987654u},
        {"kde_TIME0", 0u},
        {"a_TIME1_TIME42", 42u},
        {"_TIME4294967295", 4294967295u},
        {"_TIME4294967296", std::nullopt},
        {"no-time-here", std::nullopt},
        {"ends_TIME", std::nullopt},
        {"x_TIME12ab", std::nullopt},
        {"x_TIME-5", std::nullopt},
    };
    for (const auto& [id, time] : cases) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(X11LaunchFeedback::launchTime(id), time);
    }
}

TEST(X11LaunchFeedback, AMessageGoesInPiecesOfTwentyBytesEndedByAZero) {
    const QList<QByteArray> pieces = X11LaunchFeedback::messagePieces("remove: ID=launch-1");
    ASSERT_EQ(pieces.size(), 1);
    EXPECT_EQ(pieces[0], QByteArray("remove: ID=launch-1\0", 20));

    const QByteArray longer = "remove: ID=gnome-shell-1234-host-tandril-5_TIME987654";
    const QList<QByteArray> more = X11LaunchFeedback::messagePieces(longer);
    ASSERT_EQ(more.size(), 3);
    for (const QByteArray& piece : more) EXPECT_EQ(piece.size(), 20);
    const QByteArray joined = more.join();
    EXPECT_EQ(joined.left(joined.indexOf('\0')), longer) << "read back up to the zero";

    // Exactly twenty bytes of text: the zero needs a piece of its own.
    const QList<QByteArray> exact = X11LaunchFeedback::messagePieces(QByteArray(20, 'x'));
    ASSERT_EQ(exact.size(), 2);
    EXPECT_EQ(exact[1], QByteArray(20, '\0'));
}

}  // namespace
}  // namespace pralo
