/*
 * Builds the sample objects that the benchmarks work on. Each constructor gives its class a name
 * and creates every member with an empty or zero default before init() runs. makeAssembly then
 * overwrites those defaults with fixed values.
 */
#include "benchclasses.h"

CBenchPart::CBenchPart()
{
    setClassName("CBenchPart");
    setString("serial", "");
    setLongLong("size", 0);
    init();
}

CBenchAssembly::CBenchAssembly()
{
    setClassName("CBenchAssembly");
    setString("name", "");
    setLongLong("revision", 0);
    setDouble("weight", 0.0);
    setStringList("tags", QStringList());
    CBenchPart part;
    setHIntent("main", &part);
    setHIntentList("parts", HIntentList());
    init();
}

KIV_REGISTER_HINTENT_CLASS(CBenchPart)
KIV_REGISTER_HINTENT_CLASS(CBenchAssembly)

std::unique_ptr<CBenchAssembly> makeAssembly(const QString& name, int parts)
{
    std::unique_ptr<CBenchAssembly> assembly(new CBenchAssembly());
    assembly->setString("name", name);
    assembly->setLongLong("revision", 7);
    assembly->setDouble("weight", 12.5);
    assembly->setStringList("tags", {"firmware", "driver", "software"});
    CBenchPart part;
    // The bound is inclusive because round 0 fills "main": with parts = 8, rounds 1 to 8 go to the
    // list.
    for (int i = 0; i <= parts; ++i) {
        part.setString("serial", QStringLiteral("SN-%1-%2").arg(name).arg(i));
        part.setLongLong("size", 4096 * (i + 1));
        if (i == 0)
            assembly->setHIntent("main", &part);
        else
            assembly->appendHIntent("parts", &part);
    }
    return assembly;
}
