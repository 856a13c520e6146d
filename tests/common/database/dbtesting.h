// Shared pieces of the database tests: registered data classes, a fixture
// with a fresh database file, the sqlite3 command line as oracle and output
// capture.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "model/hintentinheritor.h"
#include "support/testsupport.h"

// A leaf object: one text.
class CDbLeaf : public CHIntentInheritor {
public:
    CDbLeaf();
    CHIntent* clone() const override { return new CDbLeaf(*this); }
    CHIntent* create() const override { return new CDbLeaf(); }
};

// A child that holds a leaf of its own.
class CDbChild : public CHIntentInheritor {
public:
    CDbChild();
    CHIntent* clone() const override { return new CDbChild(*this); }
    CHIntent* create() const override { return new CDbChild(); }
};

// One member of each of the ten kinds: flag, count, ratio, name, tags,
// numbers, values, flags, child (a CDbChild) and children (CDbChild list).
class CDbAllKinds : public CHIntentInheritor {
public:
    CDbAllKinds();
    CHIntent* clone() const override { return new CDbAllKinds(*this); }
    CHIntent* create() const override { return new CDbAllKinds(); }
};

// For the queries: name, alias (texts), count, flag.
class CDbThing : public CHIntentInheritor {
public:
    CDbThing();
    CHIntent* clone() const override { return new CDbThing(*this); }
    CHIntent* create() const override { return new CDbThing(); }
};

// A class with a required member ("code").
class CDbRequired : public CHIntentInheritor {
public:
    CDbRequired();
    CHIntent* clone() const override { return new CDbRequired(*this); }
    CHIntent* create() const override { return new CDbRequired(); }
};

// Two members whose names differ only in underscores: a_b and ab.
class CDbUnderscore : public CHIntentInheritor {
public:
    CDbUnderscore();
    CHIntent* clone() const override { return new CDbUnderscore(*this); }
    CHIntent* create() const override { return new CDbUnderscore(); }
};

// Makes sure the registrations of the classes above are linked in.
void registerDbTestClasses();

template <typename T>
std::unique_ptr<T> makeObject()
{
    return std::unique_ptr<T>(new T());
}

inline std::string str(const QString& text)
{
    return text.toStdString();
}

// Runs f and gives what it printed on standard output.
std::string capture(const std::function<void()>& f);

// The sqlite3 command line on a database file; gives its output.
std::string sqlite(const std::string& db, const std::string& statement);

int storedId(const CHIntent& object);

// A fresh database file in a temp dir, the pool pointed at it and the tables
// of all registered classes created.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string db() const { return path; }
    std::string sql(const std::string& statement) const { return sqlite(path, statement); }

    std::unique_ptr<kivtest::TempDir> dir;
    std::string path;
};
