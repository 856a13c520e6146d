// ZemUpdateTask: reads one entry of the management processor's update task
// queue with the component it names, downloads a component file and writes an
// entry's new state and result back, all through the REST gateway.
#pragma once

#include <QString>

#include "model/hintent.h"

class CRISAdapter;

class ZemUpdateTask {
public:
    // Task states of a queue entry ("State"); 0 for any other word.
    enum State { Pending = 1, InProgress = 2, Complete = 3, Expired = 4, Exception = 5 };
    // getTask's result for an entry whose members have the wrong JSON types:
    // its component is not read, and the record holds the entry's URI.
    enum { WrongMemberTypes = -2 };

    // Keeps the adapter; does not take ownership.
    explicit ZemUpdateTask(CRISAdapter* adapter);
    ~ZemUpdateTask();
    ZemUpdateTask(const ZemUpdateTask&) = delete;
    ZemUpdateTask& operator=(const ZemUpdateTask&) = delete;

    // Puts a new task item record into item and fills it from the entry at uri
    // and, unless told otherwise, its component. The GET result; after a read
    // entry 0, or the last component read's result when the component could
    // not be read, or WrongMemberTypes.
    int getTask(const QString& uri, HSharedPtr& item, bool withComponent = true);
    // Fills the given record from the component resource at uri; the GET result.
    int getComponent(const QString& uri, const HSharedPtr& component);
    // 1 without any exchange when either argument is empty.
    // statedSize: the size the repository states (0: none).
    int downloadComponent(const QString& source, const QString& target, qint64 statedSize = 0);
    // The body as a PATCH of the entry at uri; the gateway's result.
    int patchTask(const QString& uri, const HSharedPtr& body);

    // The record's JSON text for a log: its configuration and that of its
    // component, which may carry secrets, masked, and their other texts
    // cut to CLogger::kLoggedNameCharacters. Empty for no record.
    static QString maskedText(const HSharedPtr& record);

    static int stateFromText(const QString& text);
    static QString stateText(int state);
    static int activationFromText(const QString& text);
    static int criticalityFromText(const QString& text);

private:
    int readResource(const QString& uri, HSharedPtr& object);

    CRISAdapter* adapter;
    bool ownsAdapter = false;
};
