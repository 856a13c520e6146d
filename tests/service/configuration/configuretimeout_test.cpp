// The configure command's limit of 75 minutes for a program, under a fast
// clock (faketime, 1000 times faster; the program's own sleep runs on the
// same clock): an hour's program ends in time, one of 80 minutes does not.
#include <gtest/gtest.h>

#include "configurefixture.h"

namespace {

using namespace configuretest;

class ConfigureTimeOut : public ConfigureTest {};

TEST_F(ConfigureTimeOut, AProgramHasSeventyFiveMinutes)
{
    pieces(program(0, 0, 3600), {"biosActuatorZIP"}, "biosActuatorZIP", *trusted);
    tasks({task("bios", 1, "/tmp/biosActuatorZIP")});
    EXPECT_EQ(configure({{"options", "bios"}}).first, 0);
    EXPECT_EQ(results(), (std::vector<std::string>{"Activated/Success"}));

    pieces(program(0, 0, 4800), {"biosActuatorZIP"}, "biosActuatorZIP", *trusted);
    tasks({task("bios", 1, "/tmp/biosActuatorZIP")});
    run("rm -f " + kRuns);
    mark();
    EXPECT_EQ(configure({{"options", "bios"}}), std::make_pair(1, std::string()));
    EXPECT_TRUE(log->has("INFO", "Timeout occurred = 4500000"));
    EXPECT_TRUE(log->has("INFO", "Unable to run configure script"));
    EXPECT_EQ(writtenStates(0), (std::vector<std::string>{"Running/", "Failed/UnableToRunScript"}));
    EXPECT_EQ(runs(), "");
}

}  // namespace
