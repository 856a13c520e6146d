// A channel client in a process of its own, for the channel tests:
//   mpchan_tool ping              ping over a new channel; prints the result
//   mpchan_tool hold              ping, print "held <node>", keep the channel
//                                 until standard input ends, print "closed"
//   mpchan_tool dmxcreate         open one driver channel; prints status and node
//   mpchan_tool resetverify <s>   ChanResetAndVerify with s seconds; prints the result
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"
#include "channel/dmxci.h"

int main(int argc, char** argv)
{
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "dmxcreate") {
        DmxCiInitialize(nullptr);
        HDMXCI h = nullptr;
        uint32_t status = DmxCiCreate(nullptr, &h, 2, 4096, 2, 4096, 0);
        std::printf("%u %d\n", status, h ? DmxCiGetChannelNumber(h, nullptr) : -1);
        if (h)
            DmxCiClose(h);
        DmxCiTerminate();
        return 0;
    }
    if (what != "ping" && what != "hold" && what != "resetverify") {
        std::fprintf(stderr, "usage: mpchan_tool ping|hold|dmxcreate|resetverify <seconds>\n");
        return 2;
    }
    ChanInitialize();
    ChanDisableSecurity();  // the node tests use the unsecured channel
    HCHANNEL channel = nullptr;
    int r = ChanCreate(&channel, 0);
    if (r == 0 && what == "resetverify")
        r = ChanResetAndVerify(channel, argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 0);
    else if (r == 0)
        r = ChanPing(channel);
    if (what == "hold" && r == 0) {
        std::printf("held %d\n", channel->channelNumber);
        std::fflush(stdout);
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
        }
        std::printf("closed\n");
    } else {
        std::printf("%d\n", r);
    }
    if (channel)
        ChanClose(channel);
    ChanTerminate();
    return 0;
}
