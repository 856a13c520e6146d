// CHIntent: the metadata files, one JSON record per file under /opt/kiv/vital.
#include <json/json.h>

#include "logging/logger.h"
#include "model/hintent.h"
#include "platform/constants.h"
#include "platform/global.h"

// Adds no slash after INSTALL_ROOT, so that constant has to end with one.
QString CHIntent::metadataPath(const QString& name)
{
    return INSTALL_ROOT + QStringLiteral("vital/") + name + QStringLiteral(".json");
}

// For callers that need only the outcome; the error text is dropped.
void CHIntent::writeMetadata(const HSharedPtr& object, const QString& name, bool& ok)
{
    QString error;
    writeMetadata(object, name, ok, error);
}

void CHIntent::writeMetadata(const HSharedPtr& object, const QString& name, bool& ok, QString& error)
{
    // Set to false first, so each early return reports failure and only the last line reports
    // success.
    ok = false;
    error.clear();
    if (!object) {
        error = QStringLiteral("no object to write");
        return;
    }
    const QString text = object->toJson();
    const QString path = metadataPath(name);
    KIV_INFO(QStringLiteral("Writing to Metadata in File: %1").arg(path));
    if (!CGlobal::replaceFile(path, text.toUtf8(), error)) {
        KIV_ERROR(QStringLiteral("Could not write Metadata File: %1 : %2").arg(path, error));
        return;
    }
    ok = true;
}

// A missing or empty file ends with ok false and a null object. The result of parseJsonText is
// ignored on purpose: ok depends on whether the root is a JSON object. So {} loads successfully
// here, while fromJsonText refuses it.
HSharedPtr CHIntent::loadMetadata(const QString& name, bool& ok)
{
    ok = false;
    QString text;
    CGlobal::readTextFile(text, metadataPath(name));
    if (text.isEmpty())
        return HSharedPtr();
    // A tree the parser built only in part is still converted.
    Json::Value root;
    parseJsonText(text, root);
    const HSharedPtr object = fillFromJson(root, QStringLiteral("anonymous"));
    ok = !object.isNull();
    return object;
}

bool CHIntent::removeMetadata(const QString& name)
{
    return CGlobal::removeFile(metadataPath(name));
}
