// The application's static rules: the provider migration's version test
// (below 2.5 counts major and minor only, a missing or non-numeric field reads
// as 0) and the service's due time of the next pass.
#include <gtest/gtest.h>

#include <climits>

#include "app/qvtoolsapplication.h"

TEST(VersionLowerThan250, ComparesMajorAndMinorOnly)
{
    struct Case {
        const char* version;
        bool lower;
    } cases[] = {
        {"2.5.0", false},     {"3.0", false},       {"2.10.0", false},   {"2.4.9", true},
        {"1.9", true},        {"2", true},          {"", true},          {"x.y", true},
        {"2.4.99-b12", true}, {"2.5.1-b12", false}, {"10.0.0.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CQVTOOLSApplication::isVersionLowerThan250(QString::fromLatin1(c.version)), c.lower)
            << c.version;
}

// 299 999 ms after a pass with the interval 5 is not due, 300 000 is; an
// active schedule shortens intervals of 15 minutes or more to 10 minutes.
TEST(PassDueTime, IntervalOrTenMinutesWhileAScheduleIsActive)
{
    struct Case {
        int minutes;
        bool schedule;
        qint64 due;
    } cases[] = {
        {5, false, 300000},      {5, true, 300000},
        {14, true, 840000},      {15, true, 600000},
        {15, false, 900000},     {1440, true, 600000},
        {1440, false, 86400000}, {INT_MAX, false, static_cast<qint64>(INT_MAX) * 60000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CQVTOOLSApplication::passDueTime(c.minutes, c.schedule), c.due)
            << c.minutes << " " << c.schedule;
    EXPECT_LT(299999, CQVTOOLSApplication::passDueTime(5, false));
}
