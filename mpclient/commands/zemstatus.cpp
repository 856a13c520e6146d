/*
 * Answers questions about the processor's firmware by sending one command per query and decoding
 * its reply. Most functions run the status query on the given session or a temporary one and
 * convert the fields they need; the pass string comes from a different command. The numeric
 * version and the generation lookup are built on the first GetFirmwareVersion overload, which is
 * also the one place that stores the generation. That stored value is shared by the whole process,
 * so later generation lookups can be answered without a command.
 */
#include "commands/zemstatus.h"

#include <atomic>
#include <cstring>

#include "base/debuglog.h"
#include "commands/mpifcommands.h"
#include "commands/mpifwire.h"
#include "commands/zemtempsession.h"

namespace Zem {

namespace {

// 0 means not yet known. Once set it is kept for the life of the process, whichever session is
// asked about later.
std::atomic<uint32_t> gGeneration{0};

// One status query; the failure is reported under the operation's name.
bool query(MPIF::CMD::GetStatus& command, const char* operation)
{
    if (command.Execute(0))
        return true;
    command.ReportFailure(operation);
    return false;
}

struct Date {
    uint32_t year, month, day;
};

// The upper 16 bits of the date word: bits 1-5 day, 6-9 month, 10-15 year - 1990.
Date dateOf(uint32_t word)
{
    // For example, the word 0x81620000 gives date 0x8162: 32 + 1990 = 2022, month 5, day 17. The
    // lowest bit of the date is ignored.
    uint32_t date = word >> 16;
    return {(date >> 10) + 1990, (date >> 6) & 15, (date >> 1) & 31};
}

}  // namespace

bool GetFirmwareVersion(MPIF::Session* given, uint32_t* major, uint32_t* minor, uint32_t* generation,
                        uint32_t* dateWord)
{
    TemporarySession temporary(given);
    MPIF::CMD::GetStatus command(temporary.get());
    if (!query(command, "Zem::GetFirmwareVersion"))
        return false;
    if (major)
        *major = command.MajorVersion();
    if (minor)
        *minor = command.MinorVersion();
    if (generation)
        *generation = command.Generation();
    if (dateWord)
        *dateWord = command.DateWord();
    uint32_t none = 0;
    // Stores only while the value is still 0, so when several threads query at once the first one
    // to store wins and the others change nothing.
    gGeneration.compare_exchange_strong(none, command.Generation());
    return true;
}

bool GetFirmwareVersion(MPIF::Session* given, FirmwareVersion* version)
{
    TemporarySession temporary(given);
    MPIF::CMD::GetStatus command(temporary.get());
    if (!query(command, "Zem::GetFirmwareVersion"))
        return false;
    // A null version still runs the query, so the call can serve to test whether the processor
    // answers. Unlike the other overload, this one does not store the generation.
    if (version) {
        Date date = dateOf(command.DateWord());
        version->generation = static_cast<int32_t>(command.Generation());
        version->major = command.MajorVersion();
        version->minor = command.MinorVersion();
        version->year = static_cast<int32_t>(date.year);
        version->month = static_cast<int32_t>(date.month);
        version->day = static_cast<int32_t>(date.day);
    }
    return true;
}

uint32_t GetFirmwareVersionValue(MPIF::Session* session)
{
    uint32_t major = 0, minor = 0, generation = 0;
    if (!GetFirmwareVersion(session, &major, &minor, &generation, nullptr))
        return 0;
    // Generation 5, version 2.72 gives 0x05024800, so values of one generation compare in version
    // order. This holds while major and minor each fit in 8 bits.
    return (generation << 24) | (major << 16) | (minor << 8);
}

uint32_t GetGeneration(MPIF::Session* session)
{
    // A remembered generation is returned without touching the session, so even a null session
    // opens nothing here.
    uint32_t generation = gGeneration.load();
    if (generation)
        return generation;
    if (!GetFirmwareVersion(session, nullptr, nullptr, &generation, nullptr))
        return 0;
    return generation;
}

uint32_t GetSecurityState(MPIF::Session* given)
{
    TemporarySession temporary(given);
    MPIF::CMD::GetStatus command(temporary.get());
    if (!query(command, "Zem::GetSecurityState"))
        return 0;
    // Below generation 5 the reply's security state is not consulted and 3 is returned.
    return command.Generation() < 5 ? 3 : command.SecurityState();
}

qvsrv::String GetFirmwareVersionString(MPIF::Session* given)
{
    TemporarySession temporary(given);
    MPIF::CMD::GetStatus command(temporary.get());
    qvsrv::String text;
    if (!query(command, "Zem::GetFirmwareVersionString"))
        return text;
    qvsrv::String suffix;
    // A date word of 0 means no date; decoding it would print 00/00/1990, so the suffix stays
    // empty.
    if (command.DateWord() != 0) {
        Date date = dateOf(command.DateWord());
        suffix.Format(" (%02u/%02u/%04u)", date.month, date.day, date.year);
    }
    text.Format("Zem %u version %u.%02u%s", command.Generation(), command.MajorVersion(),
                command.MinorVersion(), suffix.c_str());
    return text;
}

qvsrv::String GetPassString(MPIF::Session* given)
{
    TemporarySession temporary(given);
    MPIF::CMD::LegacyFlash command(temporary.get());
    qvsrv::String text;
    command.ClearPayload();
    MPIF::PutU32(command.Request(), 8, 4);
    if (!command.Execute(0)) {
        command.ReportFailure("Zem::GetPassString");
        return text;
    }
    const uint8_t* reply = command.Reply();
    uint32_t size = command.ReplySize();
    // The text starts at 66 and is taken up to its zero or, without one, to the end of the reply:
    // 80 bytes with no zero give 14 characters. A reply of 66 bytes or fewer gives an empty text,
    // just as a failed command does.
    if (size > 66) {
        const char* start = reinterpret_cast<const char*>(reply + 66);
        const void* nul = std::memchr(start, 0, size - 66);
        text.Assign(start, static_cast<uint32_t>(nul ? static_cast<const char*>(nul) - start : size - 66));
    }
    return text;
}

}  // namespace Zem
