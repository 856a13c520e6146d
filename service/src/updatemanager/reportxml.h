// Reading the update manager's XML files as CHIntent::fromXmlFile gives them:
// an element with children is a child object, a text-only element a text, a
// repeated name a list (so that a path step through it reads as missing).
#pragma once

#include <QString>
#include <QStringList>

#include "model/hintent.h"

namespace reportxml {

// The child object of the name; null when it is missing, a text or a list.
inline HSharedPtr child(const HSharedPtr& object, const QString& name)
{
    bool ok = false;
    return object ? object->getHIntent(name, ok) : HSharedPtr();
}

// The child object at the end of a path of names.
inline HSharedPtr path(const HSharedPtr& object, const QStringList& names)
{
    return object ? object->getHIntentByPath(names) : HSharedPtr();
}

// The text of the name; ok false (and an empty text) when it is missing or
// not a single text.
inline QString text(const HSharedPtr& object, const QString& name, bool& ok)
{
    ok = object && object->memberType(name) == QMetaType::QString;
    return ok ? object->getString(name, ok) : QString();
}

inline QString text(const HSharedPtr& object, const QString& name)
{
    bool ok = false;
    return text(object, name, ok);
}

// The objects of the name, one element read as a list of one.
inline HIntentList list(const HSharedPtr& object, const QString& name)
{
    if (!object)
        return HIntentList();
    object->convertToList(name);
    bool ok = false;
    return object->getHIntentList(name, ok);
}

}  // namespace reportxml
