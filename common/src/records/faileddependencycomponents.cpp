/*
 * Builds the record of a component with a failed dependency: six text members, empty at first, the
 * last of them for the reason.
 */
#include "records/faileddependencycomponents.h"

CFailedDependencyComponents::CFailedDependencyComponents()
{
    setClassName(QStringLiteral("CFailedDependencyComponents"));
    setString(QStringLiteral("ComponentFile"), QStringLiteral(""));
    setString(QStringLiteral("ComponentName"), QStringLiteral(""));
    setString(QStringLiteral("ComponentType"), QStringLiteral(""));
    setString(QStringLiteral("VersionInBaseline"), QStringLiteral(""));
    setString(QStringLiteral("InstalledVersion"), QStringLiteral(""));
    setString(QStringLiteral("ReasonForFailedDependency"), QStringLiteral(""));
    // Runs last, when the class name and all six members are set; a derived class's members would
    // not be there yet.
    init();
}

CFailedDependencyComponents::~CFailedDependencyComponents() = default;

CHIntent* CFailedDependencyComponents::clone() const
{
    return new CFailedDependencyComponents(*this);
}

CHIntent* CFailedDependencyComponents::create() const
{
    return new CFailedDependencyComponents();
}

KIV_REGISTER_HINTENT_CLASS(CFailedDependencyComponents)
