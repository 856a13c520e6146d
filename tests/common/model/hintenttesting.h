// Shared pieces of the object-model tests: a registered data class and the
// comparison of an object with what the JSON reading rules make of it.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "model/hintentinheritor.h"

// A stored data class with one member of each scalar kind, registered under
// its own name.
class CTestRecord : public CHIntentInheritor {
public:
    CTestRecord();
    ~CTestRecord() override;
    CHIntent* clone() const override { return new CTestRecord(*this); }
    CHIntent* create() const override { return new CTestRecord(); }
    static int instances;
};

inline std::string str(const QString& text)
{
    return text.toStdString();
}

// Expects read to be what reading the JSON text of written gives back,
// member by member (the active-record members are not carried).
void expectJsonReadBack(const CHIntent& written, const CHIntent& read, const std::string& where = "");

// Runs Python's strict JSON parser (NaN and Infinity refused) over the text;
// gives its canonical dump (sorted keys, ASCII) or "INVALID".
std::string strictJson(const QString& text);
