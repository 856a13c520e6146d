// The provider migration's version test: below 2.5 counts major and minor
// only, a missing or non-numeric field reads as 0.
#include <gtest/gtest.h>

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
