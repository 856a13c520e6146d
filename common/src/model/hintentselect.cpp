// CHIntent: the query over several classes, with one new intent per result row.
#include <cstdio>
#include <memory>

#include "database/conditionparser.h"
#include "database/dbconnectionpool.h"
#include "database/dbquery.h"
#include "model/hintent.h"

namespace {

// Must equal the separator used for the table columns, because column names are taken apart here.
const QString SEPARATOR = QStringLiteral("_h_");
// Divides class and result name in the alias of a result column, as in Person___h_id_h_LONGLONG. A
// dot would need quoting in an SQL alias.
const QString CLASS_SEPARATOR = QStringLiteral("___");
// Adds the member's real name to the type part of a child column, since the links are stored under
// that name and not under the alias.
const QString ORIGIN = QStringLiteral("_orig_");
// Holds a place in the FROM clause for classes that become known only when the condition is
// translated.
const QString CLASSES_MARKER = QStringLiteral("<otherclassesincondition>");

// Prints the reason and returns null if the class is unknown or not an active record, so callers
// need just one test.
HSharedPtr usablePrototype(const QString& className)
{
    const HSharedPtr classPrototype = CHIntent::prototype(className);
    if (!classPrototype) {
        std::printf("Class %s not registered or doesn't exist\n", className.toLatin1().constData());
        return HSharedPtr();
    }
    if (!classPrototype->isActiveRecord()) {
        std::printf("Class %s is not an active record enabled class\n", className.toLatin1().constData());
        return HSharedPtr();
    }
    return classPrototype;
}

}  // namespace

// Turns Class.member into the table column: Person.h_id becomes Person.h_id_h_LONGLONG if Person
// is registered with a LongLong h_id. A star is passed through unchanged. Text without exactly one
// dot, an unusable class or an unknown member gives an empty string, which callers treat as an
// error.
QString CHIntent::qualifiedColumn(const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (pieces.size() != 2)
        return QString();
    const HSharedPtr classPrototype = usablePrototype(pieces.at(0).trimmed());
    if (!classPrototype)
        return QString();
    const QString member = pieces.at(1).trimmed();
    const QString column = member == QLatin1String("*") ? member : classPrototype->columnName(member);
    if (column.isEmpty()) {
        std::printf("Variable %s not found in class %s\n", pieces.at(1).toLatin1().constData(),
                    pieces.at(0).toLatin1().constData());
        return QString();
    }
    return classPrototype->className() + QLatin1Char('.') + column;
}

// If the class cannot be used, items stays as it was.
bool CHIntent::appendClassMembers(const QString& className, QStringList& items)
{
    const HSharedPtr classPrototype = usablePrototype(className);
    if (!classPrototype)
        return false;
    for (const QString& name : classPrototype->memberNames())
        items.append(className + QLatin1Char('.') + name);
    return true;
}

// Builds one SELECT from items of the form Class.member or Class.member(alias), then makes an
// intent from each row and loads its children through the link tables. Both items and groupBy are
// changed in place. The flag behind ok is false until the rows have been read to the end, so an
// empty list with true means that nothing matched. The connection is acquired only once the SQL is
// complete, so the earlier returns have nothing to release.
HIntentList CHIntent::select(QStringList& items, bool* ok, const QString& condition, QString& groupBy,
                             bool distinct, int offset, int limit)
{
    bool unused = false;
    bool& ran = ok ? *ok : unused;
    ran = false;
    HIntentList result;
    if (items.isEmpty())
        return result;
    QString tokens;
    if (!condition.isEmpty()) {
        // A condition that cannot be parsed ends the call; going on would run the query without
        // its filter.
        tokens = CConditionParser(condition).parse();
        if (tokens.isEmpty())
            return result;
    }

    // Class.* becomes one item per member, appended at the end.
    for (int i = 0; i < items.size();) {
        items[i].remove(QLatin1Char(' '));
        const QString item = items.at(i);
        if (!item.contains(QLatin1Char('.')))
            return result;
        // The part before an alias decides whether the item is a star: for Person.name(n) it is
        // Person.name.
        const QString head = item.contains(QLatin1Char('(')) && item.contains(QLatin1Char(')'))
                                 ? item.left(item.indexOf(QLatin1Char('(')))
                                 : item;
        const int dot = head.indexOf(QLatin1Char('.'));
        const QString afterDot = dot >= 0 ? head.mid(dot + 1).trimmed() : QString();
        const QString className = item.left(item.indexOf(QLatin1Char('.'))).trimmed();
        if (afterDot == QLatin1String("*") && !className.isEmpty()) {
            items.removeAt(i);
            if (!appendClassMembers(className, items))
                return result;
            // Removing and appending has shifted the items, so the scan starts over. It comes to
            // an end because each star is replaced by member names.
            i = 0;
            continue;
        }
        ++i;
    }

    QString sql = QStringLiteral("SELECT ");
    if (distinct)
        sql += QStringLiteral("DISTINCT ");
    QHash<QString, int> selectedClasses;
    QStringList idColumns;
    for (QString& item : items) {
        item.remove(QLatin1Char(' '));
        if (!item.contains(QLatin1Char('.')))
            return result;
        QString column;
        QString resultName;
        if (item.contains(QLatin1Char('(')) && item.contains(QLatin1Char(')'))) {
            item.remove(QLatin1Char(')'));
            const int open = item.indexOf(QLatin1Char('('));
            column = qualifiedColumn(item.left(open));
            resultName = item.mid(open + 1);
            // The alias becomes part of a result column's name.
            if (!resultName.isEmpty() && !isSqlName(resultName))
                return result;
        } else {
            column = qualifiedColumn(item);
            resultName = item.mid(item.indexOf(QLatin1Char('.')) + 1);
        }
        // An item with empty parentheses fails here as well, since its result name is empty.
        if (column.isEmpty() || resultName.isEmpty())
            return result;
        const int separator = column.indexOf(SEPARATOR);
        QString typeText = separator >= 0 ? column.mid(separator + SEPARATOR.size()) : QString();
        const int dot = column.indexOf(QLatin1Char('.'));
        // With a child member home, the item Person.home(place) gets the type part
        // HINTENT_orig_home, and its full alias is Person___place_h_HINTENT_orig_home.
        if (typeText.contains(QLatin1String("HINTENT")))
            typeText += ORIGIN + column.mid(dot + 1, separator - dot - 1);
        const QString className = column.left(dot);
        // Each class's h_id is queried too, because loading children needs the id of the owning
        // row. The 0 is replaced when a row is read.
        if (!selectedClasses.contains(className)) {
            selectedClasses.insert(className, 0);
            idColumns.append(className + QStringLiteral(".h_id_h_LONGLONG"));
        }
        // The caller asked for the id, so it need not be added again and stays in the result rows.
        if (column.mid(dot + 1).contains(QLatin1String("h_id_h_LONGLONG")))
            idColumns.removeAll(column);
        sql += column + QStringLiteral(" AS ") + className + CLASS_SEPARATOR + resultName + SEPARATOR +
               typeText + QLatin1Char(',');
    }
    // The added ids come after the requested columns, which is why children are loaded only when a
    // whole row has been read.
    for (const QString& idColumn : idColumns) {
        QString name = idColumn;
        name.replace(QLatin1Char('.'), CLASS_SEPARATOR);
        sql += idColumn + QStringLiteral(" AS ") + name + QLatin1Char(',');
    }
    if (sql.endsWith(QLatin1Char(',')))
        sql.chop(1);
    // Tables joined by commas form every combination of their rows: 3 rows of one and 4 of another
    // give 12 unless the condition ties them together.
    sql += QStringLiteral(" FROM ") + QStringList(selectedClasses.keys()).join(QLatin1Char(',')) +
           CLASSES_MARKER;

    QStringList conditionClasses;
    if (!tokens.isEmpty()) {
        // Each class the condition names that is not selected joins the FROM clause.
        const QString where = conditionSql(tokens, [&](const QString& name) {
            // Runs for each column name in the condition, on either side of an operator. Only the
            // class is collected here; its columns do not enter the result.
            const QString column = qualifiedColumn(name);
            const QString className = column.left(column.indexOf(QLatin1Char('.')));
            if (!column.isEmpty() && !selectedClasses.contains(className) &&
                !conditionClasses.contains(className))
                conditionClasses.append(className);
            return column;
        });
        if (where.isEmpty())
            return result;
        sql += QStringLiteral(" WHERE ") + where;
    }
    sql.replace(CLASSES_MARKER, conditionClasses.isEmpty()
                                    ? QString()
                                    : QLatin1Char(',') + conditionClasses.join(QLatin1Char(',')));
    if (!groupBy.isEmpty()) {
        groupBy = qualifiedColumn(groupBy);
        if (groupBy.isEmpty())
            return result;
        sql += QStringLiteral(" GROUP BY ") + groupBy;
    }
    // -1 means no limit, and the offset is then ignored. SQLite reads the first number as the
    // offset, so offset 20 and limit 10 become LIMIT 20 , 10.
    if (limit != -1) {
        if (offset == 0)
            sql += QStringLiteral(" LIMIT %2").arg(limit);
        else
            sql += QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(limit);
    }

    CDBConnectionPool* pool = CDBConnectionPool::instance();
    Connection connection = pool->acquire();
    CDBQuery* query = connection->prepare(sql);
    if (query) {
        if (!query->exec()) {
            query->printError(QString());
        } else {
            bool failed = false;
            // A column count of 0 means that no row is at hand, so an empty result skips the loop.
            while (!failed && query->columnCount() > 0) {
                HSharedPtr row(createInstance(QStringLiteral("CHIntent"), true));
                // Maps the result name of a child member to its owner class and real name, for
                // instance place to Person_h_home.
                QMultiHash<QString, QString> childSpecs;
                for (int i = 0; i < query->columnCount(); ++i) {
                    const QString name = query->columnName(i);
                    // Reverses the alias: Person___place_h_HINTENT_orig_home gives class Person,
                    // member place, type word HINTENT and own name home.
                    const int classEnd = name.indexOf(CLASS_SEPARATOR);
                    const QString className = name.left(classEnd);
                    const QStringList parts =
                        name.mid(classEnd + CLASS_SEPARATOR.size()).split(SEPARATOR, Qt::KeepEmptyParts);
                    const QString member = parts.value(0);
                    const QString typeText = parts.value(1);
                    const int origin = typeText.indexOf(ORIGIN);
                    const int kind = typeFromWord(origin >= 0 ? typeText.left(origin) : typeText);
                    const QString ownName = origin >= 0 ? typeText.mid(origin + ORIGIN.size()) : QString();
                    bool read = false;
                    if (kind == QMetaType::LongLong) {
                        const qint64 value = query->valueInt64(i, &read);
                        row->setLongLong(member, value);
                        if (member.contains(QLatin1String("h_id")) && selectedClasses.contains(className))
                            selectedClasses[className] = static_cast<int>(value);
                        // This id was added for loading children and not requested, so it leaves
                        // the row once its value is noted.
                        if (idColumns.contains(className + QLatin1Char('.') + member + SEPARATOR + typeText))
                            row->removeMember(member);
                    } else if (kind == hintentTypeId()) {
                        // The column of a single child holds a class name, from which an empty
                        // child is made first. The linked row replaces it below if one is found.
                        std::unique_ptr<CHIntent> child(createInstance(query->valueString(i, &read), true));
                        row->setHIntent(member, child.get(), true);
                        childSpecs.insert(member, className + SEPARATOR + ownName);
                    } else if (kind == hintentListTypeId()) {
                        childSpecs.insert(member, className + SEPARATOR + ownName);
                        // The empty list gives the member its type before any link is read, and it
                        // remains if there are none.
                        row->setHIntentList(member, HIntentList(), false);
                    } else {
                        row->setFromColumn(member, kind, *query, i);
                    }
                }
                for (auto spec = childSpecs.constBegin(); spec != childSpecs.constEnd() && !failed; ++spec) {
                    const QStringList owner = spec.value().split(SEPARATOR, Qt::KeepEmptyParts);
                    const HSharedPtr ownerPrototype = prototype(owner.value(0));
                    if (!ownerPrototype) {
                        failed = true;
                        break;
                    }
                    // The link map has child ids as keys, and the text up to the separator in each
                    // value is the child's class.
                    const LinkMap links = ownerPrototype->loadChildren(
                        connection, owner.value(1), owner.value(0), selectedClasses.value(owner.value(0)));
                    for (auto link = links.constBegin(); link != links.constEnd(); ++link) {
                        const QString linkedClass =
                            link.value().split(SEPARATOR, Qt::KeepEmptyParts).value(0);
                        // No fallback here: a linked class that is not registered fails the whole
                        // query.
                        std::unique_ptr<CHIntent> child(createInstance(linkedClass, false));
                        if (!child) {
                            failed = true;
                            break;
                        }
                        // The id has to be set before syncRow, as it is what tells the new child
                        // which row it stands for.
                        child->setInt(QStringLiteral("h_id"), link.key());
                        if (child->syncRow(connection, false, false) > 0) {
                            if (row->memberType(spec.key()) == hintentTypeId())
                                row->setHIntent(spec.key(), child.get(), false);
                            else
                                row->appendHIntent(spec.key(), child.get(), false);
                        }
                    }
                }
                // Leaves before the incomplete row is appended; the rows gathered so far are
                // cleared after the loop.
                if (failed)
                    break;
                result.append(row);
                if (!query->next())
                    break;
            }
            if (failed)
                result.clear();
            else
                ran = query->lastResult() == CDBQuery::RESULT_DONE;  // else a row failed: rows kept, not ok
        }
        connection->finalize(query);
    }
    pool->release(connection, false);
    return result;
}
